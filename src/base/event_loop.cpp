/*
 * Runs PollLoop, which keeps sockets and repeating timers in maps and makes one poll() per round.
 * RunOnce sets the poll timeout from the nearest timer, dispatches socket events, then fires the
 * timers that are due. RunUntil repeats rounds until a condition holds or time runs out. Handlers
 * may change watches or timers during dispatch, so each entry is looked up again before use.
 */
#include "base/event_loop.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <poll.h>
#include <vector>

namespace hx {

int64_t MonotonicMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // The monotonic clock never steps back, so timer deadlines are unaffected by changes to the wall
  // clock.
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void PollLoop::WatchFd(int fd, unsigned events, std::function<void(unsigned)> handler) {
  watches_[fd] = Watch{events, std::move(handler)};
}

void PollLoop::UnwatchFd(int fd) { watches_.erase(fd); }

int PollLoop::StartTimer(int periodMs, std::function<void()> handler) {
  int id = nextTimer_++;
  timers_[id] = Timer{periodMs, MonotonicMs() + periodMs, std::move(handler)};
  return id;
}

void PollLoop::StopTimer(int id) { timers_.erase(id); }

void PollLoop::RunOnce(int maxWaitMs) {
  const int64_t now = MonotonicMs();
  int64_t wait = maxWaitMs;
  // The wait lasts no longer than until the earliest timer; an overdue timer makes the wait 0.
  for (const auto& [id, t] : timers_) wait = std::min<int64_t>(wait, std::max<int64_t>(0, t.dueMs - now));
  std::vector<pollfd> fds;
  for (const auto& [fd, w] : watches_) {
    short ev = 0;
    if (w.events & kReadable) ev |= POLLIN;
    if (w.events & kWritable) ev |= POLLOUT;
    fds.push_back(pollfd{fd, ev, 0});
  }
  // With no watches, poll just sleeps. When poll is interrupted or fails, no socket handler runs,
  // but due timers still fire below.
  int n = ::poll(fds.data(), fds.size(), static_cast<int>(wait));
  if (n > 0) {
    for (const pollfd& p : fds) {
      if (!p.revents) continue;
      auto it = watches_.find(p.fd);
      if (it == watches_.end()) continue;  // unwatched by an earlier handler
      unsigned ev = 0;
      // A hang-up counts as readable, so the handler's read sees the end of the stream.
      if (p.revents & (POLLIN | POLLHUP)) ev |= kReadable;
      if (p.revents & POLLOUT) ev |= kWritable;
      if (p.revents & (POLLERR | POLLNVAL)) ev |= kError;
      auto handler = it->second.handler;  // the handler may unwatch itself
      handler(ev);
    }
  }
  const int64_t after = MonotonicMs();
  std::vector<int> due;
  for (const auto& [id, t] : timers_)
    if (t.dueMs <= after) due.push_back(id);
  for (int id : due) {
    auto it = timers_.find(id);
    if (it == timers_.end()) continue;
    it->second.dueMs += it->second.periodMs;
    // The deadline advances one period. If the loop fell more than a period behind, it restarts
    // from now instead of firing in a burst: with period 100, due 1000 and after 1350, the next
    // deadline 1100 is already past, so it becomes 1450.
    if (it->second.dueMs < after) it->second.dueMs = after + it->second.periodMs;
    // The handler is copied because it may stop its own timer, which destroys the stored function.
    auto handler = it->second.handler;
    handler();
  }
}

bool PollLoop::RunUntil(const std::function<bool()>& done, int64_t timeoutMs) {
  const int64_t end = MonotonicMs() + timeoutMs;
  while (!done()) {
    const int64_t left = end - MonotonicMs();
    if (left <= 0) return false;
    // Rounds last at most 50 ms, so done is checked regularly even when no events arrive.
    RunOnce(static_cast<int>(std::min<int64_t>(left, 50)));
  }
  return true;
}

}  // namespace hx
