#pragma once
// The terminal's one alert system: the core with its worker, the user's
// "Alerts.dat" it is read from and written to, and the worker's
// notifications carried over to the user-interface thread.
#include <QObject>
#include <functional>
#include <memory>
#include <string>

#include "analysis/alert_manager.h"

namespace hx {

class Application;
class MarketDataHub;
class StoreFormulaEnvironment;

class AlertSystem : public QObject {
  Q_OBJECT
 public:
  explicit AlertSystem(Application& app);
  ~AlertSystem() override;  // stops a running system before the core goes

  // Reads the file once (later calls do nothing) and finds the formulas and
  // instruments again. Returns the message for a damaged file, else empty.
  std::string Load();
  bool loaded() const { return loaded_; }
  // Writes the file now (the core takes its own lock); false when it could
  // not be written.
  bool Save();
  // Conditions or records changed: the file is written once the current
  // event is done, so a burst of changes writes it once.
  void Changed();
  std::string path() const;

  // The formulas are looked up again first: the store may have changed.
  bool Start(MarketDataHub& hub);
  void Stop();
  bool running() const { return alert_.Running(); }

  CAlert& core() { return alert_; }
  const CAlert& core() const { return alert_; }

  // Instead of the platform's beep (tests).
  std::function<void()> beepHook;

 signals:
  // On the user-interface thread, in the order the worker raised them.
  void recordAdded(bool popup, const hx::CAlertRecord& record);
  void runningChanged(bool running);

 private:
  void OnRecord(bool popup, const CAlertRecord& record);
  void Beep();

  Application& app_;
  std::unique_ptr<StoreFormulaEnvironment> environment_;
  CAlert alert_;
  bool loaded_ = false;
  bool saveQueued_ = false;
};

}  // namespace hx
