// SPDX-License-Identifier: Apache-2.0
#pragma once

// Stand-ins for the servers a desktop program meets, owned by the test: display servers and
// session buses that fail (an X display where nothing answers or where the server never finishes
// its answer, sockets where a Wayland compositor or a D-Bus daemon would listen), and a real
// session bus.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.hpp"

namespace fixtures {

// A server that takes connections and never gives a whole answer, on every connection at once
// (each client is served on its own, none waits behind another). kMute leaves connections in the
// backlog and never accepts them; kHalfAnswer answers each client's first request with the
// first bytes of a reply (`halfAnswer`) and then waits; kHangsUp closes each connection after
// reading its first request. Every connection it keeps stays open until the object goes.
class FaultyServer {
 public:
  enum Talk { kMute, kHalfAnswer, kHangsUp };

  ~FaultyServer() {
    if (stop_[1] >= 0) {
      const char byte = 0;
      (void)!::write(stop_[1], &byte, 1);
    }
    if (server_.joinable()) server_.join();
    for (const int fd : {fd_, stop_[0], stop_[1]}) {
      if (fd >= 0) ::close(fd);
    }
    for (const int client : clients_) ::close(client);
  }
  FaultyServer(const FaultyServer&) = delete;
  FaultyServer& operator=(const FaultyServer&) = delete;

 protected:
  FaultyServer() = default;

  // Takes over `fd`, bound already, and listens; false when it cannot.
  bool serve(int fd, Talk talk, std::string halfAnswer) {
    if (::listen(fd, 64) != 0 || (talk != kMute && ::pipe2(stop_, O_CLOEXEC) != 0)) {
      ::close(fd);
      return false;
    }
    fd_ = fd;
    if (talk != kMute) {
      server_ = std::thread([this, talk, halfAnswer] { answer(talk, halfAnswer); });
    }
    return true;
  }

  // A Unix socket bound at `path`, or -1.
  static int bindUnix(const std::string& path) {
    sockaddr_un address{};
    if (path.size() >= sizeof(address.sun_path)) return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  int fd_ = -1;  // closed with the object, listening or merely bound

 private:
  // One poll over the stop pipe, the listening socket and every client not yet answered.
  void answer(Talk talk, const std::string& halfAnswer) {
    std::vector<pollfd> fds = {{stop_[0], POLLIN, 0}, {fd_, POLLIN, 0}};
    for (;;) {
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents != 0) break;
      std::vector<pollfd> waiting;
      for (std::size_t i = 2; i < fds.size(); ++i) {
        const int client = fds[i].fd;
        if (fds[i].revents == 0) {
          waiting.push_back(fds[i]);
          continue;
        }
        char request[256];
        const bool asked = ::recv(client, request, sizeof(request), 0) > 0;
        if (asked && talk == kHalfAnswer) {
          ::send(client, halfAnswer.data(), halfAnswer.size(), MSG_NOSIGNAL);
          clients_.push_back(client);
        } else {
          ::close(client);
        }
      }
      if ((fds[1].revents & POLLIN) != 0) {
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) waiting.push_back({client, POLLIN, 0});
      }
      fds.resize(2);
      fds.insert(fds.end(), waiting.begin(), waiting.end());
    }
    for (std::size_t i = 2; i < fds.size(); ++i) clients_.push_back(fds[i].fd);
  }

  int stop_[2] = {-1, -1};
  std::thread server_;
  std::vector<int> clients_;  // touched by the server thread only until it is joined
};

// An X display name over TCP whose port is picked free on 127.0.0.1. Without a Talk, the port is
// held bound but never listened on, so every connection is refused; with one, a server there
// takes connections and answers as FaultyServer says (half an answer: two bytes of the setup
// reply).
class BadXDisplay : public FaultyServer {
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
// FaultyServer says (half an answer: four bytes of an event header).
class WaylandSocket : public FaultyServer {
 public:
  WaylandSocket(const std::string& folder, const std::string& name, Talk talk = kMute)
      : name_(name) {
    const int fd = bindUnix(folder + "/" + name);
    if (fd >= 0) serve(fd, talk, std::string("\x01\x00\x00\x00", 4));
  }
  bool ok() const { return fd_ >= 0; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// A listening Unix socket at `path`, where a D-Bus daemon would listen, that talks as
// FaultyServer says (half an answer: the start of the daemon's "OK <guid>" line, never ended).
class BusSocket : public FaultyServer {
 public:
  BusSocket(const std::string& path, Talk talk) : address_("unix:path=" + path) {
    const int fd = bindUnix(path);
    if (fd >= 0) serve(fd, talk, "OK 0123456789abcdef");
  }
  bool ok() const { return fd_ >= 0; }
  const std::string& address() const { return address_; }  // as DBUS_SESSION_BUS_ADDRESS

 private:
  std::string address_;
};

// A working Wayland compositor (Weston, headless) listening as `name` in `folder`, the runtime
// folder of its clients, stopped with the object.
class WestonCompositor {
 public:
  WestonCompositor(const std::string& folder, const std::string& name) : name_(name) {
    const std::string weston = requiredProgram("weston");
    if (weston.empty()) return;
    RunOptions options;
    options.argv = {weston, "--backend=headless-backend.so", "--socket=" + name, "--idle-time=0",
                    "--no-config"};
    options.env = {
        {"XDG_RUNTIME_DIR", folder}, {"WAYLAND_DISPLAY", std::nullopt}, {"DISPLAY", std::nullopt}};
    options.timeoutSeconds = 3600;
    weston_ = std::make_unique<Child>(options);
    // Weston binds the socket once it is ready for clients.
    const std::string socket = folder + "/" + name;
    const double deadline = nowSeconds() + 30;
    while (::access(socket.c_str(), F_OK) != 0 && nowSeconds() < deadline && !weston_->pump(0.05)) {
    }
    ok_ = ::access(socket.c_str(), F_OK) == 0;
  }
  bool ok() const { return ok_; }
  const std::string& name() const { return name_; }  // as WAYLAND_DISPLAY

 private:
  std::string name_;
  std::unique_ptr<Child> weston_;
  bool ok_ = false;
};

// A real session bus (dbus-daemon --session) listening at `path`, stopped with the object.
class SessionBus {
 public:
  explicit SessionBus(const std::string& path) {
    const std::string daemon = requiredProgram("dbus-daemon");
    if (daemon.empty()) return;
    RunOptions options;
    options.argv = {daemon,        "--session",         "--nofork",
                    "--nopidfile", "--print-address=1", "--address=unix:path=" + path};
    options.timeoutSeconds = 3600;
    daemon_ = std::make_unique<Child>(options);
    if (daemon_->waitForFirstLine(20)) address_ = daemon_->soFar().outLines.front().text;
  }
  bool ok() const { return !address_.empty(); }
  const std::string& address() const { return address_; }  // as DBUS_SESSION_BUS_ADDRESS

 private:
  std::unique_ptr<Child> daemon_;
  std::string address_;
};

// A desktop's accessibility (tests/support/a11y_bus.py) on a session bus of its own: org.a11y.Bus
// says accessibility is on and names the accessibility bus, a working one (a second dbus-daemon,
// where each client is reported) or, with `silentA11y`, one that never answers.
class A11yDesktop {
 public:
  A11yDesktop(const TempDir& dir, const std::string& name, bool silentA11y)
      : session_(dir.file(name + "-session")) {
    if (!session_.ok()) return;
    std::string a11yAddress;
    if (silentA11y) {
      silent_ = std::make_unique<BusSocket>(dir.file(name + "-a11y"), BusSocket::kMute);
      if (silent_->ok()) a11yAddress = silent_->address();
    } else {
      a11y_ = std::make_unique<SessionBus>(dir.file(name + "-a11y"));
      if (a11y_->ok()) a11yAddress = a11y_->address();
    }
    if (a11yAddress.empty()) return;
    RunOptions options;
    options.argv = {"/usr/bin/python3", A11Y_BUS_SCRIPT, session_.address(), a11yAddress};
    if (silentA11y) options.argv.push_back("--silent");
    options.timeoutSeconds = 3600;
    helper_ = std::make_unique<Child>(options);
    ready_ = helper_->waitForFirstLine(30) && helper_->soFar().outLines.front().text == "ready";
  }
  bool ok() const { return ready_; }
  const std::string& sessionAddress() const { return session_.address(); }

  // The helper's report so far: what it has written, collected until no more comes.
  std::vector<OutputLine> report() {
    if (!helper_) return {};
    std::size_t seen = 0;
    do {
      seen = helper_->soFar().outLines.size();
      helper_->pump(0.1);
    } while (helper_->soFar().outLines.size() != seen);
    return helper_->soFar().outLines;
  }

 private:
  SessionBus session_;
  std::unique_ptr<SessionBus> a11y_;
  std::unique_ptr<BusSocket> silent_;
  std::unique_ptr<Child> helper_;
  bool ready_ = false;
};

}  // namespace fixtures
