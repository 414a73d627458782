// SPDX-License-Identifier: Apache-2.0
#pragma once

// Loopback stream servers for the stream tests: MPEG-TS over TCP and UDP, HTTP MJPEG multipart
// and RTSP (RTP/JPEG, and RTP/H.264 as cameras send it), each a process of its own that a test
// can stall (SIGSTOP) or kill.

#include <memory>
#include <optional>
#include <string>

#include "fixtures.hpp"

namespace fixtures {

enum class StreamKind { TcpTs, UdpTs, HttpMjpeg, Rtsp, RtspH264 };

// How the server behaves: plays the clip at real time; waits 3 s before its first byte; sends
// at half real time; or accepts and never answers (for UDP: no sender at all). Recording (TCP
// only) plays at real time, then keeps what the client sends until it hangs up.
enum class ServerMode { RealTime, Delayed, Throttled, Silent, Recording };

constexpr double kServerDelaySeconds = 3.0;
constexpr double kThrottledRate = 0.5;

// The MPEG-TS (MPEG-2 video) copy of an AVI clip, and its H.264 copy in MP4 (no B-frames, a key
// frame every second, as cameras send), next to it; empty when ffmpeg fails.
std::string encodeTs(const std::string& avi);
std::string encodeH264(const std::string& avi);

// A UDP port on 127.0.0.1 that nothing is bound to at the moment of asking.
int freeUdpPort();

// One server of `kind` for `clip` (MJPG in AVI; the TCP and UDP kinds send `clip`'s MPEG-TS
// copy from encodeTs, `seconds` long at real time, RtspH264 its copy from encodeH264). TCP servers
// pick their own port; a UDP sender waits until the receiver has bound its port. Killed on
// destruction, stalled or not.
class LoopbackStream {
 public:
  LoopbackStream(StreamKind kind, ServerMode mode, const std::string& clip, double seconds);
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

 private:
  std::unique_ptr<Child> server_;
  std::string url_;
  int port_ = 0;
  bool udp_ = false;
  bool ok_ = false;
};

}  // namespace fixtures
