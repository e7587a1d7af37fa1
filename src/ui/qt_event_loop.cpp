/*
 * Maps EventLoop's file-descriptor watches and timers onto QSocketNotifier and QTimer objects held
 * in maps keyed by fd and by timer id. Removing a watch or timer disables and disconnects its Qt
 * object and defers its deletion, so a handler can remove its own watch or timer while it runs.
 */
#include "ui/qt_event_loop.h"

#include <QSocketNotifier>
#include <QTimer>

namespace hx {

QtEventLoop::QtEventLoop() = default;
QtEventLoop::~QtEventLoop() = default;

void QtEventLoop::WatchFd(int fd, unsigned events, std::function<void(unsigned)> handler) {
  // Watching an fd again replaces its earlier notifiers and handler.
  UnwatchFd(fd);
  Watch& w = watches_[fd];
  w.handler = std::make_shared<std::function<void(unsigned)>>(std::move(handler));
  // The handler may unwatch (and so destroy) the notifier that calls it: it
  // holds its own reference to the handler and the notifier is deleted later.
  auto call = [h = w.handler](unsigned ev) {
    // The local copy keeps the handler alive for the whole call even if the handler drops the
    // watch.
    auto keep = h;
    (*keep)(ev);
  };
  if (events & kReadable) {
    w.read = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(w.read.get(), &QSocketNotifier::activated, [call] { call(kReadable); });
  }
  if (events & kWritable) {
    w.write = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    QObject::connect(w.write.get(), &QSocketNotifier::activated, [call] { call(kWritable); });
  }
}

void QtEventLoop::UnwatchFd(int fd) {
  auto it = watches_.find(fd);
  if (it == watches_.end()) return;
  for (std::unique_ptr<QSocketNotifier>* n : {&it->second.read, &it->second.write}) {
    if (!*n) continue;
    (*n)->setEnabled(false);
    (*n)->disconnect();
    // Released from the map's ownership so erasing does not delete a notifier that may be emitting
    // right now.
    n->release()->deleteLater();
  }
  watches_.erase(it);
}

int QtEventLoop::StartTimer(int periodMs, std::function<void()> handler) {
  // Ids start at 1 and only count up, so a stopped timer's id is never handed out again.
  const int id = nextTimer_++;
  auto timer = std::make_unique<QTimer>();
  timer->setInterval(periodMs);
  auto h = std::make_shared<std::function<void()>>(std::move(handler));
  QObject::connect(timer.get(), &QTimer::timeout, [h] {
    auto keep = h;
    (*keep)();
  });
  timer->start();
  timers_[id] = std::move(timer);
  return id;
}

void QtEventLoop::StopTimer(int id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  it->second->stop();
  it->second->disconnect();
  it->second.release()->deleteLater();
  timers_.erase(it);
}

}  // namespace hx
