// SPDX-License-Identifier: Apache-2.0
// stream_server: the loopback stream servers of the stream tests, one per process so that a test
// can stop (SIGSTOP) or kill it as a camera's network would.
//
//   stream_server tcp FILE SECONDS [--delay S] [--rate R] [--record]
//                                                           FILE (MPEG-TS) to one TCP client
//   stream_server udp FILE SECONDS PORT [--delay S] [--rate R]
//                                                           FILE in datagrams to 127.0.0.1:PORT
//   stream_server mjpeg CLIP [--delay S] [--rate R]         CLIP's frames as HTTP multipart JPEG
//   stream_server silent                                    accepts every client, never answers
//
// Every server binds 127.0.0.1. A TCP server binds a port of the kernel's choosing and prints
// "port N" once it listens; the UDP sender waits until something has bound 127.0.0.1:PORT.
// The delay is counted from the client's request (or the receiver's bind) to the first byte;
// the rate is the speed relative to real time. "done" follows the last byte. With --record, the
// TCP server then ends its side of the connection, reads until the client ends its own, and
// prints "received " and every byte the client sent, in hexadecimal.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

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

// Reads an HTTP request up to its blank line.
void readRequest(int fd) {
  std::string request;
  char buffer[1024];
  while (request.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) fail("no request");
    request.append(buffer, static_cast<std::size_t>(n));
  }
}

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
  const int client = acceptOne(listener);
  readRequest(client);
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
  } else {
    fail("usage: stream_server tcp|udp|mjpeg|silent ...");
  }
  return 0;
}
