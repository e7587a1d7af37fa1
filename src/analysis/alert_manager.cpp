/*
 * Runs the alert system. A Listener on the market-data hub passes each quote message to OnQuote,
 * which copies the quote, and the bars its formula conditions need, into one pending entry per
 * instrument. A worker thread started by Start takes one entry at a time, checks every condition
 * that watches that instrument, and appends records. pendingMutex_ guards the pending map, while
 * dataMutex_ guards the conditions, records and counters that the checks use; callbacks run on the
 * worker after the data lock is released.
 */
#include "analysis/alert_manager.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "analysis/alert_editor.h"
#include "formula/formula_store.h"
#include "marketdata/instrument_store.h"
#include "marketdata/realtime.h"

namespace hx {
namespace {

// Parameters at or below this count as unused, so a 0 in the editor turns its test off.
constexpr float kParamInUse = 0.0001f;
// A formula output counts as true at the last bar only when it is above this.
constexpr float kFormulaTrue = 0.1f;

bool HasValue(float v) { return v > kNoValue; }

// Tests 1..6 of a quote condition; each only when its parameter is in use.
// A field without a value never satisfies its test.
bool QuoteTestsHold(const CAlertCondition& c, const QuoteSnapshot& q) {
  auto p = [&](int i) { return c.params[static_cast<size_t>(i - 1)]; };
  // Test i runs only when i is within paramCount and its parameter is in use; a condition with
  // paramCount 4 never runs tests 5 and 6.
  auto used = [&](int i) { return i <= c.paramCount && p(i) > kParamInUse; };
  const float last = q[kFieldLast], pct = q[kFieldChangePct], vol = q[kFieldVolume];
  const float inc = q[kFieldLastVolume], oi = q[kFieldOiChange];
  if (used(1) && last >= p(1)) return true;
  if (used(2) && last <= p(2)) return true;
  if (used(3) && HasValue(pct) && pct >= p(3)) return true;
  // Test 4 compares the size of a fall: with pct -3.5 and parameter 3, 3.5 >= 3 holds.
  if (used(4) && HasValue(pct) && -pct >= p(4)) return true;
  // Test 5 is skipped while the cumulative volume still equals the one recorded at the condition's
  // last trigger, so one increment fires once.
  if (used(5) && HasValue(inc) && inc >= p(5) && !(c.haveLastTrigger && vol == c.lastTriggerVolume)) return true;
  // Test 6 uses the absolute change, so a fall in open interest by the parameter fires as well.
  if (used(6) && HasValue(oi) && std::fabs(oi) >= p(6)) return true;
  return false;
}

}  // namespace

// Subscribes to the watched instruments while the system runs.
class CAlert::Listener : public DataObserver {
 public:
  Listener(MarketDataHub& hub, CAlert& alert) : DataObserver(hub), alert_(alert) {}
  void OnData(const void* subject, uint32_t type) override {
    if (type == kMsgQuotes || type == kMsgQuoteUpdate)
      alert_.OnQuote(*static_cast<InstrumentInfo*>(const_cast<void*>(subject)), type);
  }
  // The subscription is renewed like every view's.
  void OnReconnect() override {
    // Quotes are requested again only when this observer still watches something; an empty request
    // is never sent.
    if (!watched().empty()) hub().RequestData(watched(), kMsgQuotes);
  }

 private:
  CAlert& alert_;
};

CAlert::CAlert() = default;

CAlert::~CAlert() { Stop(); }

void CAlert::SetModel(InstrumentStore* store, PeriodSettings settings) {
  store_ = store;
  periodSettings_ = settings;
}

bool CAlert::Start(MarketDataHub& hub) {
  if (running_ || worker_.joinable()) return false;
  std::vector<InstrumentInfo*> watched;
  {
    auto lock = Lock();
    // The watched set is collected under the data lock, without duplicates and without null
    // instruments; the hub is told about it after the lock is released.
    for (const auto& c : conditions_)
      for (const CAlertStk& s : c->instruments)
        if (s.instrument && std::find(watched.begin(), watched.end(), s.instrument) == watched.end())
          watched.push_back(s.instrument);
  }
  listener_ = std::make_unique<Listener>(hub, *this);
  for (InstrumentInfo* inst : watched) hub.Watch(*listener_, *inst);
  if (!watched.empty()) hub.RequestData(watched, kMsgQuotes);
  // Both flags are set before the thread is created, because WorkerLoop leaves at once when it
  // finds running_ false.
  stopRequested_ = false;
  running_ = true;
  worker_ = std::thread([this] { WorkerLoop(); });
  return true;
}

void CAlert::Stop() {
  running_ = false;
  stopRequested_ = true;
  listener_.reset();  // leaves the hub: the subscription is withdrawn
  // The loops check the flag between entries, so the worker ends within the
  // check it is making; ending it from outside could leave a lock held.
  if (worker_.joinable()) worker_.join();
  stopRequested_ = false;
  // Entries left from this run are dropped, so a later Start begins with an empty pending set.
  std::lock_guard<std::mutex> lock(pendingMutex_);
  pending_.clear();
}

void CAlert::WorkerLoop() {
  while (running_) {
    // When the pending set is empty, the worker sleeps 10 ms before trying again.
    if (!ProcessOne()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // onStopped runs on the worker before the thread ends, so it runs before Stop's join returns.
  if (onStopped) onStopped();
}

void CAlert::OnQuote(InstrumentInfo& inst, uint32_t messageType) {
  if (!running_ || (messageType != kMsgQuotes && messageType != kMsgQuoteUpdate)) return;
  Enqueue(inst);
}

void CAlert::Enqueue(InstrumentInfo& inst) {
  AlertQuote q;
  q.instrument = &inst;
  q.quoteTime = inst.quoteTime;
  q.quote = inst.quote;
  // Periods are gathered under the data lock, one for each distinct period of the formula
  // conditions that watch this instrument; quote conditions need no bars.
  std::vector<int32_t> periods;
  {
    auto lock = Lock();
    for (const auto& c : conditions_) {
      if (c->type == kAlertQuote || !c->formula) continue;
      for (const CAlertStk& s : c->instruments)
        if (s.instrument == &inst && std::find(periods.begin(), periods.end(), c->period) == periods.end())
          periods.push_back(c->period);
    }
  }
  // Bars are loaded outside the data lock. A set bar source takes precedence over the store; with
  // neither, a null series is kept, which FormulaMet treats as not met.
  for (int32_t period : periods) {
    std::shared_ptr<const KLineSeries> bars;
    if (barSource_)
      bars = barSource_(inst, period, kAlertBarCount);
    else if (store_)
      bars = LoadPeriodSeries(*store_, inst, period, kAlertBarCount, periodSettings_);
    q.bars.emplace_back(period, std::move(bars));
  }
  std::lock_guard<std::mutex> lock(pendingMutex_);
  // There is one entry per instrument: a newer quote replaces an unprocessed older one, so only
  // the latest snapshot is checked.
  pending_[&inst] = std::move(q);
}

size_t CAlert::PendingCount() const {
  std::lock_guard<std::mutex> lock(pendingMutex_);
  return pending_.size();
}

bool CAlert::ProcessOne() {
  AlertQuote q;
  {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    if (pending_.empty()) return false;
    // Takes whichever entry the map yields first; the order across instruments is not fixed.
    auto it = pending_.begin();
    q = std::move(it->second);
    pending_.erase(it);
  }
  std::vector<Fired> fired;
  {
    auto lock = Lock();
    ++checks_;
    Check(q, fired);
  }
  // Callbacks run after the data lock is released, in the order the records were made.
  for (const Fired& f : fired) {
    if (onRecord) onRecord(f.popup, f.record);
    if (f.beep && beep) beep();
  }
  return true;
}

void CAlert::Check(const AlertQuote& q, std::vector<Fired>& fired) {
  for (const auto& cp : conditions_) {
    CAlertCondition& c = *cp;
    for (CAlertStk& s : c.instruments) {
      // The flag is checked before each watched entry, so Stop waits for at most one Met call.
      if (stopRequested_) return;
      if (s.triggered && !(c.flags & kAlertKeepWatching)) continue;
      if (s.instrument != q.instrument) continue;
      float price = 0;
      if (!Met(c, q, price)) continue;
      CAlertRecord r;
      r.dirCode = s.dirCode;
      r.code = s.code;
      r.instrument = q.instrument;
      r.conditionName = c.name;
      r.time = q.quoteTime;
      r.price = price;
      records_.records.push_back(r);
      ++recordsAdded_;
      ++c.triggerCount;
      s.triggered = 1;
      // The record is first copied into records_, then moved into fired for the callbacks.
      fired.push_back({(c.flags & kAlertPopup) != 0, (c.flags & kAlertBeep) != 0, std::move(r)});
    }
  }
}

bool CAlert::Met(CAlertCondition& c, const AlertQuote& q, float& price) {
  if (c.type != kAlertQuote) return FormulaMet(c, q, price);
  price = q.quote[kFieldLast];
  // A zero or negative last price rejects the quote, and the negated test also rejects NaN.
  if (!(price > 0)) return false;
  const float volume = q.quote[kFieldVolume];
  // A quote with the same time and volume as the last trigger is treated as a repeat and does not
  // fire.
  if (c.haveLastTrigger && q.quoteTime == c.lastTriggerTime && volume == c.lastTriggerVolume) return false;
  if (!QuoteTestsHold(c, q.quote)) return false;
  // The last-trigger state changes only on a hit; test 5 reads the volume stored here.
  c.haveLastTrigger = true;
  c.lastTriggerTime = q.quoteTime;
  c.lastTriggerVolume = volume;
  return true;
}

bool CAlert::FormulaMet(const CAlertCondition& c, const AlertQuote& q, float& price) {
  if (!c.formula || (c.type != kAlertExploration && c.type != kAlertTradeSystem)) return false;
  const KLineSeries* bars = nullptr;
  // Picks the series loaded for the condition's period; no series, or an empty one, means not met.
  for (const auto& [period, series] : q.bars)
    if (period == c.period) bars = series.get();
  if (!bars || bars->count <= 0) return false;
  const int32_t last = bars->count - 1;
  // The reported price is the close of the newest bar, and it is set even when the evaluation then
  // fails.
  price = bars->bars[static_cast<size_t>(last)].close;
  evaluator_.SetInstrument(q.instrument);
  evaluator_.SetData(bars->bars.data(), bars->count, c.period);
  evaluator_.SetFormula(c.formula);
  evaluator_.SetParameterValues(std::clamp(c.paramCount, 0, kMaxAlertParams), c.params.data());
  if (evaluator_.Evaluate() != kRunOk) return false;
  const std::vector<FormulaLine>& out = evaluator_.Outputs();
  auto trueAtLast = [&](const FormulaLine& line) {
    return line.values.HasValue(last) && line.values.At(last) > kFormulaTrue;
  };
  // An exploration looks only at its first output line; a trade system fires when any output line
  // is true at the last bar.
  if (c.type == kAlertExploration) return !out.empty() && trueAtLast(out.front());
  return std::any_of(out.begin(), out.end(), trueAtLast);
}

void CAlert::AddCondition(std::unique_ptr<CAlertCondition> c) {
  auto lock = Lock();
  conditions_.push_back(std::move(c));
}

bool CAlert::UpdateCondition(size_t index, const CAlertCondition& edited) {
  auto lock = Lock();
  if (index >= conditions_.size()) return false;
  ApplyEditedCondition(*conditions_[index], edited);
  return true;
}

bool CAlert::RemoveCondition(size_t index) {
  auto lock = Lock();
  if (index >= conditions_.size()) return false;
  conditions_.erase(conditions_.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

void CAlert::RemoveRecords(std::vector<size_t> indices) {
  // Sorting, removing duplicates and then erasing from the highest index keeps the lower indices
  // valid: {3,1,3} becomes {1,3}, and 3 is erased before 1.
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  auto lock = Lock();
  auto& r = records_.records;
  for (auto it = indices.rbegin(); it != indices.rend(); ++it)
    if (*it < r.size()) r.erase(r.begin() + static_cast<std::ptrdiff_t>(*it));
}

void CAlert::ClearRecords() {
  auto lock = Lock();
  records_.records.clear();
}

void CAlert::ResolveFormulas(const FormulaStore& formulas) {
  auto lock = Lock();
  for (auto& c : conditions_) c->formula = ResolveAlertFormula(formulas, *c);
}

void CAlert::ResolveInstruments(const InstrumentStore& store) {
  auto lock = Lock();
  for (auto& c : conditions_)
    for (CAlertStk& s : c->instruments) ResolveAlertInstrument(store, s);
  for (CAlertRecord& r : records_.records) ResolveAlertInstrument(store, r);
}

void CAlert::Serialize(ArchiveReader& ar) {
  if (ar.I32() != kAlertVersion) ar.Fail();
  // The smallest condition: version, two empty texts, eight int32.
  constexpr size_t kMinConditionBytes = 4 + 1 + 1 + 4 * 8;
  const int32_t n = ar.I32();
  // Each condition takes at least 38 bytes, so with 380 bytes left a count above 10 fails the
  // reader before anything is allocated.
  if (!ar.ok() || n < 0 || static_cast<size_t>(n) > ar.remaining() / kMinConditionBytes) {
    ar.Fail();
    return;
  }
  std::vector<std::unique_ptr<CAlertCondition>> conditions;
  for (int32_t i = 0; i < n && ar.ok(); ++i) {
    auto c = std::make_unique<CAlertCondition>();
    c->Serialize(ar);
    conditions.push_back(std::move(c));
  }
  CAlertRecordArray records;
  if (ar.ok()) records.Serialize(ar);
  if (!ar.ok()) return;
  auto lock = Lock();
  conditions_ = std::move(conditions);
  records_ = std::move(records);
}

bool CAlert::Serialize(ArchiveWriter& ar) const {
  auto lock = Lock();
  // The count is written as int32, so a larger list fails before anything is written.
  if (conditions_.size() > static_cast<size_t>(INT32_MAX)) return false;
  ar.I32(kAlertVersion);
  ar.I32(static_cast<int32_t>(conditions_.size()));
  for (const auto& c : conditions_)
    if (!c->Serialize(ar)) return false;
  return records_.Serialize(ar);
}

}  // namespace hx
