#pragma once
// Loopback peers for the socket tests: a listener on a free port, a port that
// refuses, and reads on the far end that keep the client's loop turning while
// they wait, so one thread plays both sides without races.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <linux/sockios.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "base/event_loop.h"

namespace hx::test {

// Generous bound for anything that waits on loopback.
constexpr int64_t kLoopbackBoundMs = 10000;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      Reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

inline int BoundPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

inline Fd BoundSocket() {
  Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  ::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  return s;
}

class Listener {
 public:
  Listener() : fd_(BoundSocket()) {
    ::listen(fd_.get(), 16);
    port_ = BoundPort(fd_.get());
  }
  int port() const { return port_; }

  bool HasPending() const {
    pollfd p{fd_.get(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  }
  // The next connection, turning the client's loop while it comes.
  Fd Accept(PollLoop& loop) const {
    const int64_t end = MonotonicMs() + kLoopbackBoundMs;
    while (MonotonicMs() < end) {
      if (HasPending()) return Fd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      loop.RunOnce(5);
    }
    return Fd();
  }
  // Turns the loop a few rounds and tells whether a connection came.
  bool ConnectionArrives(PollLoop& loop) const {
    for (int i = 0; i < 20 && !HasPending(); ++i) loop.RunOnce(5);
    return HasPending();
  }

 private:
  Fd fd_;
  int port_ = 0;
};

// Bound but never listening: a connect to it is refused, and no one else
// can take the port meanwhile.
class RefusingPort {
 public:
  RefusingPort() : fd_(BoundSocket()), port_(BoundPort(fd_.get())) {}
  int port() const { return port_; }

 private:
  Fd fd_;
  int port_;
};

inline void WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Reads what is there, at most `max` bytes, without waiting; false once the
// peer has closed.
inline bool ReadAvailable(int fd, std::string& out, size_t max = SIZE_MAX) {
  char buf[65536];
  while (max > 0) {
    ssize_t n = ::recv(fd, buf, std::min(sizeof buf, max), MSG_DONTWAIT);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      max -= static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return false;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  }
  return true;
}

// Exactly `n` bytes unless the peer closes or the bound passes first.
inline std::string ReadN(PollLoop& loop, int fd, size_t n) {
  std::string out;
  const int64_t end = MonotonicMs() + kLoopbackBoundMs;
  while (out.size() < n && MonotonicMs() < end) {
    if (!ReadAvailable(fd, out, n - out.size())) break;
    if (out.size() < n) loop.RunOnce(5);
  }
  return out;
}

// Whether the client closed its end (anything still arriving is dropped).
inline bool PeerClosed(PollLoop& loop, int fd) {
  std::string ignored;
  const int64_t end = MonotonicMs() + kLoopbackBoundMs;
  while (MonotonicMs() < end) {
    if (!ReadAvailable(fd, ignored)) return true;
    loop.RunOnce(5);
  }
  return false;
}

// Waits until everything written on `fd` was taken in by the other side.
inline bool Delivered(int fd) {
  const int64_t end = MonotonicMs() + kLoopbackBoundMs;
  while (MonotonicMs() < end) {
    int unsent = -1;
    if (::ioctl(fd, SIOCOUTQ, &unsent) != 0) return false;
    if (unsent == 0) return true;
    ::poll(nullptr, 0, 1);
  }
  return false;
}

}  // namespace hx::test
