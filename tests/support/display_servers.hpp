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

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

#include "fixtures.hpp"

namespace fixtures {

// A Unix socket at `path`, bound there or connected there (`use`: ::bind or ::connect); -1 when
// that fails.
inline int unixSocket(const std::string& path,
                      int (*use)(int, const sockaddr*, socklen_t) = ::bind) {
  sockaddr_un address{};
  if (path.size() >= sizeof(address.sun_path)) return -1;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (use(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A thread that serves until its owner goes: `serve` polls `stopFd` beside its own sockets and
// returns once it becomes readable, which the destructor makes it before joining the thread.
class ServingThread {
 public:
  ServingThread() = default;
  ~ServingThread() {
    if (stop_[1] >= 0) {
      const char byte = 0;
      (void)!::write(stop_[1], &byte, 1);
    }
    if (thread_.joinable()) thread_.join();
    for (const int fd : stop_) {
      if (fd >= 0) ::close(fd);
    }
  }
  ServingThread(const ServingThread&) = delete;
  ServingThread& operator=(const ServingThread&) = delete;

  // Starts `serve(stopFd)` on a thread of its own; false when no stop pipe can be made.
  template <typename Serve>
  bool start(Serve serve) {
    if (::pipe2(stop_, O_CLOEXEC) != 0) return false;
    thread_ = std::thread([serve, stopFd = stop_[0]] { serve(stopFd); });
    return true;
  }

 private:
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

// A server that takes connections and never gives a whole answer, on every connection at once
// (each client is served on its own, none waits behind another). kMute leaves connections in the
// backlog and never accepts them; kHalfAnswer answers each client's first request with the
// first bytes of a reply (`halfAnswer`) and then waits; kHangsUp closes each connection after
// reading its first request. Every connection it keeps stays open until the object goes.
class FaultyServer {
 public:
  enum Talk { kMute, kHalfAnswer, kHangsUp };

  ~FaultyServer() {
    server_.reset();  // stopped and joined before the sockets it serves close
    if (fd_ >= 0) ::close(fd_);
    for (const int client : clients_) ::close(client);
  }
  FaultyServer(const FaultyServer&) = delete;
  FaultyServer& operator=(const FaultyServer&) = delete;

 protected:
  FaultyServer() = default;

  // Takes over `fd`, bound already, and listens; false when it cannot.
  bool serve(int fd, Talk talk, std::string halfAnswer) {
    if (::listen(fd, 64) != 0) {
      ::close(fd);
      return false;
    }
    fd_ = fd;
    if (talk == kMute) return true;
    server_ = std::make_unique<ServingThread>();
    return server_->start(
        [this, talk, halfAnswer](int stopFd) { answer(talk, halfAnswer, stopFd); });
  }

  static int bindUnix(const std::string& path) { return unixSocket(path); }

  int fd_ = -1;  // closed with the object, listening or merely bound

 private:
  // One poll over the stop pipe, the listening socket and every client not yet answered.
  void answer(Talk talk, const std::string& halfAnswer, int stopFd) {
    std::vector<pollfd> fds = {{stopFd, POLLIN, 0}, {fd_, POLLIN, 0}};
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

  std::unique_ptr<ServingThread> server_;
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

// An X display on a free display number whose first connection is relayed to the working X
// server at `target` (its display, ":N"), and whose later connections are accepted and never
// answered: a display that answered one client and then hung. It holds the number's lock file,
// as an X server does, so that no server started meanwhile takes it.
class RelayXDisplay {
 public:
  explicit RelayXDisplay(const std::string& target) {
    const std::string path = "/tmp/.X11-unix/X" + target.substr(target.find(':') + 1);
    for (int number = 500; number < 1000 && listener_ < 0; ++number) {
      const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
      const int lockFd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
      if (lockFd < 0) continue;
      ::close(lockFd);
      const std::string socketPath = "/tmp/.X11-unix/X" + std::to_string(number);
      const int fd = unixSocket(socketPath);
      if (fd >= 0 && ::listen(fd, 64) == 0) {
        listener_ = fd;
        lock_ = lock;
        socket_ = socketPath;
        display_ = ":" + std::to_string(number);
      } else {
        if (fd >= 0) ::close(fd);
        ::unlink(lock.c_str());
      }
    }
    relay_ = std::make_unique<ServingThread>();
    if (listener_ < 0 || !relay_->start([this, path](int stopFd) { serve(path, stopFd); })) {
      display_.clear();
    }
  }
  ~RelayXDisplay() {
    relay_.reset();  // stopped and joined before the socket it serves closes
    if (listener_ >= 0) ::close(listener_);
    if (!socket_.empty()) ::unlink(socket_.c_str());
    if (!lock_.empty()) ::unlink(lock_.c_str());
  }
  RelayXDisplay(const RelayXDisplay&) = delete;
  RelayXDisplay& operator=(const RelayXDisplay&) = delete;

  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }
  int connections() const { return connections_; }

 private:
  void serve(const std::string& path, int stopFd) {
    int client = -1;
    int server = -1;
    std::vector<int> silent;
    for (;;) {
      std::vector<pollfd> fds = {{stopFd, POLLIN, 0}, {listener_, POLLIN, 0}};
      if (client >= 0) {
        fds.push_back({client, POLLIN, 0});
        fds.push_back({server, POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[0].revents != 0) break;
      if ((fds[1].revents & POLLIN) != 0) {
        const int accepted = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted >= 0 && ++connections_ == 1) {
          client = accepted;
          server = unixSocket(path, ::connect);
        } else if (accepted >= 0) {
          silent.push_back(accepted);
        }
      }
      for (std::size_t i = 2; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        if (!forward(fds[i].fd, fds[i].fd == client ? server : client)) {
          ::close(client);
          ::close(server);
          client = server = -1;
          break;
        }
      }
    }
    for (const int fd : silent) ::close(fd);
    if (client >= 0) ::close(client);
    if (server >= 0) ::close(server);
  }

  // Passes on what `from` has sent, with the descriptors it passed (the shared memory the X
  // client and server share); false when either end is gone.
  static bool forward(int from, int to) {
    char buffer[65536];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 16)];
    iovec part{buffer, sizeof buffer};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(from, &message, MSG_CMSG_CLOEXEC);
    if (n <= 0) return false;
    part.iov_len = static_cast<std::size_t>(n);
    if (message.msg_controllen == 0) message.msg_control = nullptr;
    const bool sent = ::sendmsg(to, &message, MSG_NOSIGNAL) == n;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_type != SCM_RIGHTS) continue;
      const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t k = 0; k < count; ++k) {
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(header) + k * sizeof(int), sizeof fd);
        ::close(fd);
      }
    }
    return sent;
  }

  int listener_ = -1;
  std::string display_, lock_, socket_;
  std::atomic<int> connections_{0};
  std::unique_ptr<ServingThread> relay_;
};

// What happens to the top-level windows of the X server at `display` from construction on: each
// window created, by its id, and each one mapped, with its title (WM_NAME) as it was mapped.
class XWindowLog {
 public:
  struct Window {
    std::uint32_t id;
    bool mapped = false;
    std::string title;  // when mapped
  };

  explicit XWindowLog(const std::string& display) {
    connection_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection_) != 0) return;
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    clientMask_ = setup->resource_id_mask;
    const xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
    const std::uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_void_cookie_t selected =
        xcb_change_window_attributes_checked(connection_, root, XCB_CW_EVENT_MASK, &events);
    if (xcb_generic_error_t* error = xcb_request_check(connection_, selected)) {
      std::free(error);
      return;
    }
    ok_ = true;
    stopWindow_ = xcb_generate_id(connection_);
    reader_ = std::thread([this] { read(); });
  }
  ~XWindowLog() {
    stop();
    if (connection_ != nullptr) xcb_disconnect(connection_);
  }
  XWindowLog(const XWindowLog&) = delete;
  XWindowLog& operator=(const XWindowLog&) = delete;

  bool ok() const { return ok_; }

  // Stops logging (a round trip first, so that everything the server did before is in) and
  // returns the windows in the order they were created.
  std::vector<Window> windows() {
    stop();
    return windows_;
  }

  // The part of a window's id that names the client that made it.
  std::uint32_t clientOf(std::uint32_t id) const { return id & ~clientMask_; }

 private:
  void read() {
    while (xcb_generic_event_t* event = xcb_wait_for_event(connection_)) {
      const std::uint8_t type = event->response_type & 0x7f;
      std::lock_guard<std::mutex> lock(mutex_);
      if (type == XCB_CREATE_NOTIFY) {
        windows_.push_back(
            {reinterpret_cast<xcb_create_notify_event_t*>(event)->window, false, {}});
      } else if (type == XCB_MAP_NOTIFY) {
        const std::uint32_t id = reinterpret_cast<xcb_map_notify_event_t*>(event)->window;
        for (Window& window : windows_) {
          if (window.id == id) {
            window.mapped = true;
            window.title = title(id);
          }
        }
      } else if (type == XCB_CLIENT_MESSAGE &&
                 reinterpret_cast<xcb_client_message_event_t*>(event)->window == stopWindow_) {
        std::free(event);
        break;  // the stop() message; a toolkit sends others to the root
      }
      std::free(event);
    }
  }

  std::string title(std::uint32_t id) {
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(connection_, 0, id, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection_, cookie, nullptr);
    if (reply == nullptr) return "(gone)";
    std::string text(static_cast<const char*>(xcb_get_property_value(reply)),
                     static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
    return text;
  }

  void stop() {
    if (!reader_.joinable()) return;
    // A message to a window of our own, which the server sends back once it has sent every
    // earlier event.
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    const xcb_window_t own = stopWindow_;
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, own, root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = own;
    message.type = XCB_ATOM_WM_NAME;
    xcb_send_event(connection_, 0, own, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection_);
    reader_.join();
    // Our own window's creation is the last one logged.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!windows_.empty() && windows_.back().id == own) windows_.pop_back();
  }

  xcb_connection_t* connection_ = nullptr;
  std::uint32_t clientMask_ = 0;
  xcb_window_t stopWindow_ = 0;  // made only to carry stop()'s message
  bool ok_ = false;
  std::thread reader_;
  std::mutex mutex_;
  std::vector<Window> windows_;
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
