#pragma once
// The network layer's event loop on Qt's own: sockets through
// QSocketNotifier, timers through QTimer, all on the UI thread.
#include <QObject>
#include <functional>
#include <map>
#include <memory>

#include "base/event_loop.h"

class QSocketNotifier;
class QTimer;

namespace hx {

class QtEventLoop : public EventLoop {
 public:
  QtEventLoop();
  ~QtEventLoop() override;
  void WatchFd(int fd, unsigned events, std::function<void(unsigned)> handler) override;
  void UnwatchFd(int fd) override;
  int StartTimer(int periodMs, std::function<void()> handler) override;
  void StopTimer(int id) override;

 private:
  struct Watch {
    std::unique_ptr<QSocketNotifier> read, write;
    std::shared_ptr<std::function<void(unsigned)>> handler;
  };
  std::map<int, Watch> watches_;
  std::map<int, std::unique_ptr<QTimer>> timers_;
  int nextTimer_ = 1;
};

}  // namespace hx
