// SPDX-License-Identifier: Apache-2.0
// large_file_check: run with the fake camera preloaded, checks the calls it wraps as a program
// built with large-file support makes them, with 64-bit offsets and sizes on every system: on a
// file of 965 bytes and on a sparse one beyond 5 GiB, open and openat, mmap at a marker (above
// 4 GiB in the large one), and stat, lstat and fstatat (the size); and stat, lstat and fstatat
// of a node present and of one absent (FAKE_CAMERA_NODES=0). Prints each failed check; exits 0 when
// all pass, 1 otherwise.

#ifndef _FILE_OFFSET_BITS
#error "large_file_check is built with _FILE_OFFSET_BITS=64"
#endif

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

static int failures = 0;

static void check(int ok, const char* what, const char* path) {
  if (ok) return;
  ++failures;
  printf("FAILED: %s of %s%s%s\n", what, path, errno ? ": " : "", errno ? strerror(errno) : "");
}

static int statPath(const char* path, struct stat* st) {
  return stat(path, st);
}
static int lstatPath(const char* path, struct stat* st) {
  return lstat(path, st);
}
static int fstatatPath(const char* path, struct stat* st) {
  return fstatat(AT_FDCWD, path, st, 0);
}
static int openPath(const char* path) {
  return open(path, O_RDONLY | O_CLOEXEC);
}
static int openatPath(const char* path) {
  return openat(AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
}

static const struct {
  const char* name;
  int (*call)(const char*, struct stat*);
} kStats[] = {{"stat", statPath}, {"lstat", lstatPath}, {"fstatat", fstatatPath}};

static const struct {
  const char* name;
  int (*call)(const char*);
} kOpens[] = {{"open", openPath}, {"openat", openatPath}};

// A new file of `size` bytes (sparse, but for the marker at `marked`) named in `path`; false,
// with a message, when it cannot be made.
static int makeFile(char* path, size_t capacity, off_t size, off_t marked, const char* marker) {
  const char* tmp = getenv("TMPDIR");
  snprintf(path, capacity, "%s/large_file_check-XXXXXX", tmp && *tmp ? tmp : "/tmp");
  const int fd = mkstemp(path);
  const size_t length = strlen(marker) + 1;
  const int made =
      fd >= 0 && ftruncate(fd, size) == 0 && pwrite(fd, marker, length, marked) == (ssize_t)length;
  if (!made) printf("cannot make the file %s: %s\n", path, strerror(errno));
  if (fd >= 0) close(fd);
  return made;
}

// A file of `size` bytes with `marker` written at `marked` (a multiple of the page size).
static void checkFile(off_t size, off_t marked, const char* marker) {
  char path[4096];
  if (!makeFile(path, sizeof path, size, marked, marker)) {
    ++failures;
    return;
  }
  for (size_t i = 0; i < sizeof kOpens / sizeof kOpens[0]; ++i) {
    errno = 0;
    const int opened = kOpens[i].call(path);
    check(opened >= 0, kOpens[i].name, path);
    if (opened < 0) continue;
    errno = 0;
    const char* mapped = mmap(NULL, 4096, PROT_READ, MAP_SHARED, opened, marked);
    check(mapped != MAP_FAILED && strcmp(mapped, marker) == 0, "mmap at the marker", path);
    if (mapped != MAP_FAILED) munmap((void*)mapped, 4096);
    close(opened);
  }
  for (size_t i = 0; i < sizeof kStats / sizeof kStats[0]; ++i) {
    struct stat st;
    errno = 0;
    const int result = kStats[i].call(path, &st);
    check(result == 0, kStats[i].name, path);
    if (result == 0 && (!S_ISREG(st.st_mode) || st.st_size != size)) {
      ++failures;
      printf("FAILED: %s of %s: mode 0%o, size %lld; expected a regular file of %lld bytes\n",
             kStats[i].name, path, (unsigned)st.st_mode, (long long)st.st_size, (long long)size);
    }
  }
  unlink(path);
}

int main(void) {
  checkFile(965, 0, "small");
  const off_t beyond32Bits = (off_t)5 << 30;  // 5 GiB
  checkFile(beyond32Bits + 965, beyond32Bits, "large");

  for (size_t i = 0; i < sizeof kStats / sizeof kStats[0]; ++i) {
    struct stat st;
    errno = 0;
    check(kStats[i].call("/dev/video0", &st) == 0 && S_ISCHR(st.st_mode) &&
              major(st.st_rdev) == 81 && minor(st.st_rdev) == 0,
          kStats[i].name, "the present node /dev/video0");
    errno = 0;
    check(kStats[i].call("/dev/video1", &st) != 0 && errno == ENOENT, kStats[i].name,
          "the absent node /dev/video1");
  }
  return failures == 0 ? 0 : 1;
}
