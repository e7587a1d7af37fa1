// The trade-system evaluation dialog over a store with day bars and trade
// systems in the formula store: choosing a system, refusing parameters,
// computing one run per instrument, sorting and removing rows, the details,
// the report and the stop settings kept in the formula file.
#include "ui/trade/evaluation_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "analysis/evaluation_list.h"
#include "analysis/parameter_search.h"
#include "analysis/trade_report.h"
#include "app/formula_environment.h"
#include "base/gbk.h"
#include "base/local_time.h"
#include "formula/formula_compiler.h"
#include "marketdata/period_series.h"
#include "marketdata/series_file.h"
#include "qt_app.h"
#include "support/temp_dir.h"
#include "ui/terminal.h"
#include "ui/trade/stop_set_dialog.h"
#include "ui/trade/text_window.h"
#include "ui/trade/trade_detail_dialog.h"

namespace hx {
namespace {

// Builds a moving-average crossing trade system with parameters SHORT and LONG; in each params
// entry the first value is the default shown in the edit and the next two are the bounds quoted in
// the refusal messages. It must compile with code 0 before use.
std::unique_ptr<CFormula> TradeSystem(const char* name, const char* description, const char* usage,
                                      int16_t excludedPeriods, int32_t defaultPeriod) {
  std::unique_ptr<CFormula> f = CreateFormula(kFormulaTradeSystem);
  f->name = name;
  f->description = Utf8ToGbk(description);
  f->usageNote = Utf8ToGbk(usage);
  f->source =
      "MAS:=MA(CLOSE,SHORT);MAL:=MA(CLOSE,LONG);ENTERLONG:CROSS(MAS,MAL);EXITLONG:CROSS(MAL,MAS);"
      "ENTERSHORT:CROSS(MAS,MAL);EXITSHORT:CROSS(MAL,MAS);";
  f->paramCount = 2;
  f->paramNames[0] = "SHORT";
  f->paramNames[1] = "LONG";
  f->params[0] = {5, 1, 100, 1};
  f->params[1] = {20, 2, 250, 1};
  f->excludedPeriods = excludedPeriods;
  f->defaultPeriod = defaultPeriod;
  EXPECT_EQ(CompileFormula(*f, {}).code, 0);
  return f;
}

// Finds a child button by its exact text; if none matches it records a non-fatal failure and
// returns nullptr.
QPushButton* Button(QWidget& w, const QString& text) {
  for (QPushButton* b : w.findChildren<QPushButton*>())
    if (b->text() == text) return b;
  ADD_FAILURE() << "no button " << text.toStdString();
  return nullptr;
}

// One column's texts, top to bottom in the list's current order.
std::vector<QString> Column(const QTreeWidget& list, int column) {
  std::vector<QString> texts;
  for (int i = 0; i < list.topLevelItemCount(); ++i) texts.push_back(list.topLevelItem(i)->text(column));
  return texts;
}

// Every column's text of one row, used to compare whole rows.
std::vector<QString> RowTexts(const QTreeWidget& list, int row) {
  std::vector<QString> texts;
  for (int c = 0; c < list.columnCount(); ++c) texts.push_back(list.topLevelItem(row)->text(c));
  return texts;
}

class TradeEvalDialogTest : public testing::Test {
 protected:
  // The terminal's paths, settings and credentials all live in a temporary directory, so each test
  // starts from an empty store and formula files.
  TradeEvalDialogTest() : terminal(root.path(), root.path(), root / "settings.dat", root / "credentials") {
    test::TestApp();
    terminal.app.InitPathsAndSettings();
    // The same rates Direct passes to SetFeeRates, so the dialog's figures with fees can be
    // compared with Direct's.
    terminal.app.settings.option[1] = 0.1f;
    terminal.app.settings.option[2] = 0.2f;
    const AppPaths& paths = terminal.app.paths;
    std::filesystem::create_directories(paths.systemDir);
    std::filesystem::create_directories(paths.userDir);
    terminal.app.formulas.SetDirectories(paths.systemDir, paths.userDir);
    InstrumentStore& store = *terminal.app.store;
    store.AddMarketsFromServer({{Utf8ToGbk("上海期货"), "SHFE", 0, 0, 0, 0}});
    // Four instruments under market 1; only the first three get day bars below.
    store.AddInstrumentsFromServer(1, {{1, "cu2409", Utf8ToGbk("沪铜"), 0, 0, 100, 100, 0},
                                       {2, "zn2409", "Zinc", 0, 0, 100, 100, 0},
                                       {3, "al2409", "alum", 0, 0, 100, 100, 0},
                                       {4, "ni2409", "nickel", 0, 0, 100, 100, 0}});
    // 200 trading days from 2 January 2024; nickel has none.
    std::tm tm{};
    // tm_year counts from 1900 and tm_mon from 0, so this is 2 January 2024.
    tm.tm_year = 124;
    tm.tm_mon = 0;
    tm.tm_mday = 2;
    firstDay = MakeLocal(tm);
    const char* codes[] = {"cu2409", "zn2409", "al2409"};
    for (int k = 0; k < 3; ++k) {
      InstrumentInfo* inst = store.FindByCode(codes[k]);
      KLineSeries day(kPeriodDay, 0);
      for (int i = 0; i < 200; ++i) {
        // Waves of different lengths, so the moving averages cross.
        const float c = 100.0f + 10.0f * static_cast<float>(std::sin(i / (4.0 + 3 * k))) + 0.05f * i * (k - 1);
        KLineRecord r;
        // Bars sit on consecutive calendar days, so bar 199 falls on 19 July 2024.
        r.time = static_cast<int32_t>(firstDay + 86400LL * i);
        r.open = c - 0.5f;
        r.close = c;
        r.high = c + 1;
        r.low = c - 1.5f;
        r.volume = 1000;
        day.Append(r);
      }
      // Saves to the path where the store looks up the instrument's day series, creating its
      // directory first.
      const std::string path = SeriesPath(store, *inst, kPeriodDay);
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      EXPECT_TRUE(SaveSeries(path, day));
    }
  }

  void AddSystems() {
    // The second one may not be used on minute bars and prefers weeks.
    constexpr int16_t kNoMinutes = 0x3F8;  // periods 3..9
    macross = dynamic_cast<CTradeSystem*>(terminal.app.formulas.Insert(
        TradeSystem("MACROSS", "均线交叉系统", "短均线上穿长均线开多", 0, kPeriodDay), kFormulaTradeSystem, false));
    other = dynamic_cast<CTradeSystem*>(terminal.app.formulas.Insert(
        TradeSystem("WAVES", "波段", "", kNoMinutes, kPeriodWeek), kFormulaTradeSystem, false));
  }

  // The dialog with the test's range and three instruments added through "加入".
  void Prepare(EvaluationDialog& d, std::vector<const char*> codes = {"cu2409", "zn2409", "al2409"}) {
    // Messages are collected in told instead of being shown, and the picker hook returns the given
    // codes in order as an accepted choice.
    d.messageHook = [this](const QString& text) { told.push_back(text); };
    d.pickerHook = [this, codes](std::vector<InstrumentInfo*>& chosen) {
      for (const char* code : codes) chosen.push_back(terminal.app.store->FindByCode(code));
      return true;
    };
    // The range leaves about a month of earlier bars before 1 February and ends before the last
    // bar on 19 July.
    d.startDate()->setDate(QDate(2024, 2, 1));
    d.endDate()->setDate(QDate(2024, 6, 30));
    Button(d, "加入")->click();
  }

  // The run as the engine gives it, set up by hand.
  RunSummary Direct(const char* code, std::vector<float> params, bool fees) {
    InstrumentStore& store = *terminal.app.store;
    InstrumentInfo* inst = store.FindByCode(code);
    TradeTestRun run;
    run.SetInstrument(inst);
    run.SetSeries(LoadPeriodSeries(store, *inst, kPeriodDay, 0, {}), kPeriodDay);
    run.SetSystem(macross);
    run.SetParameterValues(std::move(params));
    // QDateTime here is local time, matching the local midnight the bars were stamped with.
    run.SetDateRange(QDateTime(QDate(2024, 2, 1), QTime(0, 0)).toSecsSinceEpoch(),
                     QDateTime(QDate(2024, 6, 30), QTime(23, 59, 59)).toSecsSinceEpoch());
    run.SetDeductFees(fees);
    run.SetFeeRates({0.1f, 0.2f});
    StoreFormulaEnvironment env(&store, &terminal.app.formulas, terminal.app.paths.systemDir + "/");
    FormulaEvaluator ev(&env);
    EXPECT_EQ(run.Run(ev), kRunOk);
    return run.Summary();
  }

  test::TempDir root;
  Terminal terminal;
  int64_t firstDay = 0;
  CTradeSystem* macross = nullptr;
  CTradeSystem* other = nullptr;
  std::vector<QString> told;
};

TEST_F(TradeEvalDialogTest, WithoutATradeSystemItSaysSoAndCloses) {
  EvaluationDialog d(terminal);
  d.messageHook = [this](const QString& text) { told.push_back(text); };
  // No system was added, so the store has none to offer.
  EXPECT_FALSE(d.hasSystems());
  EXPECT_EQ(d.exec(), QDialog::Rejected);
  EXPECT_EQ(told, std::vector<QString>{"无交易系统公式"});
  EXPECT_FALSE(d.isVisible());
}

TEST_F(TradeEvalDialogTest, ChoosingASystemShowsItsParametersNotesAndPeriods) {
  AddSystems();
  EvaluationDialog d(terminal);
  EXPECT_EQ(d.windowTitle(), "交易系统质量评价");
  EXPECT_TRUE(d.isModal());
  ASSERT_EQ(d.systemList()->count(), 2);
  EXPECT_EQ(d.systemList()->itemText(0), "MACROSS - 均线交叉系统");
  EXPECT_EQ(d.systemList()->itemText(1), "WAVES - 波段");
  EXPECT_EQ(d.system(), macross);
  // MACROSS has two parameters, so only the first two edits are shown.
  EXPECT_FALSE(d.parameterEdit(0)->isHidden());
  EXPECT_EQ(d.parameterEdit(0)->text(), "5");
  EXPECT_EQ(d.parameterEdit(1)->text(), "20");
  EXPECT_EQ(d.parameterLabel(1)->text(), "LONG:");
  EXPECT_TRUE(d.parameterEdit(2)->isHidden());
  EXPECT_TRUE(d.parameterEdit(3)->isHidden());
  // Enabled because MACROSS has a usage note; WAVES has an empty one.
  EXPECT_TRUE(d.usageButton()->isEnabled());
  // Every period from tick to multi-day, the day preselected.
  EXPECT_EQ(d.periodList()->count(), 13);
  EXPECT_EQ(d.periodList()->itemText(0), "分笔");
  EXPECT_EQ(d.periodList()->currentText(), "日线");
  EXPECT_EQ(d.period(), kPeriodDay);
  d.messageHook = [this](const QString& text) { told.push_back(text); };
  d.usageButton()->click();
  EXPECT_EQ(told, std::vector<QString>{"短均线上穿长均线开多"});

  // WAVES excludes periods 3 to 9, which leaves six periods, and its default period selects the
  // week.
  d.systemList()->setCurrentIndex(1);
  EXPECT_EQ(d.system(), other);
  EXPECT_FALSE(d.usageButton()->isEnabled());
  QStringList periods;
  for (int i = 0; i < d.periodList()->count(); ++i) periods << d.periodList()->itemText(i);
  EXPECT_EQ(periods, QStringList({"分笔", "日线", "周线", "月线", "年线", "多日线"}));
  EXPECT_EQ(d.periodList()->currentText(), "周线");
  // The default date range: the last 365 days up to today.
  EXPECT_EQ(d.endDate()->date(), QDate::currentDate());
  EXPECT_EQ(d.startDate()->date(), QDateTime::currentDateTime().addSecs(-31536000).date());
  EXPECT_TRUE(d.deductFees()->isChecked());
  EXPECT_EQ(d.deductFees()->text(), "扣除手续费");
  EXPECT_EQ(d.noFees()->text(), "不扣手续费");
}

TEST_F(TradeEvalDialogTest, ParametersOutsideTheirBoundsAreRefusedAndNothingIsComputed) {
  AddSystems();
  struct Case {
    int edit;
    const char* text;
    const char* message;
  };
  // Each bound is quoted with two decimals; text that is not a number is refused like a value
  // below the minimum.
  const Case cases[] = {
      {0, "0", "第1个参数最小值为:1.00"},     {0, "101", "第1个参数最大值为:100.00"},
      {1, "1.5", "第2个参数最小值为:2.00"},   {1, "250.5", "第2个参数最大值为:250.00"},
      {1, "abc", "第2个参数最小值为:2.00"},
  };
  for (const Case& c : cases) {
    // A fresh dialog for each case, so no run is left over from a previous one.
    EvaluationDialog d(terminal);
    Prepare(d);
    told.clear();
    d.parameterEdit(c.edit)->setText(c.text);
    Button(d, "计算")->click();
    EXPECT_EQ(told, std::vector<QString>{c.message}) << c.text;
    for (const TradeTestRun* run : d.rows()) EXPECT_FALSE(run->Done()) << c.text;
    EXPECT_NE(d.statusText(), "计算完成!");
    // The total-return column stays blank for all three rows.
    EXPECT_EQ(Column(*d.list(), 2), std::vector<QString>(3, QString()));
  }
}

TEST_F(TradeEvalDialogTest, ComputesEveryRunAsTheEngineDoes) {
  AddSystems();
  EvaluationDialog d(terminal);
  // Nickel, which has no bars, sits third to check that the rows after it are still computed.
  Prepare(d, {"cu2409", "zn2409", "ni2409", "al2409"});
  ASSERT_EQ(d.list()->topLevelItemCount(), 4);
  // Rows keep the order the picker gave, shown by instrument name.
  EXPECT_EQ(Column(*d.list(), 0), std::vector<QString>({"沪铜", "Zinc", "nickel", "alum"}));
  QStringList headers;
  for (int c = 0; c < d.list()->columnCount(); ++c) headers << d.list()->headerItem()->text(c);
  EXPECT_EQ(headers, QStringList({"品种名称", "同期涨幅(%)", "总收益率(%)", "平均收益(%)", "去顶收益(%)",
                                  "盈利平均(%)", "亏损平均(%)", "最大收益(%)", "最大亏损(%)", "总交易数 (次)",
                                  "盈利交易 (次)", "亏损交易 (次)", "盈亏系数(%)"}));
  d.parameterEdit(0)->setText("3");
  d.parameterEdit(1)->setText("9");
  Button(d, "计算")->click();
  EXPECT_TRUE(told.empty());
  EXPECT_EQ(d.statusText(), "计算完成!");
  // nullptr marks the nickel row.
  const char* rows[] = {"cu2409", "zn2409", nullptr, "al2409"};
  int trades = 0;
  for (int r = 0; r < 4; ++r) {
    if (!rows[r]) {
      // No day bars: nothing shown, the others computed all the same.
      EXPECT_EQ(RowTexts(*d.list(), r), (std::vector<QString>{"nickel", "", "", "", "", "", "", "", "", "", "", "", ""}));
      continue;
    }
    const RunSummary s = Direct(rows[r], {3, 9}, true);
    trades += s.trades;
    std::vector<QString> want;
    // The expected row is built from the dialog's own name cell and the engine's summary, so every
    // column is checked against one formatting.
    for (const std::string& t : EvaluationRowTexts(RowTexts(*d.list(), r)[0].toStdString(), &s))
      want.push_back(QString::fromStdString(t));
    EXPECT_EQ(RowTexts(*d.list(), r), want) << rows[r];
  }
  // At least seven trades over the three runs, so the comparisons above are not made over empty
  // summaries.
  EXPECT_GT(trades, 6) << "the fixture's waves give trades";

  // Without fees the same runs give the engine's figures without fees.
  d.noFees()->setChecked(true);
  Button(d, "计算")->click();
  const RunSummary gross = Direct("zn2409", {3, 9}, false);
  // Guards the check below: if fees changed nothing, it could not tell the two modes apart.
  ASSERT_NE(gross.totalReturn, Direct("zn2409", {3, 9}, true).totalReturn);
  // Column 2 holds the total return with one decimal and column 9 the number of trades.
  EXPECT_EQ(d.list()->topLevelItem(1)->text(2), QString::asprintf("%.1f", static_cast<double>(gross.totalReturn)));
  EXPECT_EQ(d.list()->topLevelItem(1)->text(9), QString::number(gross.trades));

  // Another system: the figures were the old one's, so the rows go blank.
  d.systemList()->setCurrentIndex(1);
  // Switching the system leaves every row's figures blank.
  EXPECT_EQ(Column(*d.list(), 2), std::vector<QString>(4, QString()));
}

TEST_F(TradeEvalDialogTest, HeaderButtonsSortEachColumnInItsOwnDirection) {
  AddSystems();
  EvaluationDialog d(terminal);
  Prepare(d, {"cu2409", "zn2409", "al2409", "ni2409"});
  Button(d, "计算")->click();
  // Shown so that the header has section geometry for the simulated clicks.
  d.show();
  QHeaderView* header = d.list()->header();
  auto click = [&](int column) {
    // The middle of the section, in viewport coordinates, sent as a left press and release.
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
    QMouseEvent press(QEvent::MouseButtonPress, at, header->viewport()->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, header->viewport()->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(header->viewport(), &press);
    QApplication::sendEvent(header->viewport(), &release);
  };
  // The rows' figures in list order, the empty row (no bars) counting as 0.
  auto figures = [&](int column) {
    std::vector<double> v;
    for (const QString& t : Column(*d.list(), column)) v.push_back(t.isEmpty() ? 0.0 : t.toDouble());
    return v;
  };
  // Total return, loss average, largest loss, trade count and profit factor.
  for (int column : {2, 6, 8, 9, 12}) {
    click(column);
    EXPECT_EQ(d.sortColumn(), column);
    EXPECT_EQ(header->sortIndicatorSection(), column);
    // The two loss columns sort ascending, putting the largest loss first; the others sort
    // descending.
    const bool ascending = column == 6 || column == 8;
    EXPECT_EQ(header->sortIndicatorOrder(), ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    std::vector<double> v = figures(column);
    std::vector<double> want = v;
    // A stable sort of the list's own figures only checks that they are already in order.
    std::stable_sort(want.begin(), want.end(), [&](double a, double b) { return ascending ? a < b : a > b; });
    EXPECT_EQ(v, want) << column;
    // Distinct first and last values prove the sort was actually exercised.
    EXPECT_NE(v.front(), v.back()) << column << ": the fixture tells the rows apart";
  }
  // Names: case folded, Z before A; the rows keep their figures.
  const std::vector<QString> names = Column(*d.list(), 0);
  const auto zinc = std::find(names.begin(), names.end(), "Zinc");
  ASSERT_NE(zinc, names.end());
  const QString zincTotal = d.list()->topLevelItem(static_cast<int>(zinc - names.begin()))->text(2);
  click(0);
  // A descending order that ignores case: z before n before a; compared by case, uppercase Z would
  // have fallen after both lowercase names.
  EXPECT_EQ(Column(*d.list(), 0), std::vector<QString>({"沪铜", "Zinc", "nickel", "alum"}));
  EXPECT_EQ(d.list()->topLevelItem(1)->text(2), zincTotal);
  // rows() follows the list's new order, so each run stays with its row.
  EXPECT_EQ(d.rows()[1]->Instrument(), terminal.app.store->FindByCode("zn2409"));
}

TEST_F(TradeEvalDialogTest, DeleteRemovesTheSelectedRowsAndTheirRuns) {
  AddSystems();
  EvaluationDialog d(terminal);
  Prepare(d, {"cu2409", "zn2409", "al2409", "ni2409"});
  // Selects Zinc and nickel; a selection need not be contiguous.
  d.list()->topLevelItem(1)->setSelected(true);
  d.list()->topLevelItem(3)->setSelected(true);
  Button(d, "删除")->click();
  EXPECT_EQ(Column(*d.list(), 0), std::vector<QString>({"沪铜", "alum"}));
  // The batch loses the same runs as the list and keeps the rest in order.
  ASSERT_EQ(d.batch().Size(), 2u);
  EXPECT_EQ(d.batch().At(0).Instrument(), terminal.app.store->FindByCode("cu2409"));
  EXPECT_EQ(d.batch().At(1).Instrument(), terminal.app.store->FindByCode("al2409"));
  Button(d, "计算")->click();
  // Aluminium is now row 1, computed with the default parameters 5 and 20.
  EXPECT_EQ(d.list()->topLevelItem(1)->text(2),
            QString::asprintf("%.1f", static_cast<double>(Direct("al2409", {5, 20}, true).totalReturn)));
}

TEST_F(TradeEvalDialogTest, DetailsAndReportShowTheSelectedRunRecomputed) {
  AddSystems();
  EvaluationDialog d(terminal);
  Prepare(d);
  // Nothing computed yet: "详情" computes the first row on its own.
  Button(d, "详情")->click();
  auto* details = dynamic_cast<TradeDetailDialog*>(d.lastDetails);
  ASSERT_NE(details, nullptr);
  const TradeTestRun& first = *d.rows()[0];
  EXPECT_TRUE(first.Done());
  EXPECT_FALSE(d.rows()[1]->Done());
  EXPECT_EQ(details->list()->topLevelItemCount(), static_cast<int>(first.Trades().size()));
  EXPECT_TRUE(details->statusText().startsWith("交易系统:MACROSS, 品种:1只"));
  // Computing for the details also fills that row's figures in the list.
  EXPECT_NE(d.list()->topLevelItem(0)->text(9), "");

  d.list()->topLevelItem(2)->setSelected(true);
  // The third row, aluminium, is computed only now, for the report.
  Button(d, "报告")->click();
  auto* report = dynamic_cast<TextWindow*>(d.lastReport);
  ASSERT_NE(report, nullptr);
  const TradeTestRun& third = *d.rows()[2];
  EXPECT_TRUE(third.Done());
  // The parameters show as "(5,20)" and the period by its name.
  const ReportHeader header{"MACROSS", "均线交叉系统", "(5,20)", "al2409", "alum", "日线"};
  // The window shows the report's lines without their carriage returns.
  EXPECT_EQ(report->text(), QString::fromStdString(TradeReportText(third, header)).replace("\r\n", "\n"));
  // The test period in the report is the dialog's date range.
  EXPECT_TRUE(report->text().contains("测试时段: 2024/02/01-2024/06/30"));
  details->close();
  report->close();
}

TEST_F(TradeEvalDialogTest, DetailsOfAnInstrumentWithoutBarsSaySoAndOpenNothing) {
  AddSystems();
  EvaluationDialog d(terminal);
  Prepare(d, {"cu2409", "ni2409"});
  // Selects nickel; the copper row above it is not selected.
  d.list()->topLevelItem(1)->setSelected(true);
  Button(d, "详情")->click();
  Button(d, "报告")->click();
  // Both buttons refuse the bar-less instrument with the same message and open no window.
  EXPECT_EQ(told, std::vector<QString>(2, "nickel 没有日线数据"));
  EXPECT_EQ(d.lastDetails, nullptr);
  EXPECT_EQ(d.lastReport, nullptr);
  // The unselected copper row is not computed either.
  EXPECT_FALSE(d.rows()[0]->Done());
}

TEST_F(TradeEvalDialogTest, StopSettingsAreStoredInTheFormulaAndItsFile) {
  AddSystems();
  EvaluationDialog d(terminal);
  d.messageHook = [this](const QString& text) { told.push_back(text); };
  // The hook drives the stop dialog in place of a user, and its return value says whether the
  // dialog was accepted.
  d.stopDialogHook = [](StopSetDialog& s) {
    s.box(StopSetDialog::kMaxLoss)->setChecked(true);
    // The percentage 12 is stored as the rate 0.12.
    s.edit(StopSetDialog::kMaxLossPercent)->setText("12");
    s.accept();
    return s.result() == QDialog::Accepted;
  };
  Button(d, "止损条件")->click();
  EXPECT_TRUE(told.empty());
  EXPECT_EQ(macross->stops.maxLossOn, 1);
  EXPECT_FLOAT_EQ(macross->stops.maxLossRate, 0.12f);
  FormulaStore reread;
  // Reloading the user formula file finds both systems, and MACROSS carries the saved stop.
  EXPECT_EQ(reread.Load(terminal.app.formulas.FilePath(false)), 2);
  const auto* stored = dynamic_cast<const CTradeSystem*>(reread.Find("MACROSS", kFormulaTradeSystem));
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->stops.maxLossOn, 1);
  EXPECT_FLOAT_EQ(stored->stops.maxLossRate, 0.12f);

  // A refused entry keeps the dialog open; cancelling stores nothing.
  d.stopDialogHook = [](StopSetDialog& s) {
    // 90 is outside 1 to 80, so accept() is refused and the dialog stays open with its result not
    // Accepted.
    s.edit(StopSetDialog::kMaxLossPercent)->setText("90");
    s.accept();
    return s.result() == QDialog::Accepted;
  };
  Button(d, "止损条件")->click();
  EXPECT_EQ(told, std::vector<QString>{"请输入一个介于 1 和 80 之间的整数。"});
  // The refused entry leaves the stored rate as it was.
  EXPECT_FLOAT_EQ(macross->stops.maxLossRate, 0.12f);

  // The file cannot be written: said with its name, the edit kept in memory.
  told.clear();
  const std::string file = terminal.app.formulas.FilePath(false);
  std::filesystem::remove(file);
  // A directory now stands where the file was, so writing the file fails.
  std::filesystem::create_directories(file + "/blocked");
  d.stopDialogHook = [](StopSetDialog& s) {
    s.box(StopSetDialog::kTarget)->setChecked(true);
    s.accept();
    return true;
  };
  Button(d, "止损条件")->click();
  ASSERT_EQ(told.size(), 1u);
  // The failure message names the file.
  EXPECT_TRUE(told[0].contains(QString::fromStdString(file))) << told[0].toStdString();
  EXPECT_EQ(macross->stops.targetOn, 1);
  // The new target stop stays in memory next to the earlier loss stop.
  EXPECT_EQ(macross->stops.maxLossOn, 1);
}

}  // namespace
}  // namespace hx
