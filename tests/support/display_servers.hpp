// SPDX-License-Identifier: Apache-2.0
#pragma once

// Stand-ins for display servers, owned by the test: an X display where nothing can answer, and a
// socket where a Wayland compositor would listen.

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

namespace fixtures {

// An X display name over TCP whose port this object holds bound but never listens on: no server
// can take it while the object lives, and every connection is refused.
class DeadXDisplay {
 public:
  DeadXDisplay() {
    for (int number = 100; number < 1000 && display_.empty(); ++number) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<uint16_t>(6000 + number));
      if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
        fd_ = fd;
        display_ = "127.0.0.1:" + std::to_string(number);
      } else {
        ::close(fd);
      }
    }
  }
  ~DeadXDisplay() {
    if (fd_ >= 0) ::close(fd_);
  }
  DeadXDisplay(const DeadXDisplay&) = delete;
  DeadXDisplay& operator=(const DeadXDisplay&) = delete;
  bool ok() const { return fd_ >= 0; }
  const std::string& display() const { return display_; }

 private:
  int fd_ = -1;
  std::string display_;
};

// A listening Unix socket named `name` in `folder`, where a compositor's would be. A mute one
// takes connections into its backlog and never speaks; an answering one replies to each client's
// first request as a compositor replies to wl_display.sync, with the callback's done event.
class WaylandSocket {
 public:
  enum Kind { kMute, kAnswering };

  WaylandSocket(const std::string& folder, const std::string& name, Kind kind = kMute)
      : name_(name) {
    const std::string path = folder + "/" + name;
    sockaddr_un address{};
    if (path.size() >= sizeof(address.sun_path)) return;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(fd_, 16) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    if (kind == kAnswering) server_ = std::thread([this] { answer(); });
  }
  ~WaylandSocket() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);  // ends a blocked accept
    if (server_.joinable()) server_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  WaylandSocket(const WaylandSocket&) = delete;
  WaylandSocket& operator=(const WaylandSocket&) = delete;
  bool ok() const { return fd_ >= 0; }
  const std::string& name() const { return name_; }

 private:
  void answer() {
    for (;;) {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      std::uint32_t request[3] = {};
      if (::recv(client, request, sizeof(request), MSG_WAITALL) == sizeof(request)) {
        const std::uint32_t done[3] = {request[2], 12u << 16, 1};  // callback id, done, serial
        ::send(client, done, sizeof(done), MSG_NOSIGNAL);
      }
      ::close(client);
    }
  }

  int fd_ = -1;
  std::string name_;
  std::thread server_;
};

}  // namespace fixtures
