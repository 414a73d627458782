// SPDX-License-Identifier: Apache-2.0
// A fake V4L2 camera for the tests, loaded with LD_PRELOAD. Inside the one process it emulates
// uvcvideo-like capture nodes /dev/video<N> (single-planar capture, mmap streaming) and hides the
// machine's real /dev/video* nodes: a node not configured here does not exist.
//
// What it serves is what OpenCV's own V4L2 back-end and ustreamer ask of a driver, through plain
// libc calls: open (O_RDWR | O_NONBLOCK, or O_RDONLY probes), QUERYCAP, G/S_INPUT, ENUMINPUT,
// ENUM_FMT, G/S/TRY_FMT, ENUM_FRAMESIZES, ENUM_FRAMEINTERVALS, G/S_PARM, REQBUFS, QUERYBUF, mmap,
// QBUF, DQBUF, STREAMON, STREAMOFF and close; any other ioctl answers ENOTTY. Each fake descriptor
// is an eventfd whose count is the number of filled buffers waiting, so the kernel's own select and
// poll say when DQBUF has a frame; as on a capture node, they never report it writable. The
// buffers live in a memfd, so OpenCV's mmap and munmap of them are real. A thread per streaming
// descriptor fills queued buffers at the frame rate. read() on a node fails with EINVAL, as on a
// camera without read/write I/O; stat and access see a present node as a character device and an
// absent one not at all.
//
// Scripted per run by the environment (every variable optional):
//   FAKE_CAMERA_NODES=0,1          the nodes present; unset or empty: none
//   FAKE_CAMERA_FORMAT=YUYV|MJPG   the one pixel format offered (default YUYV)
//   FAKE_CAMERA_FRAMES=N           frames sent before FAKE_CAMERA_FAULT (default: no fault)
//   FAKE_CAMERA_FAULT=unplug|stall|eio
//       what follows frame N (default stall), once every frame sent was dequeued and one frame
//       period has passed: unplug: the node is gone: ENODEV from every call on it, ENOENT from
//       open, POLLERR|POLLHUP from poll, readable and writable from select; stall: no frame
//       ever again; eio: DQBUF and QBUF fail with EIO and poll reports POLLERR
//   FAKE_CAMERA_BUSY=open|s_fmt|reqbufs|streamon   that call fails with EBUSY
//   FAKE_CAMERA_FIRST_FRAME=MS|never   the first frame comes MS ms after STREAMON (default 0),
//                                      or never
//   FAKE_CAMERA_STILL_UNTIL=path   the block's first frame is the first one drawn once a file at
//                                  path exists, rather than sequence 30
//   FAKE_CAMERA_LOG=path   appends "frame <node> <sequence> <x> <y> <w> <h>" for every frame
//                          dequeued and "fault <node> <name> <t>" when the fault strikes; t is
//                          CLOCK_MONOTONIC in seconds
//
// The picture, 320x240 at 30 frames a second: a checkerboard of 16-pixel squares in grey 50 and
// 80, still. From frame sequence 30 on (the first frame is sequence 0; or from the one that
// FAKE_CAMERA_STILL_UNTIL says, called 30 below) a grey-200 square of side 30 moves right by 10
// pixels a frame, wrapping: x = 30 + (10 (sequence - 30)) mod 230, y = 60 on
// even nodes and 150 on odd ones. All grey, so YUYV keeps every edge exact.

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <jpeglib.h>

enum { kMaxNodes = 64, kMaxFds = 4096, kMaxBuffers = 8, kQuietFrames = 30 };
enum { kWidth = 320, kHeight = 240, kFps = 30 };
enum Fault { kStall, kUnplug, kEio };
enum Busy { kBusyNone, kBusyOpen, kBusySFmt, kBusyReqbufs, kBusyStreamOn };
enum BufferState { kWithUser, kQueued, kFilling, kDone };

static struct {
  int present[kMaxNodes];
  uint32_t pixelformat;
  long frames;  // -1: no fault
  enum Fault fault;
  enum Busy busy;
  long firstFrameMs;       // -1: never
  const char* stillUntil;  // or NULL
  int log;                 // descriptor of the log, or -1
} cfg;

// One open descriptor of a node, with its buffers and, while streaming, its producer thread.
struct Fake {
  int fd;  // the eventfd handed out as the descriptor
  int node;
  int nonblock;
  pthread_mutex_t lock;
  pthread_cond_t changed;
  int memfd;
  uint8_t* memory;  // the producer's own mapping of all buffers
  size_t bufferSize;
  unsigned count;
  enum BufferState state[kMaxBuffers];
  uint32_t bytesused[kMaxBuffers];
  uint32_t sequence[kMaxBuffers];
  struct timeval stamp[kMaxBuffers];
  unsigned queue[kMaxBuffers], queueHead, queueLen;  // queued, in QBUF order
  unsigned done[kMaxBuffers], doneHead, doneLen;     // filled, in fill order
  int streaming, stop, failed;                       // failed: 0, ENODEV or EIO
  pthread_t thread;
  long sent;
  long firstMoving;  // the sequence of the block's first frame; LONG_MAX: not yet known
};

static struct Fake* fakes[kMaxFds];
static struct Fake* owners[kMaxNodes];  // the descriptor holding each node's buffers
static int gone[kMaxNodes];             // unplugged
static pthread_mutex_t tableLock = PTHREAD_MUTEX_INITIALIZER;
static pthread_once_t once = PTHREAD_ONCE_INIT;

static int (*realOpenat)(int, const char*, int, ...);
static int (*realClose)(int);
static int (*realIoctl)(int, unsigned long, ...);
static void* (*realMmap)(void*, size_t, int, int, int, off_t);
static void* (*realMmap64)(void*, size_t, int, int, int, off64_t);
static int (*realPoll)(struct pollfd*, nfds_t, int);
static int (*realSelect)(int, fd_set*, fd_set*, fd_set*, struct timeval*);
static ssize_t (*realRead)(int, void*, size_t);
static int (*realFstatat)(int, const char*, struct stat*, int);
static int (*realFstatat64)(int, const char*, struct stat64*, int);
static int (*realAccess)(const char*, int);

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void logLine(const char* format, ...) {
  if (cfg.log < 0) return;
  char line[256];
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n > 0 && write(cfg.log, line, (size_t)n) < 0) return;
}

// The real calls, found on the first call of any: a sanitizer's runtime may make one before the
// library's constructor has run.
static void resolve(void) {
  realOpenat = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, "openat");
  realClose = (int (*)(int))dlsym(RTLD_NEXT, "close");
  realIoctl = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
  realMmap = (void* (*)(void*, size_t, int, int, int, off_t))dlsym(RTLD_NEXT, "mmap");
  realMmap64 = (void* (*)(void*, size_t, int, int, int, off64_t))dlsym(RTLD_NEXT, "mmap64");
  realPoll = (int (*)(struct pollfd*, nfds_t, int))dlsym(RTLD_NEXT, "poll");
  realSelect = (int (*)(int, fd_set*, fd_set*, fd_set*, struct timeval*))dlsym(RTLD_NEXT, "select");
  realRead = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
  realFstatat = (int (*)(int, const char*, struct stat*, int))dlsym(RTLD_NEXT, "fstatat");
  realFstatat64 = (int (*)(int, const char*, struct stat64*, int))dlsym(RTLD_NEXT, "fstatat64");
  realAccess = (int (*)(const char*, int))dlsym(RTLD_NEXT, "access");
}

static void init(void) {
  pthread_once(&once, resolve);
}

// The script, read once the C library has set up the environment.
__attribute__((constructor)) static void configure(void) {
  init();

  const char* value = getenv("FAKE_CAMERA_NODES");
  for (const char* p = value ? value : ""; *p != '\0';) {
    char* end;
    const long node = strtol(p, &end, 10);
    if (end == p) break;
    if (node >= 0 && node < kMaxNodes) cfg.present[node] = 1;
    p = *end == ',' ? end + 1 : end;
  }
  value = getenv("FAKE_CAMERA_FORMAT");
  cfg.pixelformat = value && strcmp(value, "MJPG") == 0 ? V4L2_PIX_FMT_MJPEG : V4L2_PIX_FMT_YUYV;
  value = getenv("FAKE_CAMERA_FRAMES");
  cfg.frames = value ? atol(value) : -1;
  value = getenv("FAKE_CAMERA_FAULT");
  cfg.fault = !value                         ? kStall
              : strcmp(value, "unplug") == 0 ? kUnplug
              : strcmp(value, "eio") == 0    ? kEio
                                             : kStall;
  if (value && cfg.frames < 0) cfg.frames = 0;
  value = getenv("FAKE_CAMERA_BUSY");
  cfg.busy = !value                           ? kBusyNone
             : strcmp(value, "open") == 0     ? kBusyOpen
             : strcmp(value, "s_fmt") == 0    ? kBusySFmt
             : strcmp(value, "reqbufs") == 0  ? kBusyReqbufs
             : strcmp(value, "streamon") == 0 ? kBusyStreamOn
                                              : kBusyNone;
  value = getenv("FAKE_CAMERA_FIRST_FRAME");
  cfg.firstFrameMs = !value ? 0 : strcmp(value, "never") == 0 ? -1 : atol(value);
  cfg.stillUntil = getenv("FAKE_CAMERA_STILL_UNTIL");
  value = getenv("FAKE_CAMERA_LOG");
  cfg.log =
      value ? realOpenat(AT_FDCWD, value, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
}

// The node a path names: "/dev/video" and digits only; -1 for any other path.
static int nodeOf(const char* path) {
  static const char prefix[] = "/dev/video";
  if (!path || strncmp(path, prefix, sizeof prefix - 1) != 0) return -1;
  const char* digits = path + sizeof prefix - 1;
  if (*digits < '0' || *digits > '9') return -1;
  long node = 0;
  for (const char* p = digits; *p; ++p) {
    if (*p < '0' || *p > '9' || node > 1000000) return -1;
    node = node * 10 + (*p - '0');
  }
  return node < kMaxNodes ? (int)node : kMaxNodes;  // kMaxNodes: never present
}

static int present(int node) {
  return node < kMaxNodes && cfg.present[node] && !__atomic_load_n(&gone[node], __ATOMIC_ACQUIRE);
}

static struct Fake* fakeOf(int fd) {
  if (fd < 0 || fd >= kMaxFds) return NULL;
  return __atomic_load_n(&fakes[fd], __ATOMIC_ACQUIRE);
}

// ----- the picture -----

static void blockAt(int node, long sequence, long firstMoving, int* x, int* y, int* side) {
  *side = (kHeight / 8) & ~1;
  const int step = (*side / 3) & ~1;
  const int span = kWidth - 3 * *side;
  *x = *side + (int)((step * (sequence - firstMoving)) % span);
  *y = node % 2 == 0 ? kHeight / 4 : 5 * kHeight / 8;
}

static uint8_t greyAt(int node, long sequence, long firstMoving, int px, int py) {
  if (sequence >= firstMoving) {
    int x, y, side;
    blockAt(node, sequence, firstMoving, &x, &y, &side);
    if (px >= x && px < x + side && py >= y && py < y + side) return 200;
  }
  return ((px / 16 + py / 16) % 2) ? 80 : 50;
}

// Draws frame `sequence` into `out`; returns the bytes used.
static uint32_t draw(int node, long sequence, long firstMoving, uint8_t* out, size_t capacity) {
  const int w = kWidth, h = kHeight;
  if (cfg.pixelformat == V4L2_PIX_FMT_YUYV) {
    for (int py = 0; py < h; ++py) {
      uint8_t* row = out + (size_t)py * w * 2;
      for (int px = 0; px < w; ++px) {
        row[2 * px] = greyAt(node, sequence, firstMoving, px, py);
        row[2 * px + 1] = 128;
      }
    }
    return (uint32_t)(w * h * 2);
  }
  struct jpeg_compress_struct jpeg;
  struct jpeg_error_mgr error;
  jpeg.err = jpeg_std_error(&error);
  jpeg_create_compress(&jpeg);
  unsigned char* encoded = NULL;
  unsigned long size = 0;
  jpeg_mem_dest(&jpeg, &encoded, &size);
  jpeg.image_width = (JDIMENSION)w;
  jpeg.image_height = (JDIMENSION)h;
  jpeg.input_components = 1;
  jpeg.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&jpeg);
  jpeg_set_quality(&jpeg, 95, TRUE);
  jpeg_start_compress(&jpeg, TRUE);
  uint8_t* row = malloc((size_t)w);
  for (int py = 0; py < h; ++py) {
    for (int px = 0; px < w; ++px) row[px] = greyAt(node, sequence, firstMoving, px, py);
    JSAMPROW rows[1] = {row};
    jpeg_write_scanlines(&jpeg, rows, 1);
  }
  free(row);
  jpeg_finish_compress(&jpeg);
  jpeg_destroy_compress(&jpeg);
  if (size > capacity) size = capacity;
  memcpy(out, encoded, size);
  free(encoded);
  return (uint32_t)size;
}

// ----- streaming -----

static void wake(struct Fake* f) {
  const uint64_t one = 1;
  if (write(f->fd, &one, sizeof one) < 0) return;
}

static void strike(struct Fake* f) {
  static const char* const names[] = {"stall", "unplug", "eio"};
  logLine("fault %d %s %.6f\n", f->node, names[cfg.fault], now());
  if (cfg.fault == kStall) return;
  if (cfg.fault == kUnplug) __atomic_store_n(&gone[f->node], 1, __ATOMIC_RELEASE);
  __atomic_store_n(&f->failed, cfg.fault == kUnplug ? ENODEV : EIO, __ATOMIC_RELEASE);
  wake(f);
}

// Fills queued buffers at the frame rate until stopped; strikes the fault once the frames
// before it were all dequeued and the next frame is due.
static void* produce(void* arg) {
  struct Fake* f = arg;
  const double start = now() + (cfg.firstFrameMs > 0 ? cfg.firstFrameMs / 1000.0 : 0);
  int struck = 0;
  pthread_mutex_lock(&f->lock);
  while (!f->stop) {
    const int faultNow = cfg.frames >= 0 && f->sent >= cfg.frames;
    const int ready = faultNow ? f->doneLen == 0 : f->queueLen > 0;
    const double left = start + (double)f->sent / kFps - now();
    if (struck || cfg.firstFrameMs < 0 || f->failed || !ready) {
      pthread_cond_wait(&f->changed, &f->lock);
      continue;
    }
    if (left > 0) {
      struct timespec until;
      clock_gettime(CLOCK_MONOTONIC, &until);
      const long nanos = until.tv_nsec + (long)(left * 1e9);
      until.tv_sec += nanos / 1000000000L;
      until.tv_nsec = nanos % 1000000000L;
      pthread_cond_timedwait(&f->changed, &f->lock, &until);
      continue;
    }
    if (faultNow) {
      strike(f);
      struck = 1;
      continue;
    }
    const unsigned index = f->queue[f->queueHead];
    f->queueHead = (f->queueHead + 1) % kMaxBuffers;
    --f->queueLen;
    f->state[index] = kFilling;
    const long sequence = f->sent;
    if (f->firstMoving == LONG_MAX && realAccess(cfg.stillUntil, F_OK) == 0) {
      f->firstMoving = sequence;
    }
    const long firstMoving = f->firstMoving;
    pthread_mutex_unlock(&f->lock);
    const uint32_t used =
        draw(f->node, sequence, firstMoving, f->memory + index * f->bufferSize, f->bufferSize);
    pthread_mutex_lock(&f->lock);
    f->bytesused[index] = used;
    f->sequence[index] = (uint32_t)sequence;
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    f->stamp[index].tv_sec = t.tv_sec;
    f->stamp[index].tv_usec = t.tv_nsec / 1000;
    f->state[index] = kDone;
    f->done[(f->doneHead + f->doneLen++) % kMaxBuffers] = index;
    ++f->sent;
    wake(f);
  }
  pthread_mutex_unlock(&f->lock);
  return NULL;
}

// Stops the producer and hands every buffer back to the user, as STREAMOFF does.
static void streamOff(struct Fake* f) {
  pthread_mutex_lock(&f->lock);
  const int streaming = f->streaming;
  f->stop = 1;
  f->streaming = 0;
  pthread_cond_broadcast(&f->changed);
  pthread_mutex_unlock(&f->lock);
  if (streaming) pthread_join(f->thread, NULL);
  pthread_mutex_lock(&f->lock);
  for (unsigned i = 0; i < f->count; ++i) f->state[i] = kWithUser;
  f->queueLen = f->doneLen = 0;
  uint64_t count;
  if (!f->failed) {
    while (realRead(f->fd, &count, sizeof count) == (ssize_t)sizeof count) {
    }
  }
  pthread_mutex_unlock(&f->lock);
}

static void freeBuffers(struct Fake* f) {
  streamOff(f);
  if (f->memory) munmap(f->memory, f->bufferSize * f->count);
  if (f->memfd >= 0) realClose(f->memfd);
  f->memory = NULL;
  f->memfd = -1;
  f->count = 0;
  pthread_mutex_lock(&tableLock);
  if (owners[f->node] == f) owners[f->node] = NULL;
  pthread_mutex_unlock(&tableLock);
}

static uint32_t sizeImage(void) {
  return (uint32_t)(kWidth * kHeight * 2);
}

static void describeFormat(struct v4l2_pix_format* pix) {
  memset(pix, 0, sizeof *pix);
  pix->width = (uint32_t)kWidth;
  pix->height = (uint32_t)kHeight;
  pix->pixelformat = cfg.pixelformat;
  pix->field = V4L2_FIELD_NONE;
  pix->bytesperline = cfg.pixelformat == V4L2_PIX_FMT_YUYV ? (uint32_t)kWidth * 2 : 0;
  pix->sizeimage = sizeImage();
  pix->colorspace = V4L2_COLORSPACE_SRGB;
}

static void describeBuffer(struct Fake* f, unsigned index, struct v4l2_buffer* buf) {
  const uint32_t type = buf->type;
  memset(buf, 0, sizeof *buf);
  buf->index = index;
  buf->type = type;
  buf->memory = V4L2_MEMORY_MMAP;
  buf->length = (uint32_t)f->bufferSize;
  buf->m.offset = (uint32_t)(index * f->bufferSize);
  buf->field = V4L2_FIELD_NONE;
  buf->flags = V4L2_BUF_FLAG_MAPPED | V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC |
               (f->state[index] == kQueued || f->state[index] == kFilling ? V4L2_BUF_FLAG_QUEUED
                : f->state[index] == kDone                                ? V4L2_BUF_FLAG_DONE
                                                                          : 0);
  buf->bytesused = f->bytesused[index];
  buf->sequence = f->sequence[index];
  buf->timestamp = f->stamp[index];
}

static int fail(int error) {
  errno = error;
  return -1;
}

static int request(struct Fake* f, struct v4l2_requestbuffers* req) {
  if (req->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || req->memory != V4L2_MEMORY_MMAP) {
    return fail(EINVAL);
  }
  if (cfg.busy == kBusyReqbufs) return fail(EBUSY);
  pthread_mutex_lock(&tableLock);
  const int taken = owners[f->node] != NULL && owners[f->node] != f;
  pthread_mutex_unlock(&tableLock);
  if (taken) return fail(EBUSY);
  freeBuffers(f);
  if (req->count == 0) return 0;
  if (req->count > kMaxBuffers) req->count = kMaxBuffers;
  const size_t page = (size_t)sysconf(_SC_PAGESIZE);
  f->bufferSize = (sizeImage() + page - 1) / page * page;
  f->memfd = memfd_create("fake_camera", MFD_CLOEXEC);
  if (f->memfd < 0 || ftruncate(f->memfd, (off_t)(f->bufferSize * req->count)) != 0) {
    return fail(ENOMEM);
  }
  f->memory =
      realMmap(NULL, f->bufferSize * req->count, PROT_READ | PROT_WRITE, MAP_SHARED, f->memfd, 0);
  if (f->memory == MAP_FAILED) {
    f->memory = NULL;
    return fail(ENOMEM);
  }
  f->count = req->count;
  pthread_mutex_lock(&tableLock);
  owners[f->node] = f;
  pthread_mutex_unlock(&tableLock);
  pthread_mutex_lock(&f->lock);
  for (unsigned i = 0; i < f->count; ++i) {
    f->state[i] = kWithUser;
    f->bytesused[i] = 0;
  }
  f->queueLen = f->doneLen = 0;
  pthread_mutex_unlock(&f->lock);
  req->capabilities = V4L2_BUF_CAP_SUPPORTS_MMAP;
  return 0;
}

static int queueBuffer(struct Fake* f, struct v4l2_buffer* buf) {
  if (buf->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || buf->memory != V4L2_MEMORY_MMAP ||
      buf->index >= f->count) {
    return fail(EINVAL);
  }
  pthread_mutex_lock(&f->lock);
  int result = 0;
  if (f->failed) {
    result = fail(f->failed);
  } else if (f->state[buf->index] != kWithUser) {
    result = fail(EINVAL);
  } else {
    f->state[buf->index] = kQueued;
    f->queue[(f->queueHead + f->queueLen++) % kMaxBuffers] = buf->index;
    describeBuffer(f, buf->index, buf);
    pthread_cond_broadcast(&f->changed);
  }
  pthread_mutex_unlock(&f->lock);
  return result;
}

static int dequeueBuffer(struct Fake* f, struct v4l2_buffer* buf) {
  if (buf->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || buf->memory != V4L2_MEMORY_MMAP) {
    return fail(EINVAL);
  }
  pthread_mutex_lock(&f->lock);
  while (!f->failed && f->streaming && f->doneLen == 0 && !f->nonblock) {
    pthread_cond_wait(&f->changed, &f->lock);
  }
  int result = 0;
  if (f->failed) {
    result = fail(f->failed);
  } else if (!f->streaming) {
    result = fail(EINVAL);
  } else if (f->doneLen == 0) {
    result = fail(EAGAIN);
  } else {
    const unsigned index = f->done[f->doneHead];
    f->doneHead = (f->doneHead + 1) % kMaxBuffers;
    --f->doneLen;
    uint64_t count;
    if (realRead(f->fd, &count, sizeof count) < 0) count = 0;
    f->state[index] = kWithUser;
    describeBuffer(f, index, buf);
    pthread_cond_broadcast(&f->changed);
    int x = 0, y = 0, side = 0;
    if (f->sequence[index] >= f->firstMoving) {
      blockAt(f->node, f->sequence[index], f->firstMoving, &x, &y, &side);
    }
    logLine("frame %d %u %d %d %d %d\n", f->node, f->sequence[index], x, y, side, side);
  }
  pthread_mutex_unlock(&f->lock);
  return result;
}

static int streamOn(struct Fake* f, const int* type) {
  if (*type != V4L2_BUF_TYPE_VIDEO_CAPTURE || f->count == 0) return fail(EINVAL);
  if (cfg.busy == kBusyStreamOn) return fail(EBUSY);
  pthread_mutex_lock(&f->lock);
  const int already = f->streaming;
  if (!already) {
    f->streaming = 1;
    f->stop = 0;
    f->sent = 0;
    f->firstMoving = cfg.stillUntil ? LONG_MAX : kQuietFrames;
  }
  pthread_mutex_unlock(&f->lock);
  if (!already && pthread_create(&f->thread, NULL, produce, f) != 0) {
    f->streaming = 0;
    return fail(ENOMEM);
  }
  return 0;
}

// The kernel reads the request as 32 bits: a caller may pass it sign-extended to a long.
static int control(struct Fake* f, uint32_t request_, void* arg) {
  if (__atomic_load_n(&gone[f->node], __ATOMIC_ACQUIRE)) return fail(ENODEV);
  switch (request_) {
    case VIDIOC_QUERYCAP: {
      struct v4l2_capability* cap = arg;
      memset(cap, 0, sizeof *cap);
      strcpy((char*)cap->driver, "uvcvideo");
      snprintf((char*)cap->card, sizeof cap->card, "Fake Camera %d", f->node);
      snprintf((char*)cap->bus_info, sizeof cap->bus_info, "usb-fake-%d", f->node);
      cap->version = 0x060100;
      cap->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_EXT_PIX_FORMAT;
      cap->capabilities = cap->device_caps | V4L2_CAP_DEVICE_CAPS;
      return 0;
    }
    case VIDIOC_G_INPUT:
      *(int*)arg = 0;
      return 0;
    case VIDIOC_S_INPUT:
      return *(int*)arg == 0 ? 0 : fail(EINVAL);
    case VIDIOC_ENUMINPUT: {
      struct v4l2_input* input = arg;
      if (input->index != 0) return fail(EINVAL);
      memset(input, 0, sizeof *input);
      strcpy((char*)input->name, "Camera 1");
      input->type = V4L2_INPUT_TYPE_CAMERA;
      return 0;
    }
    case VIDIOC_ENUM_FMT: {
      struct v4l2_fmtdesc* desc = arg;
      if (desc->index != 0 || desc->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return fail(EINVAL);
      desc->flags = cfg.pixelformat == V4L2_PIX_FMT_MJPEG ? V4L2_FMT_FLAG_COMPRESSED : 0;
      desc->pixelformat = cfg.pixelformat;
      strcpy((char*)desc->description,
             cfg.pixelformat == V4L2_PIX_FMT_MJPEG ? "Motion-JPEG" : "YUYV 4:2:2");
      return 0;
    }
    case VIDIOC_G_FMT:
    case VIDIOC_TRY_FMT:
    case VIDIOC_S_FMT: {
      struct v4l2_format* format = arg;
      if (format->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return fail(EINVAL);
      if (request_ == VIDIOC_S_FMT && (cfg.busy == kBusySFmt || f->count > 0)) return fail(EBUSY);
      describeFormat(&format->fmt.pix);  // one format, one size: any request gets them
      return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
      struct v4l2_frmsizeenum* size = arg;
      if (size->index != 0 || size->pixel_format != cfg.pixelformat) return fail(EINVAL);
      size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
      size->discrete.width = (uint32_t)kWidth;
      size->discrete.height = (uint32_t)kHeight;
      return 0;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
      struct v4l2_frmivalenum* interval = arg;
      if (interval->index != 0 || interval->pixel_format != cfg.pixelformat ||
          interval->width != (uint32_t)kWidth || interval->height != (uint32_t)kHeight) {
        return fail(EINVAL);
      }
      interval->type = V4L2_FRMIVAL_TYPE_DISCRETE;
      interval->discrete.numerator = 1;
      interval->discrete.denominator = (uint32_t)kFps;
      return 0;
    }
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: {
      struct v4l2_streamparm* parm = arg;
      if (parm->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return fail(EINVAL);
      memset(&parm->parm, 0, sizeof parm->parm);
      parm->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
      parm->parm.capture.timeperframe.numerator = 1;
      parm->parm.capture.timeperframe.denominator = (uint32_t)kFps;
      parm->parm.capture.readbuffers = kMaxBuffers;
      return 0;
    }
    case VIDIOC_REQBUFS:
      return request(f, arg);
    case VIDIOC_QUERYBUF: {
      struct v4l2_buffer* buf = arg;
      if (buf->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || buf->index >= f->count) return fail(EINVAL);
      pthread_mutex_lock(&f->lock);
      describeBuffer(f, buf->index, buf);
      pthread_mutex_unlock(&f->lock);
      return 0;
    }
    case VIDIOC_QBUF:
      return queueBuffer(f, arg);
    case VIDIOC_DQBUF:
      return dequeueBuffer(f, arg);
    case VIDIOC_STREAMON:
      return streamOn(f, arg);
    case VIDIOC_STREAMOFF:
      if (*(int*)arg != V4L2_BUF_TYPE_VIDEO_CAPTURE) return fail(EINVAL);
      streamOff(f);
      return 0;
    default:
      return fail(ENOTTY);
  }
}

// ----- the intercepted calls -----

static int openNode(int node, int flags) {
  if (!present(node)) return fail(ENOENT);
  if (cfg.busy == kBusyOpen) return fail(EBUSY);
  const int fd = eventfd(0, EFD_SEMAPHORE | EFD_NONBLOCK | (flags & O_CLOEXEC ? EFD_CLOEXEC : 0));
  if (fd < 0) return -1;
  if (fd >= kMaxFds) {
    realClose(fd);
    return fail(EMFILE);
  }
  struct Fake* f = calloc(1, sizeof *f);
  f->fd = fd;
  f->node = node;
  f->nonblock = (flags & O_NONBLOCK) != 0;
  f->memfd = -1;
  pthread_mutex_init(&f->lock, NULL);
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&f->changed, &attr);
  pthread_condattr_destroy(&attr);
  __atomic_store_n(&fakes[fd], f, __ATOMIC_RELEASE);
  return fd;
}

// A present node is a character device of the video4linux major, 81, described in `st`, a
// struct stat or a struct stat64: the large-file calls fill the one, the others the other, and
// on a 32-bit system the two differ.
#define DESCRIBE_NODE(st, node)                    \
  do {                                             \
    memset((st), 0, sizeof *(st));                 \
    (st)->st_mode = S_IFCHR | 0660;                \
    (st)->st_rdev = makedev(81, (unsigned)(node)); \
    (st)->st_nlink = 1;                            \
    (st)->st_blksize = 4096;                       \
  } while (0)

static int statAny(int dirfd, const char* path, struct stat* st, int flags) {
  init();
  const int node = nodeOf(path);
  if (node < 0) return realFstatat(dirfd, path, st, flags);
  if (!present(node)) return fail(ENOENT);
  DESCRIBE_NODE(st, node);
  return 0;
}

static int statAny64(int dirfd, const char* path, struct stat64* st, int flags) {
  init();
  const int node = nodeOf(path);
  if (node < 0) return realFstatat64(dirfd, path, st, flags);
  if (!present(node)) return fail(ENOENT);
  DESCRIBE_NODE(st, node);
  return 0;
}

int stat(const char* path, struct stat* st) {
  return statAny(AT_FDCWD, path, st, 0);
}

int stat64(const char* path, struct stat64* st) {
  return statAny64(AT_FDCWD, path, st, 0);
}

int lstat(const char* path, struct stat* st) {
  return statAny(AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW);
}

int lstat64(const char* path, struct stat64* st) {
  return statAny64(AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW);
}

int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
  return statAny(dirfd, path, st, flags);
}

int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) {
  return statAny64(dirfd, path, st, flags);
}

int access(const char* path, int mode) {
  init();
  const int node = nodeOf(path);
  if (node < 0) return realAccess(path, mode);
  return present(node) ? 0 : fail(ENOENT);
}

static int openAny(int dirfd, const char* path, int flags, mode_t mode) {
  init();
  const int node = nodeOf(path);
  if (node >= 0) return openNode(node, flags);
  return realOpenat(dirfd, path, flags, mode);
}

static mode_t modeOf(int flags, va_list args) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(args, int) : 0;
}

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeOf(flags, args);
  va_end(args);
  return openAny(AT_FDCWD, path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeOf(flags, args);
  va_end(args);
  return openAny(dirfd, path, flags, mode);
}

// What _FORTIFY_SOURCE makes of open(path, flags) without a mode.
int __open_2(const char* path, int flags) {
  return openAny(AT_FDCWD, path, flags, 0);
}

// The large-file names open with O_LARGEFILE, as the C library's own do: on a 32-bit system a
// file of 2 GiB or more opens only with it; on a 64-bit one it is 0.
int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeOf(flags, args);
  va_end(args);
  return openAny(AT_FDCWD, path, flags | O_LARGEFILE, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeOf(flags, args);
  va_end(args);
  return openAny(dirfd, path, flags | O_LARGEFILE, mode);
}

int __open64_2(const char* path, int flags) {
  return openAny(AT_FDCWD, path, flags | O_LARGEFILE, 0);
}

int close(int fd) {
  init();
  struct Fake* f = fakeOf(fd);
  if (f) {
    freeBuffers(f);
    __atomic_store_n(&fakes[fd], NULL, __ATOMIC_RELEASE);
    pthread_mutex_destroy(&f->lock);
    pthread_cond_destroy(&f->changed);
    free(f);
  }
  return realClose(fd);
}

int ioctl(int fd, unsigned long request_, ...) {
  va_list args;
  va_start(args, request_);
  void* arg = va_arg(args, void*);
  va_end(args);
  init();
  struct Fake* f = fakeOf(fd);
  if (!f) return realIoctl(fd, request_, arg);
  return control(f, (uint32_t)request_, arg);
}

// The mapping of a fake descriptor's buffer at `offset`, as QUERYBUF gave it: the buffer's part
// of the memfd.
static void* mapBuffer(struct Fake* f, void* addr, size_t length, int prot, int flags,
                       off64_t offset) {
  if (__atomic_load_n(&gone[f->node], __ATOMIC_ACQUIRE)) {
    errno = ENODEV;
    return MAP_FAILED;
  }
  if (f->memfd < 0 || offset < 0 || (uint64_t)offset % f->bufferSize != 0 ||
      (uint64_t)offset / f->bufferSize >= f->count || length > f->bufferSize) {
    errno = EINVAL;
    return MAP_FAILED;
  }
  return realMmap64(addr, length, prot, flags, f->memfd, offset);
}

// Any other descriptor goes to the C library's own call, whose offset on a 32-bit system is 32
// bits for mmap and 64 for mmap64.
void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
  init();
  struct Fake* f = fakeOf(fd);
  if (!f) return realMmap(addr, length, prot, flags, fd, offset);
  return mapBuffer(f, addr, length, prot, flags, offset);
}

void* mmap64(void* addr, size_t length, int prot, int flags, int fd, off64_t offset) {
  init();
  struct Fake* f = fakeOf(fd);
  if (!f) return realMmap64(addr, length, prot, flags, fd, offset);
  return mapBuffer(f, addr, length, prot, flags, offset);
}

ssize_t read(int fd, void* buffer, size_t size) {
  init();
  if (fakeOf(fd)) return fail(EINVAL);
  return realRead(fd, buffer, size);
}

ssize_t __read_chk(int fd, void* buffer, size_t size, size_t capacity) {
  (void)capacity;
  return read(fd, buffer, size);
}

// The error state of a descriptor that poll and select report at once: 0 when none.
static int failureOf(int fd) {
  struct Fake* f = fakeOf(fd);
  if (!f) return 0;
  if (__atomic_load_n(&gone[f->node], __ATOMIC_ACQUIRE)) return ENODEV;
  return __atomic_load_n(&f->failed, __ATOMIC_ACQUIRE);
}

// A capture node is readable when a buffer is ready and never writable, where an eventfd is
// writable all the time: a write wait on a fake descriptor is taken out of the real call.
static const short kWritable = POLLOUT | POLLWRNORM | POLLWRBAND;

int poll(struct pollfd* fds, nfds_t count, int timeout) {
  init();
  int failing = 0;
  for (nfds_t i = 0; i < count; ++i) failing |= failureOf(fds[i].fd) != 0;
  if (!failing) {
    short* asked = malloc(count * sizeof *asked);
    if (!asked && count > 0) return fail(ENOMEM);
    for (nfds_t i = 0; i < count; ++i) {
      asked[i] = fds[i].events;
      if (fakeOf(fds[i].fd)) fds[i].events &= (short)~kWritable;
    }
    const int ready = realPoll(fds, count, timeout);
    for (nfds_t i = 0; i < count; ++i) fds[i].events = asked[i];
    free(asked);
    return ready;
  }
  if (realPoll(fds, count, 0) < 0) return -1;
  int ready = 0;
  for (nfds_t i = 0; i < count; ++i) {
    const int error = failureOf(fds[i].fd);
    if (error) {
      fds[i].revents = (short)(error == ENODEV ? POLLERR | POLLHUP : POLLERR);
    } else if (fakeOf(fds[i].fd)) {
      fds[i].revents &= (short)~kWritable;
    }
    ready += fds[i].revents != 0;
  }
  return ready;
}

int select(int nfds, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet,
           struct timeval* timeout) {
  init();
  int failing = 0;
  for (int fd = 0; fd < nfds && fd < FD_SETSIZE; ++fd) failing |= failureOf(fd) != 0;
  if (!failing) {
    for (int fd = 0; writeSet && fd < nfds && fd < FD_SETSIZE; ++fd) {
      if (fakeOf(fd)) FD_CLR(fd, writeSet);
    }
    return realSelect(nfds, readSet, writeSet, exceptSet, timeout);
  }
  fd_set wantRead, wantWrite;
  FD_ZERO(&wantRead);
  FD_ZERO(&wantWrite);
  if (readSet) wantRead = *readSet;
  if (writeSet) wantWrite = *writeSet;
  struct timeval zero = {0, 0};
  if (realSelect(nfds, readSet, writeSet, exceptSet, &zero) < 0) return -1;
  int ready = 0;
  for (int fd = 0; fd < nfds && fd < FD_SETSIZE; ++fd) {
    if (failureOf(fd)) {
      if (readSet && FD_ISSET(fd, &wantRead)) FD_SET(fd, readSet);
      if (writeSet && FD_ISSET(fd, &wantWrite)) FD_SET(fd, writeSet);
    } else if (writeSet && fakeOf(fd)) {
      FD_CLR(fd, writeSet);
    }
    ready += (readSet && FD_ISSET(fd, readSet)) + (writeSet && FD_ISSET(fd, writeSet)) +
             (exceptSet && FD_ISSET(fd, exceptSet));
  }
  return ready;
}
