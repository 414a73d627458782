// SPDX-License-Identifier: Apache-2.0
#pragma once

// Loopback stream servers for the stream tests: MPEG-TS over TCP and UDP, HTTP MJPEG multipart
// and RTSP (RTP/JPEG, and RTP/H.264 and RTP/H.265 as cameras send them), each a process of its
// own that a test can stall (SIGSTOP) or kill; and a relay that counts the parts of a multipart
// stream it passes on.

#include <memory>
#include <optional>
#include <string>

#include "fixtures.hpp"

namespace fixtures {

enum class StreamKind { TcpTs, UdpTs, HttpMjpeg, Rtsp, RtspH264, RtspH265 };

// True for the kinds an RTSP server plays.
bool isRtsp(StreamKind kind);

// How the server behaves: plays the clip at real time; waits 3 s before its first byte; sends
// at half real time; or accepts and never answers (for UDP: no sender at all). Recording (TCP
// only) plays at real time, then keeps what the client sends until it hangs up.
enum class ServerMode { RealTime, Delayed, Throttled, Silent, Recording };

constexpr double kServerDelaySeconds = 3.0;
constexpr double kThrottledRate = 0.5;

// The MPEG-TS (MPEG-2 video) copy of an AVI clip, and its H.264 and H.265 copies in MP4 (no
// B-frames, a key frame every second, as cameras send), next to it; empty when ffmpeg fails.
std::string encodeTs(const std::string& avi);
std::string encodeH264(const std::string& avi);
std::string encodeH265(const std::string& avi);

// How a server asks for a password: not at all, or by HTTP's or RTSP's Basic or Digest scheme.
enum class AuthScheme { None, Basic, Digest };

struct Credentials {
  AuthScheme scheme = AuthScheme::None;
  std::string user;
  std::string password;  // as the server compares it: no escapes
};

// `url` (scheme://host...) with the user information `userInfo` before its host.
std::string withUserInfo(const std::string& url, const std::string& userInfo);

// A UDP or TCP port on 127.0.0.1 that nothing is bound to at the moment of asking.
int freeUdpPort();
int freeTcpPort();

// One server of `kind` for `clip` (MJPG in AVI; the TCP and UDP kinds send `clip`'s MPEG-TS
// copy from encodeTs, `seconds` long at real time, RtspH264 and RtspH265 its copies from
// encodeH264 and encodeH265). TCP servers pick their own port; a UDP sender waits until the
// receiver has bound its port. An HTTP or RTSP server given credentials answers "401
// Unauthorized" to every request without them, and plays to the first that has them. Killed on
// destruction, stalled or not.
class LoopbackStream {
 public:
  LoopbackStream(StreamKind kind, ServerMode mode, const std::string& clip, double seconds,
                 const Credentials& credentials = {});
  ~LoopbackStream();
  LoopbackStream(const LoopbackStream&) = delete;
  LoopbackStream& operator=(const LoopbackStream&) = delete;

  bool ok() const { return ok_; }
  const std::string& url() const { return url_; }
  void stall();  // SIGSTOP: the connection stays, nothing more is sent
  void kill();   // SIGKILL: the connection goes at once
  // True once the server has sent its last byte; the RTSP server never says so.
  bool finished();
  // What the client sent over the whole connection, once it has hung up (Recording); nullopt
  // when the server has not reported it within `seconds`.
  std::optional<std::string> received(double seconds);
  // How the RTSP server carried the stream the client set up: "TCP" (RTP inside the RTSP
  // connection), "UDP" or "UDP_MCAST"; nullopt when it has not said so within `seconds`.
  std::optional<std::string> rtspTransport(double seconds);
  // True while the client keeps up: what the kernel holds for it unread is under a few frames.
  bool clientCaughtUp() const;
  // For a failure message: whether the server process still runs (or is stopped) or how it
  // ended, and what it has printed.
  std::string condition();

 private:
  std::unique_ptr<Child> server_;
  std::string url_;
  int port_ = 0;
  bool udp_ = false;
  bool ok_ = false;
};

// A relay on 127.0.0.1 in front of the HTTP multipart stream at `upstream` (http://127.0.0.1:PORT
// and a path) for one client: it passes on the stream's head and its first `parts` parts whole,
// then closes both connections, or ends when the upstream server does.
class MultipartRelay {
 public:
  MultipartRelay(const std::string& upstream, int parts);
  bool ok() const { return !url_.empty(); }
  const std::string& url() const { return url_; }  // the stream's URL through the relay
  // The parts passed on, once the relay has ended within `seconds`; nullopt otherwise.
  std::optional<int> partsSent(double seconds);

 private:
  std::unique_ptr<Child> relay_;
  std::string url_;
};

}  // namespace fixtures
