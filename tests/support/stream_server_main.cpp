// SPDX-License-Identifier: Apache-2.0
// stream_server: the loopback stream servers of the stream tests, one per process so that a test
// can stop (SIGSTOP) or kill it as a camera's network would.
//
//   stream_server tcp FILE SECONDS [--delay S] [--rate R] [--record]
//                                                           FILE (MPEG-TS) to one TCP client
//   stream_server udp FILE SECONDS PORT [--delay S] [--rate R]
//                                                           FILE in datagrams to 127.0.0.1:PORT
//   stream_server mjpeg CLIP [--delay S] [--rate R] [--auth SCHEME:USER:PASSWORD]
//                                                           CLIP's frames as HTTP multipart JPEG
//   stream_server silent                                    accepts every client, never answers
//   stream_server relay PORT PARTS                          the first PARTS parts of the HTTP
//                                                           multipart stream at 127.0.0.1:PORT
//
// Every server binds 127.0.0.1. A TCP server binds a port of the kernel's choosing and prints
// "port N" once it listens; the UDP sender waits until something has bound 127.0.0.1:PORT.
// The delay is counted from the client's request (or the receiver's bind) to the first byte;
// the rate is the speed relative to real time. "done" follows the last byte. With --record, the
// TCP server then ends its side of the connection, reads until the client ends its own, and
// prints "received " and every byte the client sent, in hexadecimal.
// With --auth, the MJPEG server answers "401 Unauthorized" to every request that does not carry
// USER and PASSWORD (which may hold colons) by HTTP's SCHEME, "basic" or "digest" (MD5 with
// qop=auth), and plays to the first that does.
// The relay passes one client's request on to the server at PORT, and the stream's head and its
// parts back, each whole by its Content-Length; after PARTS parts, or when the server ends, it
// closes both connections and prints "sent N", the parts passed on.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "socket_table.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  double delay = 0;
  double rate = 1;
  bool record = false;
  std::string auth;  // SCHEME:USER:PASSWORD, or empty
};

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "stream_server: %s\n", why.c_str());
  std::exit(1);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), {}};
}

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

// A listening socket on 127.0.0.1 at a port the kernel picks, announced on standard output.
int listenAnnounced() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    fail("cannot listen");
  }
  say("port " + std::to_string(ntohs(address.sin_port)));
  return fd;
}

int acceptOne(int listener) {
  const int client = ::accept(listener, nullptr, nullptr);
  if (client < 0) fail("accept failed");
  return client;
}

bool sendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads from `fd` into `buffer` until it holds `end`; returns what comes up to and with `end`, and
// keeps the rest in `buffer`. Empty when the peer hangs up first.
std::string readUntil(int fd, std::string& buffer, const std::string& end) {
  char chunk[4096];
  std::size_t at;
  while ((at = buffer.find(end)) == std::string::npos) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return "";
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  std::string head = buffer.substr(0, at + end.size());
  buffer.erase(0, at + end.size());
  return head;
}

// Reads an HTTP request up to its blank line; empty when the client hangs up first.
std::string readRequest(int fd) {
  std::string buffer;
  return readUntil(fd, buffer, "\r\n\r\n");
}

// The value of the header `name` in an HTTP message, names compared without regard to case;
// empty when it has none.
std::string header(const std::string& message, const std::string& name) {
  std::size_t at = message.find("\r\n");
  while (at != std::string::npos) {
    const std::size_t start = at + 2;
    const std::size_t end = message.find("\r\n", start);
    const std::string line = message.substr(start, end - start);
    const std::size_t colon = line.find(':');
    if (colon == name.size() &&
        std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      const std::size_t value = line.find_first_not_of(' ', colon + 1);
      return value == std::string::npos ? "" : line.substr(value);
    }
    at = end;
  }
  return "";
}

std::string md5(const std::string& text) {
  gchar* digest =
      g_compute_checksum_for_string(G_CHECKSUM_MD5, text.data(), static_cast<gssize>(text.size()));
  std::string hex = digest;
  g_free(digest);
  return hex;
}

std::string base64(const std::string& bytes) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string text = encoded;
  g_free(encoded);
  return text;
}

// The parameters of a Digest header: name=value or name="value", separated by commas.
std::map<std::string, std::string> digestParameters(const std::string& text) {
  std::map<std::string, std::string> parameters;
  std::size_t at = 0;
  while (at < text.size()) {
    at = text.find_first_not_of(" ,", at);
    const std::size_t eq = text.find('=', at);
    if (at == std::string::npos || eq == std::string::npos) break;
    const std::string name = text.substr(at, eq - at);
    std::string value;
    if (eq + 1 < text.size() && text[eq + 1] == '"') {
      const std::size_t close = text.find('"', eq + 2);
      value = text.substr(eq + 2, close - eq - 2);
      at = close == std::string::npos ? text.size() : close + 1;
    } else {
      const std::size_t comma = text.find(',', eq + 1);
      value = text.substr(eq + 1, comma - eq - 1);
      at = comma == std::string::npos ? text.size() : comma;
    }
    parameters[name] = value;
  }
  return parameters;
}

// The password check of the MJPEG server: the challenge it sends and its verdict on a request.
class Gate {
 public:
  explicit Gate(const std::string& login) {
    const std::size_t first = login.find(':');
    const std::size_t second = login.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) fail("bad --auth " + login);
    scheme_ = login.substr(0, first);
    user_ = login.substr(first + 1, second - first - 1);
    password_ = login.substr(second + 1);
    if (scheme_ != "basic" && scheme_ != "digest") fail("unknown scheme " + scheme_);
    std::random_device random;
    char digits[9];
    for (int i = 0; i < 4; ++i) {
      std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(random()));
      nonce_ += digits;
    }
  }

  std::string challenge() const {
    if (scheme_ == "basic") return "Basic realm=\"" + std::string(kRealm) + "\"";
    return "Digest realm=\"" + std::string(kRealm) + "\", qop=\"auth\", algorithm=MD5, nonce=\"" +
           nonce_ + "\"";
  }

  bool admits(const std::string& request) const {
    const std::string credentials = header(request, "Authorization");
    if (scheme_ == "basic") return credentials == "Basic " + base64(user_ + ":" + password_);
    const std::string prefix = "Digest ";
    if (credentials.compare(0, prefix.size(), prefix) != 0) return false;
    auto p = digestParameters(credentials.substr(prefix.size()));
    // The request line: METHOD TARGET HTTP/1.x; the digest covers the method and the target.
    const std::size_t space = request.find(' ');
    const std::string method = request.substr(0, space);
    const std::string target = request.substr(space + 1, request.find(' ', space + 1) - space - 1);
    const std::string secret = md5(user_ + ":" + kRealm + ":" + password_);
    const std::string expected = md5(secret + ":" + nonce_ + ":" + p["nc"] + ":" + p["cnonce"] +
                                     ":auth:" + md5(method + ":" + p["uri"]));
    return p["username"] == user_ && p["realm"] == kRealm && p["nonce"] == nonce_ &&
           p["qop"] == "auth" && p["uri"] == target && p["response"] == expected;
  }

 private:
  static constexpr const char* kRealm = "camera";
  std::string scheme_, user_, password_, nonce_;
};

void pause(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Sends `data` in packets of `chunk` bytes spread evenly over `seconds` / rate.
template <typename Send>
void paced(const std::string& data, double seconds, double rate, std::size_t chunk, Send send) {
  const double bytesPerSecond = static_cast<double>(data.size()) / seconds * rate;
  const Clock::time_point start = Clock::now();
  for (std::size_t at = 0; at < data.size(); at += chunk) {
    std::this_thread::sleep_until(
        start + std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(static_cast<double>(at) / bytesPerSecond)));
    if (!send(data.data() + at, std::min(chunk, data.size() - at))) fail("client went away");
  }
}

// True once a socket is bound to 127.0.0.1:port for UDP, by the kernel's table.
bool udpBound(int port) {
  const std::string wanted = fixtures::loopbackEnd(port);
  for (const fixtures::SocketRow& row : fixtures::socketTable(fixtures::SocketKind::Udp)) {
    if (row.local == wanted) return true;
  }
  return false;
}

constexpr std::size_t kTsPacket = 7 * 188;

void serveTcp(const std::string& file, double seconds, const Options& options) {
  const std::string data = readFile(file);
  const int listener = listenAnnounced();
  const int client = acceptOne(listener);
  pause(options.delay);
  paced(data, seconds, options.rate, kTsPacket,
        [&](const char* bytes, std::size_t size) { return sendAll(client, bytes, size); });
  say("done");
  if (options.record) {
    ::shutdown(client, SHUT_WR);
    std::string received;
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(client, buffer, sizeof buffer, 0)) > 0) {
      received.append(buffer, static_cast<std::size_t>(n));
    }
    std::string hex;
    char digits[3];
    for (const char c : received) {
      std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(c));
      hex += digits;
    }
    say("received " + hex);
  }
  ::close(client);
}

void serveUdp(const std::string& file, double seconds, int port, const Options& options) {
  const std::string data = readFile(file);
  while (!udpBound(port)) pause(0.01);
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  const sockaddr_in to = loopback(port);
  pause(options.delay);
  paced(data, seconds, options.rate, kTsPacket, [&](const char* bytes, std::size_t size) {
    // A receiver that is not reading yet is no failure for a datagram sender.
    ::sendto(fd, bytes, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return true;
  });
  say("done");
}

void serveMjpeg(const std::string& clip, const Options& options) {
  cv::VideoCapture capture(clip, cv::CAP_FFMPEG);
  if (!capture.isOpened()) fail("cannot read " + clip);
  const double fps = capture.get(cv::CAP_PROP_FPS);
  std::vector<std::vector<uchar>> frames;
  cv::Mat frame;
  while (capture.read(frame)) {
    frames.emplace_back();
    cv::imencode(".jpg", frame, frames.back(), {cv::IMWRITE_JPEG_QUALITY, 90});
  }
  const int listener = listenAnnounced();
  int client = acceptOne(listener);
  if (options.auth.empty()) {
    if (readRequest(client).empty()) fail("no request");
  } else {
    const Gate gate(options.auth);
    for (std::string request = readRequest(client); !gate.admits(request);
         request = readRequest(client)) {
      const std::string refusal =
          "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: " + gate.challenge() +
          "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      sendAll(client, refusal.data(), refusal.size());
      ::close(client);
      client = acceptOne(listener);
    }
  }
  pause(options.delay);
  const std::string head =
      "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=frame\r\n"
      "Cache-Control: no-cache\r\n\r\n";
  if (!sendAll(client, head.data(), head.size())) fail("client went away");
  const Clock::time_point start = Clock::now();
  for (std::size_t i = 0; i < frames.size(); ++i) {
    std::this_thread::sleep_until(
        start + std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(static_cast<double>(i) / (fps * options.rate))));
    const std::string part = "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                             std::to_string(frames[i].size()) + "\r\n\r\n";
    const auto* bytes = reinterpret_cast<const char*>(frames[i].data());
    if (!sendAll(client, part.data(), part.size()) || !sendAll(client, bytes, frames[i].size()) ||
        !sendAll(client, "\r\n", 2)) {
      fail("client went away");
    }
  }
  say("done");
  ::close(client);
}

void serveRelay(int upstreamPort, int parts) {
  const int listener = listenAnnounced();
  const int client = acceptOne(listener);
  const std::string request = readRequest(client);
  const int server = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in address = loopback(upstreamPort);
  if (request.empty() || server < 0 ||
      ::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      !sendAll(server, request.data(), request.size())) {
    fail("cannot reach the server");
  }
  std::string buffer;
  const std::string head = readUntil(server, buffer, "\r\n\r\n");
  int sent = 0;
  if (!head.empty() && sendAll(client, head.data(), head.size())) {
    while (sent < parts) {
      // A part: the boundary and its headers up to the blank line, then its body.
      const std::string headers = readUntil(server, buffer, "\r\n\r\n");
      const std::string length = header(headers, "Content-Length");
      if (headers.empty() || length.empty()) break;
      const std::size_t size = std::stoul(length);
      char chunk[4096];
      while (buffer.size() < size) {
        const ssize_t n = ::recv(server, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
      }
      if (buffer.size() < size || !sendAll(client, headers.data(), headers.size()) ||
          !sendAll(client, buffer.data(), size)) {
        break;
      }
      buffer.erase(0, size);
      ++sent;
    }
  }
  ::close(server);
  ::close(client);
  say("sent " + std::to_string(sent));
}

[[noreturn]] void serveSilent() {
  const int listener = listenAnnounced();
  std::vector<int> clients;  // held open, never read or written
  for (;;) clients.push_back(acceptOne(listener));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  Options options;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--delay" && i + 1 < args.size()) {
      options.delay = std::atof(args[++i].c_str());
    } else if (args[i] == "--rate" && i + 1 < args.size()) {
      options.rate = std::atof(args[++i].c_str());
    } else if (args[i] == "--record") {
      options.record = true;
    } else if (args[i] == "--auth" && i + 1 < args.size()) {
      options.auth = args[++i];
    } else {
      positional.push_back(args[i]);
    }
  }
  const std::string mode = positional.empty() ? "" : positional[0];
  if (mode == "tcp" && positional.size() == 3) {
    serveTcp(positional[1], std::atof(positional[2].c_str()), options);
  } else if (mode == "udp" && positional.size() == 4) {
    serveUdp(positional[1], std::atof(positional[2].c_str()), std::atoi(positional[3].c_str()),
             options);
  } else if (mode == "mjpeg" && positional.size() == 2) {
    serveMjpeg(positional[1], options);
  } else if (mode == "silent" && positional.size() == 1) {
    serveSilent();
  } else if (mode == "relay" && positional.size() == 3) {
    serveRelay(std::atoi(positional[1].c_str()), std::atoi(positional[2].c_str()));
  } else {
    fail("usage: stream_server tcp|udp|mjpeg|silent|relay ...");
  }
  return 0;
}
