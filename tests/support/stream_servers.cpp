// SPDX-License-Identifier: Apache-2.0
#include "stream_servers.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "socket_table.hpp"

namespace fixtures {

namespace {

// The copy `copy` of `avi` that ffmpeg writes with output `options`; empty when ffmpeg fails.
std::string encode(const std::string& avi, const std::string& copy,
                   std::vector<std::string> options) {
  // ffmpeg applies options to the next file named, so the input goes first and the copy last, with
  // the encoding options between them: -i clip.avi -c:v mpeg2video ... clip.avi.ts.
  options.insert(options.begin(), {"-i", avi});
  options.push_back(copy);
  return ffmpeg(options) ? copy : std::string();
}

}  // namespace

std::string encodeTs(const std::string& avi) {
  return encode(avi, avi + ".ts", {"-c:v", "mpeg2video", "-q:v", "3", "-f", "mpegts"});
}

std::string encodeH264(const std::string& avi) {
  return encode(avi, avi + ".mp4",
                {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "0", "-g", "25"});
}

std::string encodeH265(const std::string& avi) {
  // hvc1: the parameter sets in the MP4's header, where GStreamer's RTP payloader takes them.
  return encode(avi, avi + ".h265.mp4",
                {"-c:v", "libx265", "-tag:v", "hvc1", "-pix_fmt", "yuv420p", "-x265-params",
                 "bframes=0:keyint=25:log-level=error"});
}

std::string withUserInfo(const std::string& url, const std::string& userInfo) {
  const std::size_t host = url.find("://") + 3;
  return url.substr(0, host) + userInfo + "@" + url.substr(host);
}

namespace {

// The port in the zeroed address is 0, which makes the kernel pick a free one at bind; getsockname
// then reads the choice back into the same address. Closing the socket gives the port up again, so
// another process can take it before the caller uses it.
int freePort(int type) {
  const int fd = ::socket(AF_INET, type, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// What follows `prefix` on the first line of `child`'s output that starts with it, once the line
// has come within `seconds`; nullopt when the child exits or the time passes without it.
std::optional<std::string> lineAfter(Child& child, std::string_view prefix, double seconds) {
  const double deadline = nowSeconds() + seconds;
  bool exited = false;
  for (;;) {
    // Each pass scans from the first line again, so a line that came before this call is found
    // too, and asking twice gives the same answer.
    for (const OutputLine& line : child.soFar().outLines) {
      if (line.text.compare(0, prefix.size(), prefix) == 0) return line.text.substr(prefix.size());
    }
    // Tested after the scan, so that lines which came in with the child's exit are still looked at
    // once. With `seconds` at 0 the lines already read are scanned and nothing is waited for.
    if (exited || nowSeconds() >= deadline) return std::nullopt;
    exited = child.pump(0.05);
  }
}

// The port a server announces in its first line, "port N"; nullopt when it has not within 30 s.
// Python and GStreamer may take a while to load.
std::optional<int> announcedPort(Child& server) {
  server.waitForFirstLine(30);
  const auto& lines = server.soFar().outLines;
  constexpr std::string_view kPort = "port ";
  if (lines.empty() || lines[0].text.compare(0, kPort.size(), kPort) != 0) return std::nullopt;
  // "port 40123" gives 40123. std::stoi throws when no number follows the prefix.
  return std::stoi(lines[0].text.substr(kPort.size()));
}

}  // namespace

bool isRtsp(StreamKind kind) {
  return kind == StreamKind::Rtsp || kind == StreamKind::RtspH264 || kind == StreamKind::RtspH265;
}

int freeUdpPort() {
  return freePort(SOCK_DGRAM);
}

int freeTcpPort() {
  return freePort(SOCK_STREAM);
}

// Builds the server's command line, starts it and makes the URL for the client. Each early return
// leaves ok_ false, so a test must check ok() before it uses the URL.
LoopbackStream::LoopbackStream(StreamKind kind, ServerMode mode, const std::string& clip,
                               double seconds, const Credentials& credentials) {
  RunOptions options;
  options.timeoutSeconds = 3600;
  // A silent server speaks no protocol, so for RTSP too it is the plain stream server, and no clip
  // is encoded for it.
  if (isRtsp(kind) && mode != ServerMode::Silent) {
    const std::string served = kind == StreamKind::RtspH264   ? encodeH264(clip)
                               : kind == StreamKind::RtspH265 ? encodeH265(clip)
                                                              : clip;
    if (served.empty()) return;
    options.argv = {"/usr/bin/python3", RTSP_SERVER_SCRIPT, served};
  } else {
    options.argv = {STREAM_SERVER_BINARY};
  }
  int udpPort = 0;
  if (mode == ServerMode::Silent) {
    options.argv.push_back("silent");
  } else if (kind == StreamKind::TcpTs || kind == StreamKind::UdpTs) {
    const std::string ts = encodeTs(clip);
    if (ts.empty()) return;
    // The order of these arguments matters: kind, file, seconds, and for UDP the port to send to.
    options.argv.insert(options.argv.end(),
                        {kind == StreamKind::TcpTs ? "tcp" : "udp", ts, std::to_string(seconds)});
    if (kind == StreamKind::UdpTs) {
      // A UDP sender has to be told its target, so the port is chosen here, before the start, and
      // the URL below names the same one.
      udpPort = freeUdpPort();
      options.argv.push_back(std::to_string(udpPort));
    }
  } else if (kind == StreamKind::HttpMjpeg) {
    options.argv.insert(options.argv.end(), {"mjpeg", clip});
  }
  if (mode == ServerMode::Delayed) {
    options.argv.insert(options.argv.end(), {"--delay", std::to_string(kServerDelaySeconds)});
  } else if (mode == ServerMode::Throttled) {
    options.argv.insert(options.argv.end(), {"--rate", std::to_string(kThrottledRate)});
  } else if (mode == ServerMode::Recording) {
    options.argv.push_back("--record");
  }
  if (credentials.scheme != AuthScheme::None) {
    options.argv.insert(
        options.argv.end(),
        {"--auth", std::string(credentials.scheme == AuthScheme::Basic ? "basic:" : "digest:") +
                       credentials.user + ":" + credentials.password});
  }

  // With UDP the client binds the port and the sender has none to announce, so there is nothing to
  // wait for. In Silent mode server_ stays null, which the other methods allow for.
  if (kind == StreamKind::UdpTs) {
    // FFmpeg's UDP input binds every address unless told otherwise.
    url_ = "udp://127.0.0.1:" + std::to_string(udpPort) + "?localaddr=127.0.0.1";
    port_ = udpPort;
    udp_ = true;
    if (mode != ServerMode::Silent) server_ = std::make_unique<Child>(options);
    ok_ = true;
    return;
  }
  server_ = std::make_unique<Child>(options);
  const std::optional<int> port = announcedPort(*server_);
  // server_ is kept although ok_ stays false, so condition() can still tell what the server
  // printed or how it ended.
  if (!port) return;
  port_ = *port;
  const std::string hostPort = "127.0.0.1:" + std::to_string(port_);
  switch (kind) {
    case StreamKind::TcpTs:
      url_ = "tcp://" + hostPort;
      break;
    case StreamKind::HttpMjpeg:
      url_ = "http://" + hostPort + "/video.mjpg";
      break;
    // "?tcp", as cameras' RTSP URLs are written to get RTP inside the RTSP connection;
    // rtspTransport tells whether the server did carry it there.
    case StreamKind::Rtsp:
    case StreamKind::RtspH264:
    case StreamKind::RtspH265:
      url_ = "rtsp://" + hostPort + "/stream?tcp";
      break;
    // Not reached, since UDP returned above; it is here so that the switch names each kind.
    case StreamKind::UdpTs:
      break;
  }
  ok_ = true;
}

LoopbackStream::~LoopbackStream() {
  kill();
}

void LoopbackStream::stall() {
  if (server_) ::kill(server_->pid(), SIGSTOP);
}

// SIGKILL ends a stopped process as well, so this works after stall(). The reset makes a second
// call, such as the destructor's, do nothing; from then on condition() says "no server".
void LoopbackStream::kill() {
  if (!server_) return;
  ::kill(server_->pid(), SIGKILL);
  server_.reset();
}

bool LoopbackStream::clientCaughtUp() const {
  // The client's end is the UDP socket bound to the port, or the established TCP connection
  // whose far end is the server's port.
  for (const SocketRow& row : socketTable(udp_ ? SocketKind::Udp : SocketKind::Tcp)) {
    // For TCP the server's own end has port_ as its local port, not its remote one, so it is
    // passed over here.
    if (portOf(udp_ ? row.local : row.remote) != port_) continue;
    // "01" is the established state in Linux's socket tables.
    if (!udp_ && row.state != "01") continue;
    // The first matching socket decides: 16383 unread bytes still count as caught up, 16384 do
    // not.
    return row.unread < 16 * 1024;
  }
  // A client that has not connected or bound its port yet does not count as caught up.
  return false;
}

std::string LoopbackStream::condition() {
  if (!server_) return "no server";
  const RunResult& so = server_->soFar();
  // The pump has to come before termSignal and exitCode are read, as it is what notices that the
  // server has ended.
  const std::string state = !server_->pump(0) ? "still running"
                            : so.termSignal != 0
                                ? "ended by signal " + std::to_string(so.termSignal)
                                : "exited with status " + std::to_string(so.exitCode);
  return "server " + state + ", printed: " + so.out + so.err;
}

std::optional<std::string> LoopbackStream::received(double seconds) {
  if (!server_) return std::nullopt;
  // The prefix has no trailing space, so a bare "received" matches too and gives an empty string,
  // which differs from nullopt.
  const std::optional<std::string> line = lineAfter(*server_, "received", seconds);
  if (!line) return std::nullopt;
  // After "received": a space, then the bytes in hexadecimal, two digits each.
  std::string bytes;
  // For " 4745" the pairs at 1 and 3 give the bytes 0x47 and 0x45. A lone last digit would be
  // dropped.
  for (std::size_t at = 1; at + 1 < line->size(); at += 2) {
    bytes += static_cast<char>(std::stoi(line->substr(at, 2), nullptr, 16));
  }
  return bytes;
}

std::optional<std::string> LoopbackStream::rtspTransport(double seconds) {
  if (!server_) return std::nullopt;
  return lineAfter(*server_, "transport ", seconds);
}

bool LoopbackStream::finished() {
  if (!server_) return false;
  // Takes in what the server has printed by now without waiting, so a test can poll this.
  server_->pump(0);
  for (const OutputLine& line : server_->soFar().outLines) {
    if (line.text == "done") return true;
  }
  return false;
}

MultipartRelay::MultipartRelay(const std::string& upstream, int parts) {
  // http://127.0.0.1:PORT/PATH
  const std::string prefix = "http://127.0.0.1:";
  // An upstream of another form starts no relay and leaves url_ empty, which makes ok() false.
  if (upstream.compare(0, prefix.size(), prefix) != 0) return;
  const std::size_t slash = upstream.find('/', prefix.size());
  const std::string port = upstream.substr(prefix.size(), slash - prefix.size());
  const std::string path = slash == std::string::npos ? "/" : upstream.substr(slash);
  RunOptions options;
  options.timeoutSeconds = 3600;
  options.argv = {STREAM_SERVER_BINARY, "relay", port, std::to_string(parts)};
  relay_ = std::make_unique<Child>(options);
  const std::optional<int> relayPort = announcedPort(*relay_);
  if (!relayPort) return;
  url_ = prefix + std::to_string(*relayPort) + path;
}

std::optional<int> MultipartRelay::partsSent(double seconds) {
  if (!relay_) return std::nullopt;
  // The relay's line "sent 12" gives 12.
  const std::optional<std::string> sent = lineAfter(*relay_, "sent ", seconds);
  if (!sent) return std::nullopt;
  return std::stoi(*sent);
}

}  // namespace fixtures
