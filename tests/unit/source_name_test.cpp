// SPDX-License-Identifier: Apache-2.0
// The source name as messages and the process list show it.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "output/messages.hpp"
#include "secrets/command_line.hpp"
#include "secrets/source_name.hpp"

extern char** environ;

namespace {

struct MaskCase {
  std::string name;
  std::string shown;
};

TEST(MaskCredentials, MasksEverySecretAndKeepsAllElse) {
  const MaskCase cases[] = {
      // User information: the password after the first ':', a token whole, up to the last '@'
      // before the authority's end.
      {"rtsp://admin:secret@192.0.2.10/stream1", "rtsp://admin:***@192.0.2.10/stream1"},
      {"rtsp://admin:secret@192.0.2.10:554/stream1", "rtsp://admin:***@192.0.2.10:554/stream1"},
      {"http://tok3n@cam.local/video", "http://***@cam.local/video"},
      {"rtsp://admin:@192.0.2.10/", "rtsp://admin:***@192.0.2.10/"},
      {"rtsp://:secret@192.0.2.10/", "rtsp://:***@192.0.2.10/"},
      {"rtsp://@192.0.2.10/", "rtsp://***@192.0.2.10/"},
      {"rtsp://admin:p@ss@192.0.2.10/", "rtsp://admin:***@192.0.2.10/"},
      {"rtsp://admin:a:b@192.0.2.10/", "rtsp://admin:***@192.0.2.10/"},
      {"rtsp://admin:p%40ss%23@192.0.2.10/", "rtsp://admin:***@192.0.2.10/"},
      {"http://admin:secret@[2001:db8::1]:8080/", "http://admin:***@[2001:db8::1]:8080/"},
      {"rtsp://admin:secret@192.0.2.10", "rtsp://admin:***@192.0.2.10"},
      {"rtsp://admin:secret@192.0.2.10?channel=1", "rtsp://admin:***@192.0.2.10?channel=1"},
      {"rtsp://admin:secret@192.0.2.10#x", "rtsp://admin:***@192.0.2.10#x"},
      // A raw '/', '?' or '#' in a password ends FFmpeg's authority early; still masked.
      {"rtsp://viewer:Sw0rd#fish@127.0.0.1:9/stream", "rtsp://viewer:***@127.0.0.1:9/stream"},
      {"rtsp://viewer:a?b@192.0.2.10/s?channel=1", "rtsp://viewer:***@192.0.2.10/s?channel=1"},
      {"rtsp://viewer:a#b@192.0.2.10?channel=1", "rtsp://viewer:***@192.0.2.10?channel=1"},
      {"rtsp://viewer:a/b/c@192.0.2.10/s", "rtsp://viewer:***@192.0.2.10/s"},
      {"rtsp://viewer:a/b@c@192.0.2.10/s", "rtsp://viewer:***@192.0.2.10/s"},
      {"rtsp://viewer:12#34@192.0.2.10/s", "rtsp://viewer:***@192.0.2.10/s"},
      {"http://192.0.2.10:8080/snap@2x.jpg", "http://192.0.2.10:8080/snap@2x.jpg"},
      {"http://[2001:db8::1]/snap@2x.jpg", "http://[2001:db8::1]/snap@2x.jpg"},
      {"http://[2001:db8::1]:8080/snap@2x.jpg", "http://[2001:db8::1]:8080/snap@2x.jpg"},
      {"http://192.0.2.10:8080?x=1/y@z", "http://192.0.2.10:8080?x=1/y@z"},
      // An '@' after the authority is the path's, the query's or the fragment's.
      {"http://192.0.2.10/snap@2x.jpg", "http://192.0.2.10/snap@2x.jpg"},
      {"http://192.0.2.10?to=a@b", "http://192.0.2.10?to=a@b"},
      {"http://192.0.2.10#a:b@c", "http://192.0.2.10#a:b@c"},
      {"http://admin:secret@192.0.2.10/u@v", "http://admin:***@192.0.2.10/u@v"},
      // Schemes as FFmpeg reads them: any run of letters, digits, '+', '-', '.', one or two '/'.
      {"hls+http://admin:secret@192.0.2.10/live.m3u8", "hls+http://admin:***@192.0.2.10/live.m3u8"},
      {"RTSP://admin:secret@192.0.2.10/", "RTSP://admin:***@192.0.2.10/"},
      {"rtsp:admin:secret@192.0.2.10/", "rtsp:admin:***@192.0.2.10/"},
      {"rtsp:/admin:secret@192.0.2.10/", "rtsp:/admin:***@192.0.2.10/"},
      {"rtsp:///admin:secret@192.0.2.10/", "rtsp:///admin:secret@192.0.2.10/"},
      // Secret query parameters, in any case, their value up to the next '&'; the others as typed.
      {"http://192.0.2.10/video.cgi?user=admin&pwd=secret",
       "http://192.0.2.10/video.cgi?user=admin&pwd=***"},
      {"http://192.0.2.10/v?PWD=a&Password=b&passwd=c&pass=d&token=e&auth=f&key=g&secret=h"
       "&signature=i&sig=j&user=k",
       "http://192.0.2.10/v?PWD=***&Password=***&passwd=***&pass=***&token=***&auth=***&key=***"
       "&secret=***&signature=***&sig=***&user=k"},
      {"http://192.0.2.10/v?pwd=&x=1", "http://192.0.2.10/v?pwd=***&x=1"},
      {"http://192.0.2.10/v?pwd=a;b#c&x=1", "http://192.0.2.10/v?pwd=***&x=1"},
      {"http://192.0.2.10/v?x=1;pwd=secret", "http://192.0.2.10/v?x=1;pwd=***"},
      {"http://192.0.2.10/v?x=1#pwd=secret", "http://192.0.2.10/v?x=1#pwd=***"},
      {"http://192.0.2.10/v?p%77d=secret", "http://192.0.2.10/v?p%77d=***"},
      {"http://192.0.2.10/v?pwd", "http://192.0.2.10/v?pwd"},
      {"http://192.0.2.10/v?pwd&x=1", "http://192.0.2.10/v?pwd&x=1"},
      {"http://192.0.2.10/v?flag;pwd=secret", "http://192.0.2.10/v?flag;pwd=***"},
      {"http://192.0.2.10/v?%50%57%44=x&%4Bey=y", "http://192.0.2.10/v?%50%57%44=***&%4Bey=***"},
      {"http://192.0.2.10/v?password1=x&mypwd=y&keys=z",
       "http://192.0.2.10/v?password1=x&mypwd=y&keys=z"},
      {"http://192.0.2.10/v?a=pwd=b", "http://192.0.2.10/v?a=pwd=b"},
      {"http://192.0.2.10/pwd=secret", "http://192.0.2.10/pwd=secret"},
      {"http://192.0.2.10?token=abc", "http://192.0.2.10?token=***"},
      {"http://192.0.2.10/v??pwd=x", "http://192.0.2.10/v??pwd=x"},
      {"http://192.0.2.10/v?&&pwd=x&", "http://192.0.2.10/v?&&pwd=***&"},
      {"http://u:p@192.0.2.10/v?sig=x", "http://u:***@192.0.2.10/v?sig=***"},
      // Names that are not URLs print as typed, a query or an '@' in them too.
      {"clip.avi", "clip.avi"},
      {"/home/me/videos/cam@door.mkv", "/home/me/videos/cam@door.mkv"},
      {"frames/img_%03d.png", "frames/img_%03d.png"},
      {"clip.avi?pwd=secret", "clip.avi?pwd=secret"},
      {"0", "0"},
      {"/dev/video0", "/dev/video0"},
      {"", ""},
      {":secret@host", ":secret@host"},
      {"videotestsrc pattern=ball ! videoconvert ! appsink",
       "videotestsrc pattern=ball ! videoconvert ! appsink"},
      // URLs inside a pipeline, each up to its first blank or its closing quote.
      {"rtspsrc location=rtsp://admin:secret@192.0.2.10/s latency=0 ! decodebin ! appsink",
       "rtspsrc location=rtsp://admin:***@192.0.2.10/s latency=0 ! decodebin ! appsink"},
      {"rtspsrc location=\"rtsp://admin:se cr@t@192.0.2.10/s\" ! appsink",
       "rtspsrc location=\"rtsp://admin:***@192.0.2.10/s\" ! appsink"},
      {"souphttpsrc location='http://192.0.2.10/v?pwd=a b' ! appsink",
       "souphttpsrc location='http://192.0.2.10/v?pwd=***' ! appsink"},
      {"a location=rtsp://u:p@h/ b location=rtsp://v:q@k/ c",
       "a location=rtsp://u:***@h/ b location=rtsp://v:***@k/ c"},
      {"cam-1 x-rtsp://u:p@h/", "cam-1 x-rtsp://u:***@h/"},
      {"a 3rtsp://u:p@h/", "a 3rtsp://u:***@h/"},
      {"a ://u:p@h/", "a ://u:p@h/"},
  };
  for (const MaskCase& c : cases) {
    EXPECT_EQ(stirwatch::maskCredentials(c.name).text, c.shown) << '"' << c.name << '"';
  }
}

TEST(MaskCredentials, CountsTheMasks) {
  EXPECT_EQ(stirwatch::maskCredentials("clip.avi").masks, 0u);
  EXPECT_EQ(stirwatch::maskCredentials("rtsp://a:b@h/").masks, 1u);
  EXPECT_EQ(stirwatch::maskCredentials("http://a:b@h/?pwd=1&x=2&sig=3").masks, 3u);
  EXPECT_EQ(stirwatch::maskCredentials("a location=rtsp://u@h/ location=rtsp://v@k/").masks, 2u);
}

TEST(Say, NamesTheSourceWithItsCredentialsMasked) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  ASSERT_NE(out, nullptr);
  stirwatch::say(out, "Device closed: ", "rtsp://admin:secret@192.0.2.10/stream1");
  std::fclose(out);
  EXPECT_EQ(std::string(text, size), "Device closed: rtsp://admin:***@192.0.2.10/stream1\n");
  std::free(text);
}

// A command line laid out as the kernel lays it out for a new process: the arguments' strings,
// then the environment's, one after another; `environ` points at the latter while it lives.
class ArgumentArea {
 public:
  ArgumentArea(const std::vector<std::string>& args, const std::vector<std::string>& env)
      : saved_(environ),
        savedName_(program_invocation_name),
        savedShortName_(program_invocation_short_name) {
    for (const std::string& a : args) bytes_.append(a).push_back('\0');
    argsSize_ = bytes_.size();
    for (const std::string& e : env) bytes_.append(e).push_back('\0');
    std::size_t at = 0;
    for (const std::string& a : args) {
      argv_.push_back(&bytes_[at]);
      at += a.size() + 1;
    }
    for (const std::string& e : env) {
      env_.push_back(&bytes_[at]);
      at += e.size() + 1;
    }
    env_.push_back(nullptr);
    environ = env_.data();
    program_invocation_name = argv_[0];
    const char* slash = std::strrchr(argv_[0], '/');
    program_invocation_short_name = slash ? argv_[0] + (slash + 1 - argv_[0]) : argv_[0];
  }
  ~ArgumentArea() {
    environ = saved_;
    program_invocation_name = savedName_;
    program_invocation_short_name = savedShortName_;
  }
  ArgumentArea(const ArgumentArea&) = delete;
  ArgumentArea& operator=(const ArgumentArea&) = delete;

  int argc() const { return static_cast<int>(argv_.size()); }
  char** argv() { return argv_.data(); }
  const std::string& bytes() const { return bytes_; }
  std::size_t argumentsSize() const { return argsSize_; }
  // What /proc/PID/cmdline reads: the arguments' area, or, when its last byte is not a NUL, the
  // string at its start up to its first NUL (within the environment's area too) and that NUL.
  std::string shown() const {
    if (bytes_[argsSize_ - 1] == '\0') return bytes_.substr(0, argsSize_);
    const std::size_t nul = bytes_.find('\0');
    return nul == std::string::npos ? bytes_ : bytes_.substr(0, nul + 1);
  }

 private:
  char** saved_;
  char* savedName_;
  char* savedShortName_;
  std::string bytes_;
  std::size_t argsSize_ = 0;
  std::vector<char*> argv_;
  std::vector<char*> env_;
};

struct LineCase {
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::string shown;   // what the process list reads, its final NUL left out
  std::string secret;  // what must not be anywhere in the area
};

TEST(MaskCommandLine, ShowsTheMaskedLineWhateverTheSecretsLength) {
  const std::vector<std::string> env = {"HOME=/home/me", "LANG=C.UTF-8", "PATH=/usr/bin:/bin"};
  const std::string masked = "stirwatch rtsp://admin:***@192.0.2.10/s 500";
  const LineCase cases[] = {
      {{"stirwatch", "rtsp://admin:secret@192.0.2.10/s", "500"}, env, masked, "secret"},
      {{"stirwatch", "rtsp://admin:abc@192.0.2.10/s", "500"}, env, masked, "abc"},
      {{"stirwatch", "rtsp://admin:x@192.0.2.10/s", "500"}, env, masked, "admin:x"},
      {{"stirwatch", "rtsp://admin:@192.0.2.10/s", "500"}, env, masked, ""},
      {{"stirwatch", "rtsp://admin:a-very-long-password-indeed-0123456789@192.0.2.10/s", "500"},
       env,
       masked,
       "a-very-long"},
      {{"/usr/bin/stirwatch", "rtsp://admin:secret@192.0.2.10/s", "500"},
       env,
       "/usr/bin/stirwatch rtsp://admin:***@192.0.2.10/s 500",
       "secret"},
      {{"stirwatch", "http://h/v?pwd=k&sig=q", "1", "extra"},
       env,
       "stirwatch http://h/v?pwd=***&sig=*** 1 extra",
       "=k"},
      // Without the environment's room the line could only show for some lengths: never then.
      {{"stirwatch", "rtsp://admin:secret@192.0.2.10/s", "500"}, {}, "stirwatch *** 500", "secret"},
      {{"stirwatch", "rtsp://admin:x@192.0.2.10/s", "500"}, {}, "stirwatch *** 500", "admin:x"},
      {{"stirwatch", "rtsp://admin:secret@192.0.2.10/s", "500"},
       {"A"},
       "stirwatch *** 500",
       "secret"},
      // Just room enough for the mask in place of an empty secret.
      {{"stirwatch", "rtsp://admin:secret@192.0.2.10/s", "500"}, {"A="}, masked, "secret"},
      {{"stirwatch", "rtsp://admin:@192.0.2.10/s", "500"}, {"A="}, masked, "admin:@"},
      // The line's NUL falls on the first byte of an environment string.
      {{"stirwatch", "rtsp://admin:@192.0.2.10/s", "500"}, {"X", "Y=1"}, masked, "admin:@"},
  };
  for (const LineCase& c : cases) {
    ArgumentArea area(c.args, c.env);
    stirwatch::maskCommandLine(area.argc(), area.argv());
    EXPECT_EQ(area.shown(), c.shown + '\0')
        << c.args[1] << " with " << c.env.size() << " variables";
    // Behind the line, only NULs, but for the environment strings left in place and the
    // arguments' last byte.
    std::string expected(area.bytes().size(), '\0');
    expected.replace(0, c.shown.size(), c.shown);
    for (std::size_t k = 0; k < c.env.size(); ++k) {
      const std::ptrdiff_t at = environ[k] - area.bytes().data();
      if (at >= 0 && static_cast<std::size_t>(at) < expected.size()) {
        expected.replace(static_cast<std::size_t>(at), c.env[k].size(), c.env[k]);
      }
    }
    std::string bytes = area.bytes();
    bytes[area.argumentsSize() - 1] = expected[area.argumentsSize() - 1];
    EXPECT_EQ(bytes, expected) << c.args[1];
    if (!c.secret.empty()) {
      EXPECT_EQ(area.bytes().find(c.secret), std::string::npos) << c.args[1];
    }
    // The program's names read as before, from their copy.
    const std::string program = c.args[0];
    EXPECT_EQ(program_invocation_name, program);
    EXPECT_EQ(program_invocation_short_name, program.substr(program.rfind('/') + 1));
    if (program_invocation_name != area.argv()[0]) std::free(program_invocation_name);
    // The environment reads as before, from its copies.
    for (std::size_t k = 0; k < c.env.size(); ++k) {
      EXPECT_EQ(environ[k], c.env[k]);
      if (environ[k] < area.bytes().data() ||
          environ[k] >= area.bytes().data() + area.bytes().size()) {
        std::free(environ[k]);
      }
    }
  }
}

TEST(MaskCommandLine, LeavesACommandLineWithoutSecretsAsItIs) {
  const std::vector<std::string> lines[] = {
      {"stirwatch", "rtsp://192.0.2.10/s", "500"},
      {"stirwatch", "clip.avi", "500"},
      {"stirwatch"},
  };
  for (const std::vector<std::string>& args : lines) {
    ArgumentArea area(args, {"HOME=/home/me"});
    const std::string before = area.bytes();
    stirwatch::maskCommandLine(area.argc(), area.argv());
    EXPECT_EQ(area.bytes(), before);
  }
  // Arguments that do not follow each other are no area the kernel shows: left alone.
  std::string gapped(
      "stirwatch\0\0rtsp://admin:secret@192.0.2.10/s\0"
      "500\0",
      48);
  const std::string before = gapped;
  char* argv[] = {&gapped[0], &gapped[11], &gapped[44], nullptr};
  stirwatch::maskCommandLine(3, argv);
  EXPECT_EQ(gapped, before);
}

}  // namespace
