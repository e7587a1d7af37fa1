// The chart window's condition marks: chosen through "公式系统指示(&I)" and the
// dialog "选择指标", marked on the bars where ConditionEvaluator finds the
// hits on the chart's own series, in the colour of their rating, again after
// a period change and new bars, and removed with "删除所有指示(&L)".
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QImage>
#include <QMenu>
#include <QPushButton>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "analysis/condition_evaluator.h"
#include "base/gbk.h"
#include "base/local_time.h"
#include "chart/chart_panes.h"
#include "chart/condition_marks.h"
#include "marketdata/series_file.h"
#include "qt_app.h"
#include "support/temp_dir.h"
#include "ui/chart_window.h"
#include "ui/select_condition_dialog.h"

namespace hx {
namespace {

// Builds 379 day bars for cu2409 that follow a sine wave with a 40-bar period, saves them, and
// opens real chart windows on that history. Each test sets a MACD DIF-crosses-above-DEA condition,
// either through the context menu and dialog hook or through ShowCondition. It then requires the
// window's ConditionMarks to hold exactly the hits a fresh ConditionEvaluator finds on the
// displayed series. The marks must survive a period change, appended bars and a pane rebuild, and
// go away on deletion. Fixed colours let pixel checks compare exact values.
constexpr uint32_t kBack = 0x00000000, kUp = 0x003C3CFF, kDown = 0x00FFFF00;

// Unpacks a value laid out as 0x00BBGGRR with the low byte as red, so kUp 0x003C3CFF gives red
// 0xFF, green 0x3C and blue 0x3C.
QRgb Rgb(uint32_t c) {
  return qRgb(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

// Searches depth first through submenus and returns the first action whose text matches exactly,
// "&" accelerator included, or nullptr when none does.
QAction* FindAction(QMenu* menu, const QString& text) {
  for (QAction* a : menu->actions()) {
    if (a->text() == text) return a;
    if (a->menu())
      if (QAction* inner = FindAction(a->menu(), text)) return inner;
  }
  return nullptr;
}

class ChartConditionTest : public testing::Test {
 protected:
  // Colours, period and pane count are written before CreateSession and before any window exists,
  // so every chart built later draws with them.
  ChartConditionTest() : terminal(root.path(), root.path(), root / "settings.dat", root / "credentials") {
    test::TestApp();
    terminal.app.InitPathsAndSettings();
    RegistrySettings& s = terminal.app.settings;
    s.SetColor(kColorChartBack, kBack);
    s.SetColor(kColorUpBar, kUp);
    s.SetColor(kColorDownBar, kDown);
    s.period = kPeriodDay;
    s.numChart = 2;
    s.lastIndi = "K;MACD;";  // nothing drawn over the bars but the marks
    InstrumentStore& store = *terminal.app.store;
    store.AddMarketsFromServer({{Utf8ToGbk("上海期货"), "SHFE", 0, 0, 0, 0}});
    store.AddInstrumentsFromServer(1, {{1, "cu2409", Utf8ToGbk("沪铜"), 0, 0, 100, 100, 0}});
    inst = store.FindByCode("cu2409");
    // A count of zero means the shipped formulas did not load; macd then stays null and each test
    // stops at its ASSERT_NE.
    EXPECT_GT(terminal.app.formulas.Load(HX_FORMULA_SYS), 0);
    macd = terminal.app.formulas.Find("MACD", kFormulaIndicator);
    // A wave of forty days that ends on its way down.
    std::tm tm{};
    // tm_year counts from 1900 and tm_mon from zero.
    tm.tm_year = 123;
    tm.tm_mon = 0;
    tm.tm_mday = 2;
    first = MakeLocal(tm);
    // For example, i = 10 gives a close of 3000 + 300·sin(π/2) = 3300 and a high of 3300 + 3·30 =
    // 3390, because i % 7 varies the highs.
    for (int i = 0; i < 379; ++i) {
      const float c = static_cast<float>(3000.0 + 300.0 * std::sin(2 * std::numbers::pi * i / 40.0));
      day.Append(Bar(i, c, c + static_cast<float>(i % 7) * 30.0f));
    }
    Save(day);
    terminal.CreateSession();
  }

  KLineRecord Bar(int i, float close, float high) const {
    KLineRecord r;
    // Bars are exactly 86400 seconds apart, one per calendar day with no gaps.
    r.time = static_cast<int32_t>(first + 86400LL * i);
    r.open = close;
    r.close = close;
    r.high = high;
    r.low = close - 20;
    r.volume = 1000;
    return r;
  }
  void Save(const KLineSeries& s) {
    const std::string path = SeriesPath(*terminal.app.store, *inst, kPeriodDay);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(SaveSeries(path, s));
  }
  static QImage Render(ChartWindow& w) {
    // Filling white first means any pixel the window leaves unpainted has a known value.
    QImage image(w.size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    w.render(&image);
    return image;
  }
  // MACD's DIF crossing above DEA, chosen from the context menu.
  void GoldenCross(ChartWindow& w) {
    bool opened = false;
    // The hook replaces the modal run; it fills the dialog's boxes and presses OK while trigger()
    // is still running. That is why opened can be checked straight after.
    w.conditionDialogHook = [&](SelectConditionDialog& d) {
      opened = true;
      ASSERT_TRUE(d.SelectFormula(macd));
      d.lineBox()->setCurrentIndex(d.lineBox()->findText("DIF"));
      d.operatorBox()->setCurrentIndex(d.operatorBox()->findText("上穿"));
      d.value1Box()->setCurrentIndex(d.value1Box()->findText("DEA"));
      d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    };
    std::unique_ptr<QMenu> menu = w.CreateContextMenu();
    QAction* indicate = FindAction(menu.get(), "公式系统指示(&I)");
    ASSERT_NE(indicate, nullptr);
    ASSERT_TRUE(indicate->isEnabled());
    indicate->trigger();
    // Cleared so a later dialog opened by this window does not replay these choices.
    w.conditionDialogHook = nullptr;
    EXPECT_TRUE(opened);
  }
  // The hit bars ConditionEvaluator finds on the series the chart shows.
  std::vector<int32_t> EvaluatorHits(ChartWindow& w) {
    const ConditionMarks* marks = w.conditionMarks();
    if (!marks) return {};
    ConditionEvaluator e;
    e.SetCondition(marks->condition());
    // A time range from 0 to the largest int64 covers every bar of the shown series.
    e.EvaluateSeries(inst, w.view().series(), w.period(), 0, std::numeric_limits<int64_t>::max());
    return e.HitBars(w.view().series());
  }
  // Every visible hit's arrow, clear of its neighbours, in its rating's colour.
  void ExpectArrows(ChartWindow& w, const QImage& image) {
    const ConditionMarks* marks = w.conditionMarks();
    ASSERT_NE(marks, nullptr);
    const VisibleRange& r = w.view().visibleRange();
    const PaneLayout main = w.view().paneLayouts()[0];
    const std::vector<int32_t>& hits = marks->hitBars();
    int checked = 0;
    for (size_t i = 0; i < hits.size(); ++i) {
      const int b = hits[i];
      // Hits outside the visible range have no on-screen position to check.
      if (b < r.firstVisible || b > r.lastVisible) continue;
      const int x = w.view().timeAxis().BarToX(b);
      const auto clear = [&](size_t j) {
        return std::abs(w.view().timeAxis().BarToX(hits[j]) - x) > 2 * kConditionMarkHalfWidth + 1;
      };
      // An arrow within 2·halfWidth+1 pixels of a neighbour's arrow may be overdrawn by it, so
      // such hits are skipped.
      if ((i > 0 && !clear(i - 1)) || (i + 1 < hits.size() && !clear(i + 1))) continue;
      const KLineRecord& bar = w.view().series().bars[static_cast<size_t>(b)];
      // The arrow's centre is expected half its height plus two pixels below the bar's low.
      const int y = w.view().valueAxis(0).ValueToY(bar.low) + kConditionMarkHalfHeight + 2;
      if (y + kConditionMarkHalfHeight >= main.plot.bottom) continue;
      const int mark = marks->barMarks()[static_cast<size_t>(b)];
      ASSERT_TRUE(mark == 1 || mark == 2);
      // Masking drops the alpha byte. A mark of 1 must take the up-bar colour and 2 the down-bar
      // colour.
      EXPECT_EQ(image.pixel(x, y) & 0xFFFFFF, Rgb(mark == 1 ? kUp : kDown) & 0xFFFFFF) << "bar " << b;
      ++checked;
    }
    // Ensures at least one arrow was actually checked, not all skipped.
    EXPECT_GT(checked, 0);
  }

  QApplication& app = test::TestApp();
  test::TempDir root;
  Terminal terminal;
  InstrumentInfo* inst = nullptr;
  const CFormula* macd = nullptr;
  int64_t first = 0;
  KLineSeries day{kPeriodDay, 0};
};

TEST_F(ChartConditionTest, GoldenCrossMarksAreTheEvaluatorsHitsAndFollowThePeriodAndNewBars) {
  ASSERT_NE(macd, nullptr);
  ChartWindow w(terminal, *inst);
  w.resize(900, 560);
  // The first render lays the window out; the second captures the chart before any condition is
  // set.
  Render(w);
  const QImage before = Render(w);
  GoldenCross(w);
  const ConditionMarks* marks = w.conditionMarks();
  ASSERT_NE(marks, nullptr);
  const CCondition* c = marks->condition().GroupAt(0)->ConditionAt(0);
  EXPECT_EQ(c->test.op, kOpCrossUp);
  EXPECT_EQ(c->test.value1IsLine, 1);
  ASSERT_GE(marks->hitBars().size(), 5u);
  EXPECT_EQ(marks->hitBars(), EvaluatorHits(w));
  // Every hit is counted once, either as a success or as a failure.
  EXPECT_EQ(marks->successes() + marks->failures(), static_cast<int32_t>(marks->hitBars().size()));
  const QImage image = Render(w);
  if (const char* dir = std::getenv("HX_SHOTS")) image.save(QString(dir) + "/condition_marks.png");
  ExpectArrows(w, image);
  EXPECT_NE(image, before);

  // Weekly bars: the marks are the week series' hits.
  const std::vector<int32_t> dayHits = marks->hitBars();
  w.SetPeriod(kPeriodWeek);
  ASSERT_EQ(w.view().series().period, kPeriodWeek);
  ASSERT_NE(w.conditionMarks(), nullptr);
  EXPECT_FALSE(w.conditionMarks()->hitBars().empty());
  // The week series is shorter, so its hit indices cannot simply repeat the day ones.
  EXPECT_NE(w.conditionMarks()->hitBars(), dayHits);
  EXPECT_EQ(w.conditionMarks()->hitBars(), EvaluatorHits(w));
  ExpectArrows(w, Render(w));

  // Back to days, then three days of a sharp rise arrive: a new crossing.
  w.SetPeriod(kPeriodDay);
  EXPECT_EQ(w.conditionMarks()->hitBars(), dayHits);
  // The last day hit lies before the new bars, so a hit at index 379 or later can only come from
  // them.
  ASSERT_LT(dayHits.back(), 379);
  // Closes of 3300, 3500 and 3700 after a falling wave push DIF sharply upward.
  for (int i = 0; i < 3; ++i) day.Append(Bar(379 + i, 3300.0f + 200.0f * static_cast<float>(i), 3600.0f));
  // Merged into the instrument's day series, as the server's bars are.
  inst->daySeries = std::make_unique<KLineSeries>(day);
  ASSERT_NE(terminal.hub, nullptr);
  // The chart only rereads the series when this notification reaches it; afterwards it must hold
  // 382 bars.
  terminal.hub->NotifyWatchers(*inst, kMsgHistoryDay);
  ASSERT_EQ(w.view().series().count, 382);
  EXPECT_EQ(w.conditionMarks()->hitBars(), EvaluatorHits(w));
  EXPECT_GE(w.conditionMarks()->hitBars().back(), 379);

  // "删除所有指示(&L)": the marks go, the bars look as before.
  std::unique_ptr<QMenu> menu = w.CreateContextMenu();
  QAction* clear = FindAction(menu.get(), "删除所有指示(&L)");
  ASSERT_NE(clear, nullptr);
  ASSERT_TRUE(clear->isEnabled());
  clear->trigger();
  EXPECT_EQ(w.conditionMarks(), nullptr);
  menu = w.CreateContextMenu();
  // With no marks left, the entry is present but disabled.
  EXPECT_FALSE(FindAction(menu.get(), "删除所有指示(&L)")->isEnabled());
}

TEST_F(ChartConditionTest, ShowConditionLinksAStoredConditionAndSurvivesAPaneRebuild) {
  ASSERT_NE(macd, nullptr);
  ChartWindow w(terminal, *inst);
  w.resize(900, 560);
  Render(w);
  // As a scan hands it over: read back or copied, the formula by name only.
  CCondition c;
  c.kind = kFormulaIndicator;
  c.formulaName = "MACD";
  c.paramCount = 3;
  c.params = {12, 26, 9};
  c.test.line = 0;
  c.test.op = kOpCrossUp;
  c.test.value1IsLine = 1;
  c.test.value1 = 1;
  CCombineCondition combined = SingleCondition(c);
  combined.kind = kConditionCombined;
  w.ShowCondition(combined);
  ASSERT_NE(w.conditionMarks(), nullptr);
  // ShowCondition must resolve the formula name to the loaded MACD formula.
  EXPECT_EQ(w.conditionMarks()->condition().GroupAt(0)->ConditionAt(0)->formula, macd);
  ASSERT_FALSE(w.conditionMarks()->hitBars().empty());
  const std::vector<int32_t> hits = w.conditionMarks()->hitBars();
  EXPECT_EQ(hits, EvaluatorHits(w));
  // Rebuilding the panes must keep the same marks, not recompute them differently or drop them.
  w.SetPaneCount(3);
  ASSERT_NE(w.conditionMarks(), nullptr);
  EXPECT_EQ(w.conditionMarks()->hitBars(), hits);
  // Delete on the bars with nothing else there takes the marks away.
  w.SelectPane(0);
  w.DeleteSelected();
  EXPECT_EQ(w.conditionMarks(), nullptr);
}

}  // namespace
}  // namespace hx
