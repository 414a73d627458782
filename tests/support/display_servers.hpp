// SPDX-License-Identifier: Apache-2.0
#pragma once

// Stand-ins for display servers that fail, owned by the test: an X display where nothing
// answers or where the server never finishes its answer, and a socket where a Wayland compositor
// would listen.

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace fixtures {

// Accepts on a listening socket and treats each client as `Talk` says, keeping every client's
// connection open until the object goes. kMute takes connections into the backlog and never
// accepts them; kHalfAnswer answers the first request with the first `halfAnswer` bytes of a
// reply and then waits; kHangsUp closes each connection after reading the first request.
class SilentPeer {
 public:
  enum Talk { kMute, kHalfAnswer, kHangsUp };

  ~SilentPeer() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);  // ends a blocked accept
    if (server_.joinable()) server_.join();
    if (fd_ >= 0) ::close(fd_);
    for (const int client : clients_) ::close(client);
  }
  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;

 protected:
  SilentPeer() = default;

  // Takes over `fd`, bound already, and listens; false when it cannot.
  bool serve(int fd, Talk talk, std::string halfAnswer) {
    if (::listen(fd, 16) != 0) {
      ::close(fd);
      return false;
    }
    fd_ = fd;
    if (talk != kMute) {
      server_ = std::thread([this, talk, halfAnswer] { answer(talk, halfAnswer); });
    }
    return true;
  }

  int fd_ = -1;  // closed with the object, listening or merely bound

 private:
  void answer(Talk talk, const std::string& halfAnswer) {
    for (;;) {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      char request[64];
      if (::recv(client, request, sizeof(request), 0) > 0 && talk == kHalfAnswer) {
        ::send(client, halfAnswer.data(), halfAnswer.size(), MSG_NOSIGNAL);
      }
      if (talk == kHangsUp) {
        ::close(client);
      } else {
        clients_.push_back(client);
      }
    }
  }

  std::thread server_;
  std::vector<int> clients_;  // touched by the server thread only until it is joined
};

// An X display name over TCP whose port is picked free on 127.0.0.1. Without a Talk, the port is
// held bound but never listened on, so every connection is refused; with one, a server there
// takes connections and answers as SilentPeer says (half an answer: two bytes of the setup reply).
class BadXDisplay : public SilentPeer {
 public:
  BadXDisplay() { fd_ = bind(); }
  explicit BadXDisplay(Talk talk) {
    const int fd = bind();
    if (fd >= 0 && !serve(fd, talk, std::string("\x01\x00", 2))) display_.clear();
  }
  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }

 private:
  // A socket bound to the first free X port from display 100 on, naming its display; -1 when
  // none is free.
  int bind() {
    for (int number = 100; number < 1000; ++number) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<uint16_t>(6000 + number));
      if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
        display_ = "127.0.0.1:" + std::to_string(number);
        return fd;
      }
      ::close(fd);
    }
    return -1;
  }

  std::string display_;
};

// A listening Unix socket named `name` in `folder`, where a compositor's would be, that talks as
// SilentPeer says (half an answer: four bytes of an event header).
class WaylandSocket : public SilentPeer {
 public:
  WaylandSocket(const std::string& folder, const std::string& name, Talk talk = kMute)
      : name_(name) {
    const std::string path = folder + "/" + name;
    sockaddr_un address{};
    if (path.size() >= sizeof(address.sun_path)) return;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      ::close(fd);
      return;
    }
    serve(fd, talk, std::string("\x01\x00\x00\x00", 4));
  }
  bool ok() const { return fd_ >= 0; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

}  // namespace fixtures
