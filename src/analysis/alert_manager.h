#pragma once
// The alert system: the conditions, the records, the pending set fed by the
// quote listener and the worker thread that checks it.
//
// Threads. Everything here is called on the user-interface thread (the one
// that merges quotes), except the callbacks, which run on the worker.
// - Quote values: the listener copies the instrument's quote (and, for
//   formula conditions, its recent bars) into the pending entry under the
//   pending-set lock, so the worker never reads the live model, which the
//   merge updates without locks.
// - Conditions and records are shared with the worker under one lock: hold
//   Lock() while reading conditions()/records() or changing them while the
//   system runs (the editing helpers below take it themselves). After the
//   formula store changed, call ResolveFormulas again.
// - Callbacks are called without the lock held and must not wait for the
//   user-interface thread (post to it instead): Stop() waits for the worker.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analysis/alert.h"
#include "formula/formula_evaluator.h"
#include "marketdata/instrument.h"
#include "marketdata/kline.h"
#include "marketdata/period_series.h"

namespace hx {

class MarketDataHub;
class InstrumentStore;

constexpr int32_t kAlertBarCount = 500;

// What the worker checks for one instrument: the values it had when the
// quote arrived.
struct AlertQuote {
  InstrumentInfo* instrument = nullptr;
  int32_t quoteTime = 0;
  QuoteSnapshot quote;
  // The last bars of each period a formula condition watching it uses.
  std::vector<std::pair<int32_t, std::shared_ptr<const KLineSeries>>> bars;
};

class CAlert : public CBaseObject {
 public:
  // Worker thread: a record was added (with the condition's pop-up flag).
  using RecordCallback = std::function<void(bool popup, const CAlertRecord& record)>;
  // The last `count` bars of `period`; called on the user-interface thread.
  using BarSource = std::function<std::shared_ptr<const KLineSeries>(InstrumentInfo& inst, int32_t period, int32_t count)>;

  CAlert();
  ~CAlert() override;  // stops a running system
  CAlert(const CAlert&) = delete;
  CAlert& operator=(const CAlert&) = delete;

  // Callbacks; set them before Start.
  RecordCallback onRecord;
  std::function<void()> onStopped;  // worker: the loop has ended
  std::function<void()> beep;       // worker: a condition with flag 2 fired

  // Bars for formula conditions: LoadPeriodSeries on `store` by default.
  void SetModel(InstrumentStore* store, PeriodSettings settings = {});
  void SetBarSource(BarSource source) { barSource_ = std::move(source); }
  // The environment of the worker's own evaluator (references, libraries).
  void SetFormulaEnvironment(const FormulaEnvironment* env) { evaluator_.SetEnvironment(env); }

  // Start subscribes to the quotes of every watched instrument (request
  // 0x3000) and starts the worker; false when already running. Stop clears
  // the running flag, withdraws the subscription and waits for the worker,
  // which ends within the check it is making (a bounded wait: checks stop
  // between entries); no callback runs after it returns. The hub must
  // outlive a running system. Watched lists edited while running are
  // checked at once; the subscription follows them at the next Start.
  bool Start(MarketDataHub& hub);
  void Stop();
  bool Running() const { return running_; }

  // The quote listener: for 0x3000 and 0x8010 while running, the instrument
  // becomes pending (once; a later quote replaces the copy).
  void OnQuote(InstrumentInfo& inst, uint32_t messageType);
  // Makes the instrument pending whatever the state (the listener's work).
  void Enqueue(InstrumentInfo& inst);
  size_t PendingCount() const;
  // Checks one pending instrument; false when none was pending.
  bool ProcessOne();

  // The shared data. Hold Lock() around these while the worker may run.
  std::unique_lock<std::mutex> Lock() const { return std::unique_lock<std::mutex>(dataMutex_); }
  const std::vector<std::unique_ptr<CAlertCondition>>& conditions() const { return conditions_; }
  std::vector<std::unique_ptr<CAlertCondition>>& conditions() { return conditions_; }
  const std::vector<CAlertRecord>& records() const { return records_.records; }
  std::vector<CAlertRecord>& records() { return records_.records; }
  uint64_t checks() const { return checks_; }
  uint64_t recordsAdded() const { return recordsAdded_; }

  // Editing helpers (each takes the lock).
  void AddCondition(std::unique_ptr<CAlertCondition> c);
  // The editor's OK on an existing condition (ApplyEditedCondition).
  bool UpdateCondition(size_t index, const CAlertCondition& edited);
  bool RemoveCondition(size_t index);
  // Indices in any order; out-of-range ones are ignored.
  void RemoveRecords(std::vector<size_t> indices);
  void ClearRecords();
  // Finds formulas by name and instruments by market and code again.
  void ResolveFormulas(const FormulaStore& formulas);
  void ResolveInstruments(const InstrumentStore& store);

  // Stored form: 256; int32 count and that many CAlertCondition; the
  // CAlertRecordArray. Reading replaces conditions and records only when
  // the whole form reads.
  const char* ClassName() const override { return "CAlert"; }
  void Serialize(ArchiveReader& ar) override;
  bool Serialize(ArchiveWriter& ar) const override;

 private:
  class Listener;
  struct Fired {
    bool popup = false, beep = false;
    CAlertRecord record;
  };
  void WorkerLoop();
  void Check(const AlertQuote& q, std::vector<Fired>& fired);
  bool Met(CAlertCondition& c, const AlertQuote& q, float& price);
  bool FormulaMet(const CAlertCondition& c, const AlertQuote& q, float& price);

  mutable std::mutex dataMutex_;
  std::vector<std::unique_ptr<CAlertCondition>> conditions_;
  CAlertRecordArray records_;
  uint64_t checks_ = 0, recordsAdded_ = 0;

  mutable std::mutex pendingMutex_;
  std::unordered_map<InstrumentInfo*, AlertQuote> pending_;

  std::atomic<bool> running_{false};
  std::atomic<bool> stopRequested_{false};
  std::thread worker_;
  std::unique_ptr<Listener> listener_;
  InstrumentStore* store_ = nullptr;
  PeriodSettings periodSettings_;
  BarSource barSource_;
  FormulaEvaluator evaluator_;  // the worker's own runtime
};

}  // namespace hx
