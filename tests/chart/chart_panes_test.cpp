/*
 * Tests how ChartPanes turns a semicolon-separated formula list and a pane count into one formula
 * per pane, then how those panes feed a ChartView. Names are matched without regard to case, and
 * an unknown name takes the default of its position. A missing default is reported once through
 * the message callback and cuts the panes back to those before it. The painting tests follow one
 * call order: Build, EvaluateAll, construct the view from the returned state, SetSeries, Layout,
 * AttachTo, Paint. The rest check axis ranges and ticks, last-bar re-evaluation, pattern
 * recolouring of the main-pane bars, and the settings round trip.
 */
#include "chart/chart_panes.h"

#include <gtest/gtest.h>

#include "chart_fixtures.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "formula/formula_compiler.h"
#include "formula/formula_store.h"
// The shipped sources' reader and compiler; no other test of this executable
// compiles them in.
#include "../../tools/formulas/formula_sources.cpp"

namespace hx {
namespace {

using Op = RecordingCanvas::Op;

// The shipped indicators, compiled from their sources in-process.
const FormulaStore& Shipped() {
  // A function-local static builds the store once per test executable. A read or compile failure
  // only adds a non-fatal failure and still returns the store, so the tests that use it fail
  // instead of crashing.
  static const std::unique_ptr<FormulaStore> store = [] {
    auto s = std::make_unique<FormulaStore>();
    std::vector<SourceFormula> sources;
    SourceError error;
    // The sources are found from this file's own path, two directories up, so the result does not
    // depend on the working directory.
    const std::string dir =
        (std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "tools" / "formulas").string();
    if (!ReadFormulaSources(dir, sources, error) || !CompileIntoStore(sources, *s, error))
      ADD_FAILURE() << FormatSourceError(error);
    return s;
  }();
  return *store;
}

// The shipped store with some names missing.
PaneFormulaLookup Without(std::set<std::string> hidden) {
  // The set is captured by value so the lookup can outlive its argument. A hidden name gives
  // nullptr for every kind, which imitates a lost shipped formula.
  return [hidden](const std::string& name, int kind) -> const CFormula* {
    return hidden.count(name) ? nullptr : Shipped().Find(name, kind);
  };
}

struct Message {
  std::string caption, text;
};

// Built lives on the heap because the message callback keeps a reference to its messages vector.
// Returning the unique_ptr leaves that vector where it is.
struct Built {
  ChartPanes panes;
  ChartViewState state;
  std::vector<Message> messages;
};

// Only the list and count are set on a default state. The state kept is the one ChartPanes::Build
// returns, so tests can check the corrected list and count.
std::unique_ptr<Built> Build(const std::string& list, int count, const PaneFormulaLookup& lookup = LookupIn(Shipped())) {
  auto b = std::make_unique<Built>();
  ChartViewState s;
  s.formulaList = list;
  s.paneCount = count;
  b->state = b->panes.Build(s, lookup, [&m = b->messages](const std::string& c, const std::string& t) {
    m.push_back({c, t});
  });
  return b;
}

// A pane without a formula of its own, such as a main pane showing K, gives an empty name.
std::vector<std::string> OwnNames(const ChartPanes& panes) {
  std::vector<std::string> names;
  for (int i = 0; i < panes.paneCount(); ++i) {
    const CFormula* f = panes.OwnFormula(i);
    names.push_back(f ? f->name : "");
  }
  return names;
}

// Day bars whose closes swing, so that MACD has both signs.
KLineSeries Swing(int count) {
  // The close is 100 + 8·sin(i/7) + 0.05·i, which has a period of about 44 bars, so 120 bars swing
  // nearly three times. For example, bar 0 has close 100, open 99.5, high 101.5 and low 98. The
  // open is always half a point below the close, so every bar rises. Volume cycles through nine
  // steps from 1000 to 1080.
  KLineSeries s(kPeriodDay, count);
  for (int i = 0; i < count; ++i) {
    KLineRecord r;
    r.time = test::DayNoon(i);
    const float c = 100.0f + 8.0f * static_cast<float>(std::sin(i / 7.0)) + 0.05f * static_cast<float>(i);
    r.open = c - 0.5f;
    r.close = c;
    r.high = c + 1.5f;
    r.low = c - 2.0f;
    r.volume = 1000.0f + 10.0f * static_cast<float>(i % 9);
    s.Append(r);
  }
  return s;
}

TEST(ChartPanesTest, DefaultListGivesTheSixStandardPanes) {
  // The default list with six panes must resolve to exactly its own names, report nothing and keep
  // the count.
  auto b = Build(kDefaultFormulaList, 6);
  EXPECT_EQ(OwnNames(b->panes), (std::vector<std::string>{"MA", "VOL", "MACD", "KDJ", "RSI", "ARBR"}));
  EXPECT_TRUE(b->messages.empty());
  EXPECT_EQ(b->state.paneCount, 6);
}

TEST(ChartPanesTest, UnknownNameTakesTheDefaultOfItsPosition) {
  // Position 1 falls back to VOL and position 3 to KDJ. The lowercase name resolves to RSI, and
  // the returned list is rewritten with the resolved names.
  auto b = Build("MA;NOSUCH;rsi;NOSUCH;", 4);
  EXPECT_EQ(OwnNames(b->panes), (std::vector<std::string>{"MA", "VOL", "RSI", "KDJ"}));
  EXPECT_TRUE(b->messages.empty());
  EXPECT_EQ(b->state.formulaList, "MA;VOL;RSI;KDJ;");
}

TEST(ChartPanesTest, ListShorterThanThePanesFillsWithDefaults) {
  // With three panes and only one name, positions 1 and 2 take their defaults, VOL and MACD.
  auto b = Build("MA;", 3);
  EXPECT_EQ(OwnNames(b->panes), (std::vector<std::string>{"MA", "VOL", "MACD"}));
}

TEST(ChartPanesTest, MissingDefaultReportsAndCutsThePanes) {
  // Position 3 is unknown and its default KDJ is hidden, so only the three panes before it remain.
  // RSI after it is dropped from the list too.
  auto b = Build("MA;VOL;MACD;NOSUCH;RSI;", 5, Without({"KDJ"}));
  ASSERT_EQ(b->messages.size(), 1u);
  EXPECT_EQ(b->messages[0].caption, "程序错误");
  EXPECT_EQ(b->messages[0].text, "系统缺省公式丢失，请重新安装程序！");
  EXPECT_EQ(b->panes.paneCount(), 3);
  EXPECT_EQ(b->state.paneCount, 3);
  EXPECT_EQ(b->state.formulaList, "MA;VOL;MACD;");
}

TEST(ChartPanesTest, NameFoundNeedsNoDefault) {
  // KDJ's default is gone, but the list names a formula that exists.
  auto b = Build("MA;VOL;MACD;RSI;", 4, Without({"KDJ"}));
  EXPECT_TRUE(b->messages.empty());
  EXPECT_EQ(OwnNames(b->panes), (std::vector<std::string>{"MA", "VOL", "MACD", "RSI"}));
}

TEST(ChartPanesTest, KLeavesTheMainPaneWithoutFormula) {
  // K puts no formula in the main pane, so that pane has no content. The name is still kept in the
  // returned list.
  auto b = Build("K;VOL;MACD;", 3);
  EXPECT_EQ(b->panes.OwnFormula(0), nullptr);
  EXPECT_EQ(b->panes.pane(0).content().size(), 0u);
  EXPECT_EQ(OwnNames(b->panes), (std::vector<std::string>{"", "VOL", "MACD"}));
  EXPECT_EQ(b->state.formulaList, "K;VOL;MACD;");
}

// The members are initialised before the constructor body runs, so the 120 swing bars already
// exist when it evaluates them. The canvas both measures the layout metrics and records the
// painting.
struct Painted {
  RegistrySettings settings;
  std::unique_ptr<Built> built;
  std::unique_ptr<ChartView> view;
  RecordingCanvas canvas;
  KLineSeries series = Swing(120);

  Painted() {
    built = Build("MA;VOL;MACD;", 3);
    built->panes.EvaluateAll(nullptr, series.bars.data(), series.count, kPeriodDay);
    view = std::make_unique<ChartView>(settings, built->state);
    view->SetSeries(series);
    view->Layout({0, 0, 800, 600}, ChartView::MeasureMetrics(canvas, settings));
    built->panes.AttachTo(*view);
    view->Paint(canvas);
  }
};

TEST(ChartPanesTest, MacdLinesArePaintedInsideItsPaneClip) {
  Painted t;
  // Pane 2 holds MACD. Its clip record is found by matching the plot rectangle's two corners.
  const Rect plot = t.view->paneLayouts()[2].plot;
  const auto& rec = t.canvas.records;
  auto clip = std::find_if(rec.begin(), rec.end(), [&](const RecordingCanvas::Record& r) {
    return r.op == Op::kClip && r.points[0].x == plot.left && r.points[0].y == plot.top &&
           r.points[1].x == plot.right && r.points[1].y == plot.bottom;
  });
  ASSERT_NE(clip, rec.end());
  // Only records between that clip and the next clip reset count as painted inside the pane.
  auto reset = std::find_if(clip, rec.end(), [](const RecordingCanvas::Record& r) { return r.op == Op::kResetClip; });

  const FormulaInstance& macd = t.built->panes.pane(2).content().at(0);
  int lines = 0;
  for (const LinePainter& p : macd.painters) {
    if (p.kind != PainterKind::kPolyline) continue;
    ++lines;
    // Each polyline painter is matched to the first polyline in the clip range whose pen has that
    // painter's colour.
    auto poly = std::find_if(clip, reset, [&](const RecordingCanvas::Record& r) {
      return r.op == Op::kPolyline && r.pen == p.colour;
    });
    ASSERT_NE(poly, reset) << p.name;
    // On the pane's value axis: its bottom pixel is the plot's bottom edge.
    const PaneLayout& layout = t.view->paneLayouts()[2];
    // Every vertex must lie within the plot horizontally (right edge excluded) and within the
    // value band vertically (both edges included).
    for (const Point& pt : poly->points) {
      EXPECT_TRUE(pt.x >= plot.left && pt.x < plot.right && pt.y >= layout.valueTop && pt.y <= layout.valueBottom)
          << p.name << " " << pt.x << "," << pt.y;
    }
  }
  EXPECT_EQ(lines, 2);  // DIF and DEA; MACD itself is a stick line
}

TEST(ChartPanesTest, MacdTitleIsInItsTitleStrip) {
  Painted t;
  const Rect title = t.view->paneLayouts()[2].title;
  const auto& rec = t.canvas.records;
  auto head = std::find_if(rec.begin(), rec.end(), [](const RecordingCanvas::Record& r) {
    // The title is the formula name followed by its parameters. Its first point must sit on the
    // title strip's top edge.
    return r.op == Op::kText && r.text == "MACD(12,26,9)";
  });
  ASSERT_NE(head, rec.end());
  EXPECT_EQ(head->points[0].y, title.top);
  EXPECT_GE(head->points[0].x, title.left);
  EXPECT_LT(head->points[0].x, title.right);
  // The values follow at the last visible bar.
  const FormulaInstance& macd = t.built->panes.pane(2).content().at(0);
  // Painter 0 is taken as DIF. The expected text is what ValueText gives for the last visible bar.
  const std::string dif = ValueText(macd.painters[0], t.view->visibleRange().lastVisible);
  ASSERT_FALSE(dif.empty());
  // The search starts at the title record, so the value must be drawn after the title and to the
  // right of it.
  auto value = std::find_if(head, rec.end(), [&](const RecordingCanvas::Record& r) {
    return r.op == Op::kText && r.text == dif;
  });
  ASSERT_NE(value, rec.end());
  EXPECT_EQ(value->points[0].y, title.top);
  EXPECT_GT(value->points[0].x, head->points[0].x);
}

TEST(ChartPanesTest, SubPaneAxisFollowsMacdRange) {
  Painted t;
  const VisibleRange& v = t.view->visibleRange();
  const FormulaInstance& macd = t.built->panes.pane(2).content().at(0);
  // Only visible bars count, and bars with no value, such as warm-up bars, are skipped.
  double lo = 1e30, hi = -1e30;
  for (const LinePainter& p : macd.painters) {
    for (int i = v.firstVisible; i <= v.lastVisible; ++i) {
      if (!p.values.HasValue(i)) continue;
      lo = std::min(lo, static_cast<double>(p.values.At(i)));
      hi = std::max(hi, static_cast<double>(p.values.At(i)));
    }
  }
  // The swing data must give MACD both signs. The axis must then run exactly from the lowest to
  // the highest visible value, with no padding.
  ASSERT_LT(lo, 0);
  ASSERT_GT(hi, 0);
  EXPECT_FLOAT_EQ(t.view->valueAxis(2).minimum(), static_cast<float>(lo));
  EXPECT_FLOAT_EQ(t.view->valueAxis(2).maximum(), static_cast<float>(hi));
}

TEST(ChartPanesTest, LastBarChangeGivesTheValuesOfAFreshEvaluation) {
  KLineSeries s = Swing(80);
  auto b = Build("MA;VOL;MACD;", 3);
  b->panes.EvaluateAll(nullptr, s.bars.data(), s.count, kPeriodDay);
  const float before = b->panes.pane(2).content().at(0).painters[0].values.At(s.count - 1);
  // Raising the high along with the close keeps the last bar's high at or above its close.
  s.Last().close += 5.0f;
  s.Last().high += 5.0f;
  b->panes.LastBarChanged(nullptr, s.bars.data(), s.count, kPeriodDay);

  auto fresh = Build("MA;VOL;MACD;", 3);
  fresh->panes.EvaluateAll(nullptr, s.bars.data(), s.count, kPeriodDay);
  // The incrementally updated panes must match a fresh evaluation exactly. This covers all three
  // panes, every painter's colour and every bar's presence and value.
  for (int pane = 0; pane < 3; ++pane) {
    const auto& got = b->panes.pane(pane).content().at(0).painters;
    const auto& want = fresh->panes.pane(pane).content().at(0).painters;
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].colour, want[k].colour);
      for (int i = 0; i < s.count; ++i) {
        ASSERT_EQ(got[k].values.HasValue(i), want[k].values.HasValue(i));
        if (got[k].values.HasValue(i)) {
          EXPECT_EQ(got[k].values.At(i), want[k].values.At(i));
        }
      }
    }
  }
  // DIF at the last bar must have changed, so the comparison above cannot pass with both sides
  // left stale.
  EXPECT_NE(b->panes.pane(2).content().at(0).painters[0].values.At(s.count - 1), before);
}

TEST(ChartPanesTest, ViewSettingsAreReadAndWrittenBack) {
  RegistrySettings settings;
  settings.numChart = 4;
  settings.lastIndi = "MA;VOL;KDJ;RSI;";
  settings.period = kPeriodWeek;
  ChartViewSettings read = LoadViewSettings(settings);
  EXPECT_EQ(read.state.paneCount, 4);
  EXPECT_EQ(read.state.formulaList, "MA;VOL;KDJ;RSI;");
  EXPECT_EQ(read.state.period, kPeriodWeek);
  // The split read back must equal one built directly from the same settings with four panes.
  EXPECT_EQ(read.split.fractions(), PaneSplit::FromSettings(settings, 4).fractions());

  // The view moved a border and changed its panes.
  const Rect area{0, 0, 100, 1000};
  // In an area 1000 high, the first border is moved to y 500. After storing and reloading, the
  // layout must match the moved split.
  ASSERT_TRUE(read.split.MoveBorder(0, 500, area));
  read.state.formulaList = "K;MACD;RSI;KDJ;";
  read.state.period = kPeriodMin5;
  StoreViewSettings(read.state, read.split, settings);
  ChartViewSettings again = LoadViewSettings(settings);
  EXPECT_EQ(again.state.formulaList, "K;MACD;RSI;KDJ;");
  EXPECT_EQ(again.state.period, kPeriodMin5);
  EXPECT_EQ(again.split.Layout(area), read.split.Layout(area));
}

TEST(ChartPanesTest, EmptyOrDamagedSettingsGiveTheDefaults) {
  RegistrySettings settings;  // "LastIndi" empty, as when "NumChart" was absent
  // Nine panes and period 99 are both out of range. The result falls back to the default list,
  // three panes and the day period.
  settings.numChart = 9;
  settings.period = 99;
  ChartViewSettings read = LoadViewSettings(settings);
  EXPECT_EQ(read.state.formulaList, kDefaultFormulaList);
  EXPECT_EQ(read.state.paneCount, 3);
  EXPECT_EQ(read.state.period, kPeriodDay);
}

}  // namespace
}  // namespace hx

namespace hx {
namespace {

// A formula with axis lines gives its pane those ticks, labelled as whole
// numbers; a pane without them keeps the chosen ticks.
TEST(ChartPanesAxisLines, KdjLinesBecomeThePaneTicks) {
  // The panes are built directly here, with a callback that ignores messages, and the returned
  // state is what the view gets.
  RegistrySettings settings;
  ChartPanes panes;
  ChartViewState s;
  s.formulaList = "MA;VOL;KDJ;";
  s.paneCount = 3;
  const ChartViewState built = panes.Build(s, LookupIn(Shipped()), [](const std::string&, const std::string&) {});
  KLineSeries series = Swing(120);
  panes.EvaluateAll(nullptr, series.bars.data(), series.count, kPeriodDay);
  ChartView view(settings, built);
  view.SetSeries(series);
  RecordingCanvas canvas;
  view.Layout({0, 0, 800, 600}, ChartView::MeasureMetrics(canvas, settings));
  panes.AttachTo(view);

  const ChartAxis& kdj = view.valueAxis(2);
  EXPECT_TRUE(kdj.givenTicks());
  // The ticks come from the formula's axis lines, ordered from the top down.
  EXPECT_EQ(kdj.ticks(), (std::vector<double>{80, 50, 20}));
  const ValueAxisLayout labels = kdj.LayOutValueLabels(view.paneLayouts()[2].valueAxis, 1);
  std::vector<std::string> texts;
  // Labels with empty text are skipped. Every remaining label must be one of the three values,
  // written without decimals.
  for (const ValueAxisLabel& l : labels.ticks)
    if (!l.text.empty()) texts.push_back(l.text);
  for (const std::string& t : texts) EXPECT_TRUE(t == "80" || t == "50" || t == "20") << t;
  EXPECT_FALSE(texts.empty());
  EXPECT_FALSE(view.valueAxis(1).givenTicks());  // VOL has no axis lines
}

}  // namespace
}  // namespace hx

namespace hx {
namespace {

// A K-line pattern with a parameter: the close above the close N bars back.
std::unique_ptr<CFormula> HigherClosePattern() {
  // The pattern is compiled with default options and must report code 0. A failure only marks the
  // test, because the function still returns the formula.
  std::unique_ptr<CFormula> f = CreateFormula(kFormulaCandlesForm);
  f->name = "HIGHER";
  f->source = "C>REF(C,N);";
  f->paramCount = 1;
  f->paramNames[0] = "N";
  f->params[0] = {1, 1, 10, 1};
  EXPECT_EQ(CompileFormula(*f, {}).code, 0);
  return f;
}

// Three distinct colours let a bar's pen show which setting painted it.
constexpr Colour kPatternUp = 0x00102030, kPatternDown = 0x00405060, kPatternOhlc = 0x00708090;

struct PatternChart {
  RegistrySettings settings;
  // The main pane is K, so without a pattern a bar's colour depends only on the colour settings.
  std::unique_ptr<Built> built = Build("K;VOL;", 2);
  std::unique_ptr<CFormula> pattern = HigherClosePattern();
  KLineSeries series = Swing(120);  // every bar rises from its open
  std::unique_ptr<ChartView> view;

  PatternChart() {
    // The colours go into the settings before the view is constructed from them.
    settings.SetColor(kColorUpBar, kPatternUp);
    settings.SetColor(kColorDownBar, kPatternDown);
    settings.SetColor(kColorOhlcBar, kPatternOhlc);
    built->panes.EvaluateAll(nullptr, series.bars.data(), series.count, kPeriodDay);
    view = std::make_unique<ChartView>(settings, built->state);
    view->SetSeries(series);
    RecordingCanvas probe;
    view->Layout({0, 0, 800, 600}, ChartView::MeasureMetrics(probe, settings));
    built->panes.AttachTo(*view);
  }

  // The pen of each visible bar's high-low line, as painted.
  std::map<int, Colour> BarPens(MainChartType type, std::vector<std::string>* texts = nullptr) {
    // The chart type is set and the view refreshed before each paint, so every call records a new
    // frame.
    view->SetMainChartType(type);
    view->Refresh();
    RecordingCanvas canvas;
    view->Paint(canvas);
    std::map<int, Colour> pens;
    const ChartAxis& value = view->valueAxis(0);
    for (int i = view->visibleRange().firstVisible; i <= view->visibleRange().lastVisible; ++i) {
      const KLineRecord& b = series.bars[static_cast<size_t>(i)];
      const int x = view->timeAxis().BarToX(i);
      // A bar's high-low line is identified by its exact two points at the bar's x. Bars whose
      // line is not found are left out of the map, so callers compare its size with the visible
      // count.
      const std::vector<Point> wick{{x, value.ValueToY(b.high)}, {x, value.ValueToY(b.low)}};
      for (const RecordingCanvas::Record& r : canvas.records)
        if (r.op == Op::kLine && r.points == wick) {
          pens[i] = r.pen;
          break;
        }
    }
    if (texts)
      for (const RecordingCanvas::Record& r : canvas.records)
        if (r.op == Op::kText) texts->push_back(r.text);
    return pens;
  }

  bool Holds(int i, int n) const {
    // This restates C>REF(C,N). A bar with fewer than N bars before it never holds, so Holds(0,1)
    // is false.
    return i >= n && series.bars[static_cast<size_t>(i)].close > series.bars[static_cast<size_t>(i - n)].close;
  }
};

TEST(ChartPanesPattern, BarsWhereThePatternHoldsTakeItsColour) {
  PatternChart t;
  const int visible = t.view->visibleRange().lastVisible - t.view->visibleRange().firstVisible + 1;
  std::map<int, Colour> pens = t.BarPens(MainChartType::kCandle);
  ASSERT_EQ(static_cast<int>(pens.size()), visible);
  // Every Swing bar closes above its open, so without a pattern each one is painted in the up
  // colour.
  for (const auto& [bar, pen] : pens) EXPECT_EQ(pen, kPatternUp) << bar;
  const float minimum = t.view->valueAxis(0).minimum(), maximum = t.view->valueAxis(0).maximum();

  // The axis range is recorded first, so the checks after the pattern is set can show it did not
  // move.
  ASSERT_TRUE(t.built->panes.SetPattern(t.pattern.get()));
  ASSERT_NE(t.built->panes.pattern(), nullptr);
  ASSERT_FALSE(t.built->panes.pattern()->painters.empty());
  const Colour red = t.built->panes.pattern()->painters[0].colour;
  EXPECT_EQ(red, 0x0000FFu);  // a pattern's lines are red unless they say otherwise
  std::vector<std::string> texts;
  pens = t.BarPens(MainChartType::kCandle, &texts);
  ASSERT_EQ(static_cast<int>(pens.size()), visible);
  int held = 0;
  for (const auto& [bar, pen] : pens) {
    // Pattern bars take the pattern's colour and the others keep the up colour. A count strictly
    // between 0 and the visible bars shows that both branches are reached.
    EXPECT_EQ(pen, t.Holds(bar, 1) ? red : kPatternUp) << bar;
    held += t.Holds(bar, 1);
  }
  EXPECT_GT(held, 0);
  EXPECT_LT(held, visible);
  // Its values of 0 and 1 are no prices: the price axis stays.
  EXPECT_EQ(t.view->valueAxis(0).minimum(), minimum);
  EXPECT_EQ(t.view->valueAxis(0).maximum(), maximum);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "HIGHER(1)"), texts.end());

  // Bars (美国线) keep their one colour where the pattern does not hold.
  pens = t.BarPens(MainChartType::kBar);
  for (const auto& [bar, pen] : pens) EXPECT_EQ(pen, t.Holds(bar, 1) ? red : kPatternOhlc) << bar;

  // New parameters: evaluated again at once.
  ASSERT_TRUE(t.built->panes.SetPatternParameters({3}));
  texts.clear();
  pens = t.BarPens(MainChartType::kCandle, &texts);
  for (const auto& [bar, pen] : pens) EXPECT_EQ(pen, t.Holds(bar, 3) ? red : kPatternUp) << bar;
  EXPECT_NE(std::find(texts.begin(), texts.end(), "HIGHER(3)"), texts.end());

  // A new series keeps the pattern and its values.
  t.series.Last().close = t.series.Last().high = 500;
  // The panes are evaluated before the view gets the new series, the same order as in the fixture.
  t.built->panes.EvaluateAll(nullptr, t.series.bars.data(), t.series.count, kPeriodDay);
  t.view->SetSeries(t.series);
  pens = t.BarPens(MainChartType::kCandle);
  EXPECT_EQ(pens[t.series.count - 1], red);

  // Cancelled: the candles return to their normal colours.
  ASSERT_TRUE(t.built->panes.ClearPattern());
  // A second clear returns false, because no pattern is left.
  EXPECT_FALSE(t.built->panes.ClearPattern());
  texts.clear();
  pens = t.BarPens(MainChartType::kCandle, &texts);
  for (const auto& [bar, pen] : pens) EXPECT_EQ(pen, kPatternUp) << bar;
  for (const std::string& text : texts) EXPECT_EQ(text.find("HIGHER"), std::string::npos) << text;
}

}  // namespace
}  // namespace hx
