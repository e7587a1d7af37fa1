// Checking pending instruments against the alert conditions.
#include "analysis/alert_manager.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "analysis/bars.h"
#include "base/app_paths.h"
#include "formula/formula_compiler.h"
#include "marketdata/instrument_store.h"
#include "marketdata/realtime.h"

namespace hx {
namespace {

// The field order is the order the tests' brace lists fill: last, time, volume, change %, volume
// increment, open-interest change.
struct Quote {
  float last = 0;
  int32_t time = 0;
  float volume = 0;
  float changePct = 0;
  float increment = 0;
  float oiChange = 0;
};

class AlertChecks : public ::testing::Test {
 protected:
  AlertChecks() {
    inst.SetCode("cu2501");
    other.SetCode("al2501");
  }

  // A quote condition on `inst` with parameters 1..6.
  CAlertCondition& QuoteCondition(std::array<float, 6> p, int32_t flags = 6) {
    // Each condition gets a distinct name "Q0", "Q1", … from how many there already are. The
    // returned reference stays valid because the object is heap-owned and only the pointer moves
    // into `alert`.
    auto c = std::make_unique<CAlertCondition>();
    c->name = "Q" + std::to_string(alert.conditions().size());
    c->flags = flags;
    for (size_t i = 0; i < 6; ++i) c->params[i] = p[i];
    CAlertStk s;
    s.code = "cu2501";
    s.instrument = &inst;
    c->instruments.push_back(s);
    CAlertCondition& ref = *c;
    alert.AddCondition(std::move(c));
    return ref;
  }

  // The quote arrives for `i` and is checked.
  void Arrive(const Quote& q, InstrumentInfo* i = nullptr) {
    InstrumentInfo& x = i ? *i : inst;
    x.quote[kFieldLast] = q.last;
    x.quoteTime = q.time;
    x.quote[kFieldVolume] = q.volume;
    x.quote[kFieldChangePct] = q.changePct;
    x.quote[kFieldLastVolume] = q.increment;
    x.quote[kFieldOiChange] = q.oiChange;
    alert.Enqueue(x);
    // Each arrival must leave exactly one pending entry: the first ProcessOne handles it and the
    // second finds the queue empty.
    EXPECT_TRUE(alert.ProcessOne());
    EXPECT_FALSE(alert.ProcessOne());
  }

  InstrumentInfo inst, other;
  CAlert alert;
};

TEST_F(AlertChecks, PriceReachingP1RaisesOneAlertAndNoRepeatWithoutKeepWatching) {
  CAlertCondition& c = QuoteCondition({2500, 0, 0, 0, 0, 0});
  std::vector<std::pair<bool, CAlertRecord>> seen;
  alert.onRecord = [&](bool popup, const CAlertRecord& r) { seen.emplace_back(popup, r); };
  Arrive({2499, 100, 10});
  EXPECT_TRUE(alert.records().empty());
  // P1 is reached at 2500, not before, so 2499 raised nothing and 2500 raises the first record.
  Arrive({2500, 101, 11});
  ASSERT_EQ(alert.records().size(), 1u);
  EXPECT_FLOAT_EQ(alert.records()[0].price, 2500);
  EXPECT_EQ(alert.records()[0].time, 101);
  EXPECT_EQ(alert.records()[0].conditionName, c.name);
  EXPECT_EQ(alert.records()[0].instrument, &inst);
  EXPECT_EQ(c.triggerCount, 1);
  EXPECT_EQ(c.instruments[0].triggered, 1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].first);  // flags 6 include the pop-up
  // Without kAlertKeepWatching a triggered instrument raises no further records. The quotes are
  // still counted as checks, giving 4.
  Arrive({2510, 102, 12});
  Arrive({2520, 103, 13});
  EXPECT_EQ(alert.records().size(), 1u);
  EXPECT_EQ(alert.checks(), 4u);
}

TEST_F(AlertChecks, KeepWatchingIgnoresARepeatedQuoteButNotANewOne) {
  CAlertCondition& c = QuoteCondition({2500, 0, 0, 0, 0, 0}, 6 | kAlertKeepWatching);
  Arrive({2500, 100, 10});
  // The same time and volume a second time count as a repeat and are skipped even while keep
  // watching.
  Arrive({2500, 100, 10});
  EXPECT_EQ(alert.records().size(), 1u);
  Arrive({2501, 101, 12});
  EXPECT_EQ(alert.records().size(), 2u);
  EXPECT_EQ(c.triggerCount, 2);
}

TEST_F(AlertChecks, QuoteTestsTable) {
  const struct {
    const char* what;
    std::array<float, 6> p;
    Quote q;
    bool fires;
  } cases[] = {
      {"last 0 with P2 set", {0, 100, 0, 0, 0, 0}, {0, 1, 1}, false},
      {"last below 0 with P2 set", {0, 100, 0, 0, 0, 0}, {-5, 1, 1}, false},
      {"P2 at the bound", {0, 100, 0, 0, 0, 0}, {100, 1, 1}, true},
      {"P2 above", {0, 100, 0, 0, 0, 0}, {100.5f, 1, 1}, false},
      {"P3 at +3", {0, 0, 3, 0, 0, 0}, {10, 1, 1, 3}, true},
      {"P3 below", {0, 0, 3, 0, 0, 0}, {10, 1, 1, 2.9f}, false},
      {"P4 at -3", {0, 0, 0, 3, 0, 0}, {10, 1, 1, -3}, true},
      {"P4 beyond -3", {0, 0, 0, 3, 0, 0}, {10, 1, 1, -4}, true},
      {"P4 at -2.9", {0, 0, 0, 3, 0, 0}, {10, 1, 1, -2.9f}, false},
      {"P4 with no change value", {0, 0, 0, 3, 0, 0}, {10, 1, 1, -1.0e8f}, false},
      {"P5 increment", {0, 0, 0, 0, 50, 0}, {10, 1, 100, 0, 50}, true},
      {"P5 short", {0, 0, 0, 0, 50, 0}, {10, 1, 100, 0, 49}, false},
      {"P6 falling interest", {0, 0, 0, 0, 0, 20}, {10, 1, 100, 0, 0, -20}, true},
      {"P6 small change", {0, 0, 0, 0, 0, 20}, {10, 1, 100, 0, 0, 19}, false},
      {"parameters at 0.0001 are off", {0.0001f, 0.0001f, 0.0001f, 0.0001f, 0.0001f, 0.0001f}, {10, 1, 1, 5, 5, 5}, false},
      {"any test is enough", {5000, 0, 0, 0, 0, 1}, {10, 1, 1, 0, 0, 2}, true},
  };
  // Each case uses a fresh CAlert so records of earlier cases cannot count. The shared `inst` is
  // overwritten in full each time.
  for (const auto& t : cases) {
    CAlert fresh;
    auto c = std::make_unique<CAlertCondition>();
    for (size_t i = 0; i < 6; ++i) c->params[i] = t.p[i];
    CAlertStk s;
    s.instrument = &inst;
    c->instruments.push_back(s);
    fresh.AddCondition(std::move(c));
    inst.quote[kFieldLast] = t.q.last;
    inst.quoteTime = t.q.time;
    inst.quote[kFieldVolume] = t.q.volume;
    inst.quote[kFieldChangePct] = t.q.changePct;
    inst.quote[kFieldLastVolume] = t.q.increment;
    inst.quote[kFieldOiChange] = t.q.oiChange;
    fresh.Enqueue(inst);
    fresh.ProcessOne();
    EXPECT_EQ(fresh.records().size(), t.fires ? 1u : 0u) << t.what;
  }
}

TEST_F(AlertChecks, VolumeIncrementCountsOnlyForANewVolume) {
  QuoteCondition({0, 0, 0, 0, 50, 0}, 6 | kAlertKeepWatching);
  Arrive({10, 100, 500, 0, 60});
  ASSERT_EQ(alert.records().size(), 1u);
  // The volume increment counts only when total volume grew. A later quote time with an unchanged
  // volume of 500 raises nothing.
  Arrive({10, 101, 500, 0, 60});  // a later time, the same volume
  EXPECT_EQ(alert.records().size(), 1u);
  Arrive({10, 102, 560, 0, 60});
  EXPECT_EQ(alert.records().size(), 2u);
}

TEST_F(AlertChecks, OnlyTheQuotedInstrumentIsCheckedAndRepeatsCollapse) {
  QuoteCondition({2500, 0, 0, 0, 0, 0});
  other.quote[kFieldLast] = 3000;
  // A quote for an instrument no condition watches is still processed but raises nothing.
  Arrive({0, 1, 1}, &other);
  EXPECT_TRUE(alert.records().empty());
  inst.quote[kFieldLast] = 2400;
  alert.Enqueue(inst);
  inst.quote[kFieldLast] = 2600;  // a second update before the worker came
  inst.quoteTime = 7;
  // A second enqueue of the same instrument before processing replaces the first. One entry stays
  // pending and it carries the later price 2600.
  alert.Enqueue(inst);
  EXPECT_EQ(alert.PendingCount(), 1u);
  EXPECT_TRUE(alert.ProcessOne());
  ASSERT_EQ(alert.records().size(), 1u);
  EXPECT_FLOAT_EQ(alert.records()[0].price, 2600);
}

TEST_F(AlertChecks, TheCheckReadsTheQuoteAsItWasWhenItArrived) {
  QuoteCondition({2500, 0, 0, 0, 0, 0});
  inst.quote[kFieldLast] = 2600;
  inst.quoteTime = 5;
  alert.Enqueue(inst);
  // Enqueue took a copy of the quote, so clearing the live price afterwards does not change the
  // check.
  inst.quote[kFieldLast] = 0;  // the model moves on before the check
  ASSERT_TRUE(alert.ProcessOne());
  ASSERT_EQ(alert.records().size(), 1u);
  EXPECT_FLOAT_EQ(alert.records()[0].price, 2600);
}

TEST_F(AlertChecks, BeepFollowsFlag2) {
  QuoteCondition({100, 0, 0, 0, 0, 0}, kAlertPopup);
  QuoteCondition({100, 0, 0, 0, 0, 0}, kAlertBeep);
  int beeps = 0;
  std::vector<bool> popups;
  alert.beep = [&] { ++beeps; };
  alert.onRecord = [&](bool popup, const CAlertRecord&) { popups.push_back(popup); };
  Arrive({100, 1, 1});
  EXPECT_EQ(beeps, 1);
  // Records come in the order the conditions were added: only the popup condition reports true,
  // and only the beep condition rings.
  EXPECT_EQ(popups, (std::vector<bool>{true, false}));
}

std::unique_ptr<CFormula> Compiled(std::unique_ptr<CFormula> f, const std::string& text) {
  f->name = "T";
  f->source = text;
  f->paramCount = 1;
  f->paramNames[0] = "N";
  f->params[0] = {10, 0, 1000, 1};
  // Compiles against an empty lookup. A code of 0 means the formula compiled.
  const CompileResult r = CompileFormula(*f, FormulaLookup{});
  EXPECT_EQ(r.code, 0) << text;
  return f;
}

TEST_F(AlertChecks, FormulaConditionsTestTheLastBar) {
  using test_bars::Days;
  using test_bars::Flat;
  // Closes 10 11 12: the last is above N=11.5 but not above N=12.
  std::shared_ptr<const KLineSeries> bars = Days({Flat(10), Flat(11), Flat(12)});
  int asked = 0;
  // The fixture's source must be asked for the watched instrument with period 10 and 500 bars. It
  // runs only in the last part of the test, which the count of 1 confirms.
  alert.SetBarSource([&](InstrumentInfo& i, int32_t period, int32_t count) -> std::shared_ptr<const KLineSeries> {
    ++asked;
    EXPECT_EQ(&i, &inst);
    EXPECT_EQ(period, 10);
    EXPECT_EQ(count, 500);
    return bars;
  });
  auto exploration = Compiled(std::make_unique<CExploration>(), "C>N;");
  auto system = Compiled(std::make_unique<CTradeSystem>(), "ENTERLONG:C<N; EXITLONG:C>N;");
  const struct {
    const char* what;
    int32_t type;
    const CFormula* formula;
    float n;
    bool fires;
  } cases[] = {
      {"exploration true", kAlertExploration, exploration.get(), 11.5f, true},
      {"exploration false", kAlertExploration, exploration.get(), 12, false},
      {"system, second line", kAlertTradeSystem, system.get(), 11.5f, true},
      {"system, first line", kAlertTradeSystem, system.get(), 12.5f, true},
      {"system, no line", kAlertTradeSystem, system.get(), 12, false},
      {"formula not found", kAlertExploration, nullptr, 11.5f, false},
  };
  for (const auto& t : cases) {
    CAlert fresh;
    fresh.SetBarSource([&](InstrumentInfo&, int32_t, int32_t) { return bars; });
    auto c = std::make_unique<CAlertCondition>();
    c->type = t.type;
    c->formula = t.formula;
    c->params[0] = t.n;
    CAlertStk s;
    s.instrument = &inst;
    c->instruments.push_back(s);
    fresh.AddCondition(std::move(c));
    inst.quote[kFieldLast] = 99;  // not the alert price of a formula
    fresh.Enqueue(inst);
    fresh.ProcessOne();
    ASSERT_EQ(fresh.records().size(), t.fires ? 1u : 0u) << t.what;
    if (t.fires) {
      // A formula record takes the last bar's close (12), not the quote's last price (99).
      EXPECT_FLOAT_EQ(fresh.records()[0].price, 12) << t.what;
    }
  }
  // With no bars the condition is not met.
  auto c = std::make_unique<CAlertCondition>();
  c->type = kAlertExploration;
  c->formula = exploration.get();
  CAlertStk s;
  s.instrument = &inst;
  c->instruments.push_back(s);
  alert.AddCondition(std::move(c));
  // The lambda captures `bars` by reference, so it now hands out an empty daily series and the
  // condition cannot hold.
  bars = std::make_shared<KLineSeries>(kPeriodDay, 0);
  alert.Enqueue(inst);
  alert.ProcessOne();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(alert.records().empty());
}

// The worker on its thread: quotes from the hub become records; stop ends it
// and says so.
TEST(AlertWorker, RunsOnHubQuotesAndStops) {
  InstrumentStore store(AppPaths{});
  MarketDataHub hub(store);
  InstrumentInfo inst;
  inst.key = 0x01000001;
  CAlert alert;
  auto c = std::make_unique<CAlertCondition>();
  c->params[0] = 100;
  CAlertStk s;
  s.instrument = &inst;
  c->instruments.push_back(s);
  alert.AddCondition(std::move(c));
  std::mutex m;
  std::condition_variable cv;
  int records = 0;
  bool stopped = false;
  alert.onRecord = [&](bool, const CAlertRecord&) {
    std::lock_guard<std::mutex> l(m);
    ++records;
    cv.notify_all();
  };
  alert.onStopped = [&] {
    std::lock_guard<std::mutex> l(m);
    stopped = true;
  };
  // Before Start the alert is not subscribed, so a notification queues nothing.
  hub.NotifyWatchers(inst, kMsgQuoteUpdate);  // not running: ignored
  EXPECT_EQ(alert.PendingCount(), 0u);
  ASSERT_TRUE(alert.Start(hub));
  // A second Start while running is refused. The first one subscribed the instrument with the hub.
  EXPECT_FALSE(alert.Start(hub));
  EXPECT_TRUE(alert.Running());
  ASSERT_NE(hub.EntryOf(inst.key), nullptr);
  inst.quote[kFieldLast] = 120;
  inst.quoteTime = 1;
  // Only quote updates reach the queue. This tick message must not add a record.
  hub.NotifyWatchers(inst, kMsgTicks);  // not a quote event
  hub.NotifyWatchers(inst, kMsgQuoteUpdate);
  {
    std::unique_lock<std::mutex> l(m);
    // A guard against a hang, not a time limit on the check.
    cv.wait_for(l, std::chrono::seconds(60), [&] { return records > 0; });
    EXPECT_EQ(records, 1);
  }
  // Stop withdraws the hub subscription and calls onStopped, so later notifications queue nothing.
  alert.Stop();
  EXPECT_FALSE(alert.Running());
  EXPECT_TRUE(stopped);
  EXPECT_EQ(hub.EntryOf(inst.key), nullptr);  // the subscription is withdrawn
  hub.NotifyWatchers(inst, kMsgQuoteUpdate);
  EXPECT_EQ(alert.PendingCount(), 0u);
  // The records are read under the alert's lock.
  auto lock = alert.Lock();
  EXPECT_EQ(alert.records().size(), 1u);
}

}  // namespace
}  // namespace hx
