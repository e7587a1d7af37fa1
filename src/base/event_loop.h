#pragma once
// What the network layer needs from the host's event loop: watch a socket,
// run a timer. The GUI implements it on its own loop; the CLI, the tests and
// the tools use PollLoop.
#include <cstdint>
#include <functional>
#include <map>

namespace hx {

class EventLoop {
 public:
  enum Events : unsigned { kReadable = 1, kWritable = 2, kError = 4 };
  virtual ~EventLoop() = default;
  // Calls `handler` with the events that occurred; replaces an earlier watch of fd.
  virtual void WatchFd(int fd, unsigned events, std::function<void(unsigned)> handler) = 0;
  virtual void UnwatchFd(int fd) = 0;
  // A repeating timer; returns its id (never 0).
  virtual int StartTimer(int periodMs, std::function<void()> handler) = 0;
  virtual void StopTimer(int id) = 0;
};

class PollLoop : public EventLoop {
 public:
  void WatchFd(int fd, unsigned events, std::function<void(unsigned)> handler) override;
  void UnwatchFd(int fd) override;
  int StartTimer(int periodMs, std::function<void()> handler) override;
  void StopTimer(int id) override;

  // Runs one round: waits at most `maxWaitMs` for sockets or the next timer.
  void RunOnce(int maxWaitMs);
  // Runs until `done` returns true or `timeoutMs` passed; false on time-out.
  bool RunUntil(const std::function<bool()>& done, int64_t timeoutMs);

 private:
  struct Watch {
    unsigned events;
    std::function<void(unsigned)> handler;
  };
  struct Timer {
    int periodMs;
    int64_t dueMs;
    std::function<void()> handler;
  };
  std::map<int, Watch> watches_;
  std::map<int, Timer> timers_;
  int nextTimer_ = 1;
};

int64_t MonotonicMs();

}  // namespace hx
