#include "ui/alert/alert_system.h"

#include <QApplication>
#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "analysis/alert_file.h"
#include "app/formula_environment.h"
#include "app/startup.h"
#include "marketdata/period_series.h"
#include "marketdata/realtime.h"

namespace hx {

AlertSystem::AlertSystem(Application& app) : app_(app) {
  std::string libraryDir = app_.paths.systemDir;
  if (!libraryDir.empty() && libraryDir.back() != '/') libraryDir += '/';
  const PeriodSettings periods = PeriodSettingsOf(app_.settings);
  // The worker reads no live model: no other instrument's bars from it.
  environment_ = std::make_unique<StoreFormulaEnvironment>(nullptr, &app_.formulas, libraryDir, periods);
  alert_.SetModel(app_.store.get(), periods);
  alert_.SetFormulaEnvironment(environment_.get());
  // Both run on the worker: they only post to this object's thread. A post
  // still queued when this object goes is dropped with it.
  alert_.onRecord = [this](bool popup, const CAlertRecord& record) {
    QMetaObject::invokeMethod(this, [this, popup, record] { OnRecord(popup, record); }, Qt::QueuedConnection);
  };
  alert_.beep = [this] { QMetaObject::invokeMethod(this, [this] { Beep(); }, Qt::QueuedConnection); };
  alert_.onStopped = [this] {
    QMetaObject::invokeMethod(this, [this] { emit runningChanged(alert_.Running()); }, Qt::QueuedConnection);
  };
}

AlertSystem::~AlertSystem() { alert_.Stop(); }

std::string AlertSystem::path() const { return app_.paths.userDir + kAlertFileName; }

std::string AlertSystem::Load() {
  if (loaded_) return {};
  loaded_ = true;
  const AlertFileLoad result = LoadAlertFile(path(), alert_);
  alert_.ResolveFormulas(app_.formulas);
  if (app_.store) alert_.ResolveInstruments(*app_.store);
  return result.message;
}

bool AlertSystem::Save() {
  saveQueued_ = false;
  if (SaveAlertFile(path(), alert_)) return true;
  std::fprintf(stderr, "halvorix: cannot write %s\n", path().c_str());
  return false;
}

void AlertSystem::Changed() {
  if (saveQueued_) return;
  saveQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    if (saveQueued_) Save();
  });
}

bool AlertSystem::Start(MarketDataHub& hub) {
  alert_.ResolveFormulas(app_.formulas);
  const bool started = alert_.Start(hub);
  // A formula condition runs on the bars of its period: the history they are
  // made from is asked for, as a chart does, once the instruments are watched.
  if (started) {
    std::map<uint16_t, std::vector<InstrumentInfo*>> history;
    {
      auto lock = alert_.Lock();
      for (const auto& c : alert_.conditions()) {
        const int source = c->type == kAlertQuote ? 0 : SourcePeriodOf(c->period);
        if (source == 0) continue;
        const uint16_t type =
            source == kPeriodMin1 ? kMsgHistoryMin1 : source == kPeriodMin5 ? kMsgHistoryMin5 : kMsgHistoryDay;
        std::vector<InstrumentInfo*>& list = history[type];
        for (const CAlertStk& s : c->instruments)
          if (s.instrument && std::find(list.begin(), list.end(), s.instrument) == list.end())
            list.push_back(s.instrument);
      }
    }
    for (const auto& [type, list] : history) hub.RequestData(list, type);
  }
  emit runningChanged(alert_.Running());
  return started;
}

void AlertSystem::Stop() {
  alert_.Stop();
  emit runningChanged(false);
}

void AlertSystem::OnRecord(bool popup, const CAlertRecord& record) {
  Changed();
  emit recordAdded(popup, record);
}

void AlertSystem::Beep() {
  if (beepHook)
    beepHook();
  else
    QApplication::beep();
}

}  // namespace hx
