#pragma once
// The analysis window of one instrument: a ChartView (K-line periods) or an
// IntradayPane (intraday) painted through a back-buffer, the indicator panes,
// overlays, the data requests for the shown period, live reloads, and the
// view's commands, keys and mouse actions. The geometry, texts and hit tests
// live in src/chart; this window forwards input and hosts dialogs.
#include <QImage>
#include <QPoint>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "analysis/condition.h"
#include "app/key_wizard.h"
#include "chart/chart_view.h"
#include "ui/terminal.h"

class QMenu;

namespace hx {

class CTradeSystem;
class ChartDataTip;
class ChartPaneContent;
class ChartPanes;
class ChartWindowObserver;
class CFormula;
class FormulaInstance;
class ConditionMarks;
class IntradayPane;
class SelectConditionDialog;
class StoreFormulaEnvironment;
class TradeProfitDialog;
struct CLayoutItem;
struct FeeRates;

class ChartWindow : public QWidget {
  Q_OBJECT
 public:
  // period 0: the one of the settings.
  ChartWindow(Terminal& terminal, InstrumentInfo& instrument, int period = 0, QWidget* parent = nullptr);
  ~ChartWindow() override;

  InstrumentInfo& instrument() const { return *instrument_; }
  int period() const { return state_.period; }
  int paneCount() const { return state_.paneCount; }
  const std::string& formulaList() const { return state_.formulaList; }
  bool intraday() const { return state_.period == kPeriodIntraday; }
  // A page's chart item: kind, period, panes, formulas and the pane split
  // (instrument and placement are the caller's).
  void FillLayoutItem(CLayoutItem& item) const;
  ChartView& view() { return *view_; }
  const ChartView& view() const { return *view_; }
  IntradayPane* intradayPane() { return intraday_.get(); }
  ChartPanes& panes() { return *panes_; }
  // Indicator panes attached; false when the window shows bars only.
  bool hasIndicators() const;
  // The message the pane builder raised (missing default formula), if any.
  const QString& paneMessage() const { return paneMessage_; }

  // The instruments PageUp / PageDown and the wheel go through (the list the
  // window was opened from); the window's instrument is found in it.
  void SetInstrumentList(std::vector<InstrumentInfo*> list);
  void SetInstrument(InstrumentInfo& instrument);
  void NextInstrument(int step);

  void SetPeriod(int period);
  // F5: intraday and back to the last K-line period.
  void TogglePeriod();
  void NextPeriod(int step);  // F8 / F7 through 3..14
  void SetPaneCount(int count);
  void SetMainChartType(MainChartType type);
  void SetCoordinateMode(int mode);
  // The series again from the store (a notification, or the period changed).
  void Reload();
  // Asks the connection for quotes and the history the period is built from.
  void RequestData(bool reconnected = false);

  // The cross cursor; its on/off state is shared by every chart window.
  void ToggleCrossCursor();
  static bool crossCursorShown();

  // Overlays of other instruments on the main pane.
  void AddOverlay(InstrumentInfo& other);
  void SetArbitrage(InstrumentInfo& other);
  void RemoveOverlays();
  size_t overlayCount() const { return overlays_.size(); }

  // The visible bars (or the selected sub-chart's lines) as text.
  QString CopyDataText();
  // To the clipboard; false (after the message) when that failed.
  bool CopyData();
  // The window as painted, scaled to w×h: PNG for a ".png" name, else the
  // 16-colour BMP. False with *error on failure.
  bool SaveChart(const QString& path, int w, int h, QString* error);

  // Range selection (bars), as the mouse leaves it.
  void SetSelectedBars(int first, int last);
  std::optional<std::pair<int, int>> selectedBars() const { return selectedBars_; }
  bool ZoomToSelection();
  bool RestoreZoom();

  // Pane selection and the indicator commands.
  void SelectPane(int pane);
  void SelectNextPane(int step);
  // Delete key / "删除指标": the selected line's formula, or the sub-chart.
  void DeleteSelected();
  // numpad * and /: the selected sub-chart's formula cycles the common list.
  void CycleFormula(int step);
  bool ChooseIndicator(const CFormula* formula);  // "选择指标"
  bool AddIndicator(const CFormula* formula);     // "指标叠加"
  bool SetCommon();                               // "设为常用"
  // The K-line pattern of the main pane ("公式系统指示(&I)" with a pattern,
  // "取消K线模式", also Delete): where it holds, the bars take its colour.
  bool SetCandlePattern(const CFormula* formula, const std::vector<float>* parameters = nullptr);
  bool CancelCandlePattern();
  const CFormula* candlePattern() const;
  // A formula chosen in the formula manager: an indicator becomes the selected
  // sub-chart's own (the main pane's when drawn over the prices; on the intraday
  // chart it is added over the minutes), a K-line pattern colours the bars.
  // False when the chart has no place for that kind.
  bool ApplyFormula(const CFormula* formula);
  // The main pane's trade-system indication ("交易指示", "删除交易指示", also
  // Delete on a selected mark): its marks and trades over the bars.
  bool SetTradeSystem(const CFormula* formula, const std::vector<float>* parameters = nullptr);
  bool ClearTradeSystem();
  const CTradeSystem* tradeSystem() const;
  // The hit bars of a combined condition marked on the main pane, rated by
  // the success test; evaluated on the chart's own bars and again whenever
  // they change (period, instrument, new bars). The condition is copied;
  // conditions without their formula are linked to the store's by name.
  // Nothing is shown while the chart has no main pane (intraday, no panes).
  void ShowCondition(const CCombineCondition& condition);
  bool ClearCondition();
  const ConditionMarks* conditionMarks() const;
  // "公式系统指示(&I)" and "交易指示": the dialog "选择指标" (opened at the
  // trade systems with `tradeSystems`), its choice shown on the bars.
  void SelectCondition(bool tradeSystems);
  // "删除所有指示(&L)": the trade indication, the condition marks and the
  // K-line pattern go. False when there was none.
  bool ClearIndications();
  // "调整交易系统参数": the parameter dialog, each edit drawn at once.
  void AdjustTradeParameters();
  // "资金曲线": the equity sub-chart of the indication's trades, below the
  // panes (not while all six panes are in use).
  bool ShowEquity(bool on);
  bool equityShown() const;
  // The bar whose trade marks lie under p; -1 when none.
  int TradeSignalBarAt(QPoint p) const;
  // "交易系统收益" over bars first..last (either order): the profit dialog,
  // modal. Tests take the dialog through profitDialogHook instead.
  void ShowTradeProfit(int first, int last);
  // The indication's context menu (right click on a mark); the caller owns it.
  std::unique_ptr<QMenu> CreateTradeMenu();
  // "资金曲线": the equity sub-chart of the trade indication, on or off.
  void AddEquityItem(QMenu* menu);
  // Formulas on the intraday chart, drawn over the minute prices.
  bool AddIntradayIndicator(const CFormula* formula);
  size_t intradayIndicatorCount() const;

  // The view's keys with their modifiers; false when the key is not the view's.
  bool HandleKey(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
  // A letter, digit or "." typed: the keyboard wizard, its choice acted on
  // (with `overlay`, Ctrl held, an instrument is overlaid). False when the
  // key opens no wizard.
  bool TypeIntoWizard(int key, const QString& text, bool overlay);
  // An instrument shown (or overlaid), a period or chart type applied, an
  // indicator chosen for the selected sub-chart, "05" as F5.
  void ActOnWizardEntry(const WizardEntry& entry, bool overlay = false);
  // The view's context menu; the caller owns it.
  std::unique_ptr<QMenu> CreateContextMenu();
  // The range menu after a right-button selection.
  std::unique_ptr<QMenu> CreateRangeMenu();
  // The view as painted, at the widget's size.
  QImage RenderImage();
  // The hover tip's text at a point ("" when none), for tests and the tip.
  QString TipTextAt(QPoint p);

  // Yes/No questions; tests answer them. Default: a message box.
  std::function<bool(const QString& caption, const QString& text)> askHook;
  // Messages (caption, text); default: a message box.
  std::function<void(const QString& caption, const QString& text)> messageHook;
  // The instrument for an overlay; default: the instrument picker.
  std::function<InstrumentInfo*(const QString& caption)> pickInstrumentHook;
  // A formula of the kind for "选择指标" / "指标叠加" (indicators) or
  // "公式系统指示" (K-line patterns); default: a list dialog.
  std::function<const CFormula*(const QString& caption, int kind)> pickFormulaHook;
  // The combined conditions "选择指标" offers; none while unset.
  std::function<std::vector<CCombineCondition>()> combinedConditionsSource;
  // "选择指标", built and handed over instead of shown (tests); its result is
  // applied when the hook leaves it accepted.
  std::function<void(SelectConditionDialog& dialog)> conditionDialogHook;
  // The profit dialog, built and handed over instead of shown (tests).
  std::function<void(TradeProfitDialog& dialog)> profitDialogHook;
  // "探索最优参数..." (global false) and "优选交易系统..." (global true) of the
  // range menu with its bars' times, and "优选交易系统(&O)" of the context menu
  // (no range): the parameter search. The items stay disabled while empty.
  std::function<void(bool global, bool haveRange, int64_t from, int64_t to)> searchHook;

 signals:
  void periodChanged(int period);
  // Esc with the cursor hidden: the quote list is wanted.
  void quoteListRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  enum class Drag { kNone, kBorder, kValueAxis, kValueStretch, kTimeAxis, kSelect };
  struct OverlayEntry {
    InstrumentInfo* instrument;
  };

  void BuildPanes();
  // A new view over the current panes; keeps the old view's range.
  void MakeView(bool newSeries);
  void LayoutIfNeeded();
  void UpdateTitle();
  void SaveSettings();
  void Changed();
  void EvaluatePanes();
  KLineSeries LoadSeries(InstrumentInfo& inst) const;
  void ReloadIntraday();
  void ShowRangeMenu(QPoint global);
  void ShowAreaMenu(const ChartHit& hit, QPoint global);
  void AddIndicatorItems(QMenu* menu);
  void AddTradeItems(QMenu* menu);
  // The range menu's "交易系统收益" and search items; the context menus'
  // "优选交易系统(&O)".
  void AddRangeTradeItems(QMenu* menu);
  void AddSearchItem(QMenu* menu);
  FeeRates Fees() const;
  const CFormula* PickFormula(const QString& caption, int kind);
  void ShowRangeStatistics();
  void SaveChartInteractive();
  // "调整指标参数" / "调整K线模式参数": one dialog over the instance's
  // values, each valid edit handed to `apply` at once.
  void AdjustParameters();
  void AdjustPatternParameters();
  void RunParameterDialog(const FormulaInstance& instance, const std::function<void(const std::vector<float>&)>& apply);
  void ShowUsageNote();
  void UpdateCursorFromPointer(QPoint p);
  void ShowCursorTip();
  bool Ask(const QString& caption, const QString& text);
  void Message(const QString& caption, const QString& text);
  void Watch(InstrumentInfo& inst);

  Terminal& terminal_;
  InstrumentInfo* instrument_;
  std::vector<InstrumentInfo*> instrumentList_;
  ChartViewState state_;  // what the user chose: period, pane count, formulas
  int lastKLinePeriod_ = kPeriodDay;
  MainChartType chartType_ = MainChartType::kCandle;
  int coordinateMode_ = 0;
  std::unique_ptr<StoreFormulaEnvironment> environment_;
  std::unique_ptr<ChartPanes> panes_;
  std::unique_ptr<ChartView> view_;
  std::unique_ptr<IntradayPane> intraday_;
  std::unique_ptr<ChartPaneContent> intradayFormulas_;
  std::unique_ptr<ChartWindowObserver> observer_;
  std::unique_ptr<ChartDataTip> tip_;
  std::vector<OverlayEntry> overlays_;
  bool arbitrage_ = false;
  MainChartType typeBeforeArbitrage_ = MainChartType::kCandle;
  KLineSeries series_;  // the instrument's own bars (the view may show a spread)
  QString paneMessage_;
  bool messageShown_ = false;
  QImage buffer_;
  QSize laidOut_;
  bool dirty_ = true;

  Drag drag_ = Drag::kNone;
  int dragPane_ = -1;
  QPoint pressPos_, lastPos_;
  Qt::MouseButton dragButton_ = Qt::NoButton;
  bool dragged_ = false;
  std::optional<std::pair<int, int>> selectedBars_;
  // The trade indication's marks were clicked: Delete removes it.
  bool tradeSelected_ = false;
  // "资金曲线" is on; shown while there is an indication and room.
  bool equityWanted_ = false;
};

}  // namespace hx
