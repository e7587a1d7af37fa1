#pragma once
// A terminal over a temporary root with six instruments (沪铜 and 沪铝 with
// four day bars each, 沪镍, 沪锡 and 沪铅 with a long history, 沪锌 with
// none) and trade
// systems added one by one, for the search dialog's tests.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/gbk.h"
#include "base/local_time.h"
#include "formula/formula_compiler.h"
#include "marketdata/series_file.h"
#include "qt_app.h"
#include "support/temp_dir.h"
#include "ui/terminal.h"
#include "ui/trade/search_dialog.h"

namespace hx::test {

struct SearchOhlc {
  float open, high, low, close;
};

inline SearchOhlc SearchFlat(float p) { return {p, p, p, p}; }

class SearchFixture : public testing::Test {
 protected:
  SearchFixture() : terminal(root.path(), root.path(), root / "settings.dat", root / "credentials") {
    TestApp();
    terminal.app.InitPathsAndSettings();
    // No fees, so that the figures are the plain returns.
    terminal.app.settings.option[1] = 0;
    terminal.app.settings.option[2] = 0;
    InstrumentStore& store = *terminal.app.store;
    store.AddMarketsFromServer({{Utf8ToGbk("上海期货"), "SHFE", 0, 0, 0, 0}});
    store.AddInstrumentsFromServer(1, {{1, "cu2409", Utf8ToGbk("沪铜"), 0, 0, 100, 100, 0},
                                       {2, "al2409", Utf8ToGbk("沪铝"), 0, 0, 100, 100, 0},
                                       {3, "zn2409", Utf8ToGbk("沪锌"), 0, 0, 100, 100, 0},
                                       {4, "ni2409", Utf8ToGbk("沪镍"), 0, 0, 100, 100, 0},
                                       {5, "sn2409", Utf8ToGbk("沪锡"), 0, 0, 100, 100, 0},
                                       {6, "pb2409", Utf8ToGbk("沪铅"), 0, 0, 100, 100, 0}});
    cu = store.FindByCode("cu2409");
    al = store.FindByCode("al2409");
    zn = store.FindByCode("zn2409");
    ni = store.FindByCode("ni2409");
    sn = store.FindByCode("sn2409");
    pb = store.FindByCode("pb2409");
    std::tm tm{};
    tm.tm_year = 124;
    tm.tm_mon = 0;
    tm.tm_mday = 2;
    day0 = MakeLocal(tm);
    // 沪铜 buys at 90 and sells at 100 (+10 % of the sell price) when it
    // trades; 沪铝 buys at 105 and sells at 100 (-5 %).
    WriteDays(cu, {SearchFlat(80), {80, 90, 80, 90}, {101, 101, 100, 100}, SearchFlat(100)});
    WriteDays(al, {SearchFlat(100), {100, 105, 100, 105}, {101, 101, 100, 100}, SearchFlat(100)});
    std::vector<SearchOhlc> many;
    for (int i = 0; i < 3000; ++i)
      many.push_back(i % 2 ? SearchOhlc{100, 103, 99, 102} : SearchOhlc{102, 103, 99, 100});
    for (InstrumentInfo* inst : {ni, sn, pb}) WriteDays(inst, many);
    terminal.CreateSession();
  }

  void WriteDays(const InstrumentInfo* inst, const std::vector<SearchOhlc>& bars) {
    ASSERT_NE(inst, nullptr);
    KLineSeries day(kPeriodDay, 0);
    for (size_t i = 0; i < bars.size(); ++i) {
      KLineRecord r;
      r.time = static_cast<int32_t>(day0 + 86400LL * static_cast<int64_t>(i));
      r.open = bars[i].open;
      r.high = bars[i].high;
      r.low = bars[i].low;
      r.close = bars[i].close;
      r.volume = 100;
      day.Append(r);
    }
    const std::string path = SeriesPath(*terminal.app.store, *inst, kPeriodDay);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(SaveSeries(path, day));
  }

  // A trade system filling at the signal bar's close; params are (name,
  // default, min, max, step).
  struct Param {
    std::string name;
    FormulaParam range;
  };
  void AddSystem(const std::string& name, const std::string& description, const std::string& source,
                 const std::vector<Param>& params = {}) {
    auto f = std::make_unique<CTradeSystem>();
    f->name = name;
    f->description = Utf8ToGbk(description);
    f->source = source;
    f->paramCount = static_cast<int32_t>(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
      f->paramNames[i] = params[i].name;
      f->params[i] = params[i].range;
    }
    f->entryPriceKind = {4, 4, 4, 4};
    ASSERT_EQ(CompileFormula(*f, FormulaLookup{}).code, 0) << source;
    ASSERT_NE(terminal.app.formulas.Insert(std::move(f), kFormulaTradeSystem, true), nullptr);
  }
  // N = 1 trades, N = 2 does not.
  void AddSmallSystem() { AddSystem("TSA", "小网格", "ENTERLONG:C>O AND N<2; EXITLONG:C<O;", {{"N", {1, 1, 2, 1}}}); }

  SearchStart Range(bool global = false, InstrumentInfo* inst = nullptr) const {
    SearchStart s;
    s.global = global;
    s.instrument = inst;
    s.haveRange = true;
    s.from = day0;
    s.to = day0 + 3 * 86400LL;
    return s;
  }

  // Processes events until `done` holds; false when it never did.
  static bool WaitFor(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
      if (clock.elapsed() > 120000) return false;
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
  }

  TempDir root;
  Terminal terminal;
  InstrumentInfo *cu = nullptr, *al = nullptr, *zn = nullptr, *ni = nullptr, *sn = nullptr, *pb = nullptr;
  int64_t day0 = 0;
};

}  // namespace hx::test
