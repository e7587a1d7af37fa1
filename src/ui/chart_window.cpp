/*
 * Shows one instrument either as an intraday pane or as a K-line ChartView with indicator panes,
 * overlays or an arbitrage spread. ChartWindowObserver receives hub data for the watched
 * instruments and calls Reload. Reload loads the series from the store, passes them to the view,
 * evaluates the formulas and marks the buffer dirty. RenderImage then lays out and paints into
 * buffer_, which paintEvent copies to the screen. Changes of instrument, period or pane count
 * rebuild through BuildPanes and MakeView, which detach the panes from the old view, carry state
 * across and reload. RequestData asks the hub for quotes and history.
 */
#include "ui/chart_window.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <utility>

#include "app/formula_environment.h"
#include "base/gbk.h"
#include "chart/chart_axis.h"
#include "chart/chart_panes.h"
#include "chart/chart_tips.h"
#include "chart/intraday_pane.h"
#include "formula/chip_distribution.h"
#include "marketdata/instrument_store.h"
#include "marketdata/period_series.h"
#include "ui/chart_data_tip.h"
#include "ui/chart_window_internal.h"
#include "ui/instrument_picker.h"
#include "ui/key_wizard_dialog.h"
#include "ui/period_menu.h"
#include "ui/qt_canvas.h"
#include "ui/range_stat_dialog.h"
#include "ui/save_chart_dialog.h"
#include "views/quote_fields.h"

namespace hx {

namespace chartwin {
// A single flag shared by every chart window. A toggle in one window reaches the other windows'
// views only when they next run MakeView or Reload.
bool g_crossCursor = false;
}  // namespace chartwin

using chartwin::g_crossCursor;
using chartwin::kZoomSelectionBars;

namespace {

// The index is the MainChartType value: the menu casts the index to the type and checks the
// current type by comparing it with the index.
const char* const kChartTypeTexts[5] = {"蜡烛线", "美国线", "价位线", "宝塔线", "鬼变脸"};

// The history request that feeds a period; 0 for none.
uint16_t HistoryKindOf(int period) {
  // For example, kPeriodMin15 is fed by the five-minute history and kPeriodMinN by the one-minute
  // history. Any period not listed falls through to the day history.
  switch (period) {
    case kPeriodIntraday: return kMsgMinutes;
    case kPeriodTick: return kMsgTicks;
    case kPeriodMin1: case kPeriodMin3: case kPeriodMinN: return kMsgHistoryMin1;
    case kPeriodMin5: case kPeriodMin15: case kPeriodMin30: case kPeriodMin60: return kMsgHistoryMin5;
    default: return kMsgHistoryDay;
  }
}

QString U(std::string_view gbk) { return QString::fromStdString(GbkToUtf8(gbk)); }

}  // namespace

class ChartWindowObserver : public DataObserver {
 public:
  ChartWindowObserver(MarketDataHub& hub, ChartWindow& window) : DataObserver(hub), window_(window) {}
  // Apart from news pushes, any message for any watched instrument reloads the main series and
  // every overlay and re-runs the formulas.
  void OnData(const void*, uint32_t messageType) override {
    // Only watched instruments reach here: the window's own and its overlays.
    if (messageType == kMsgNewsPush) return;
    window_.Reload();
  }
  // After a reconnect, quotes are requested again even on an intraday chart.
  void OnReconnect() override { window_.RequestData(true); }

 private:
  ChartWindow& window_;
};

ChartWindow::ChartWindow(Terminal& terminal, InstrumentInfo& instrument, int period, QWidget* parent)
    : QWidget(parent), terminal_(terminal), instrument_(&instrument) {
  // Opaque painting is possible because paintEvent copies a buffer as large as the widget,
  // covering every pixel.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  // The management panel opens on its formula page for a chart.
  setProperty("isChart", true);
  const RegistrySettings& s = terminal_.app.settings;
  // A period of 0 falls back to the stored default. Normalise runs only after the period, pane
  // count and formula list are all set.
  state_.period = period != 0 ? period : s.period;
  state_.paneCount = s.numChart;
  state_.formulaList = s.lastIndi;
  state_.Normalise();
  // lastKLinePeriod_ is the period TogglePeriod returns to. A window that starts intraday keeps
  // the member's initial value until a K-line period is chosen.
  if (state_.period != kPeriodIntraday) lastKLinePeriod_ = state_.period;

  std::string libraryDir = terminal_.app.paths.systemDir;
  // The trailing slash lets library file names be appended directly. An empty directory stays
  // empty.
  if (!libraryDir.empty() && libraryDir.back() != '/') libraryDir += '/';
  environment_ = std::make_unique<StoreFormulaEnvironment>(terminal_.app.store.get(), &terminal_.app.formulas,
                                                           libraryDir, PeriodSettingsOf(s));
  // Without a hub there is no observer, so Watch, Unwatch and RequestData do nothing and the
  // window shows only what the store already holds.
  if (terminal_.hub) observer_ = std::make_unique<ChartWindowObserver>(*terminal_.hub, *this);
  Watch(*instrument_);
  // The tip has no parent, so it is a separate top-level tool window owned through tip_.
  tip_ = std::make_unique<ChartDataTip>();
  intraday_ = std::make_unique<IntradayPane>(s);
  intradayFormulas_ = std::make_unique<ChartPaneContent>(IndicatorColours::From(s));
  intradayFormulas_->SetEnvironment(environment_.get());
  intraday_->SetFormulas(intradayFormulas_.get());
  // The panes must exist before MakeView attaches them and reloads, and the view must exist before
  // the data requests are answered.
  BuildPanes();
  MakeView(true);
  RequestData();
}

ChartWindow::~ChartWindow() {
  // The view holds the panes' hooks; the observer must stop calling back first.
  observer_.reset();
  // The panes are detached while the view still exists, before the members are destroyed.
  if (view_ && panes_) panes_->DetachFrom(*view_);
}

bool ChartWindow::hasIndicators() const { return panes_ && panes_->paneCount() > 0; }
bool ChartWindow::crossCursorShown() { return g_crossCursor; }

void ChartWindow::Watch(InstrumentInfo& inst) {
  if (terminal_.hub && observer_) terminal_.hub->Watch(*observer_, inst);
}

// A box waits for the user: the connection reads nothing meanwhile.
bool ChartWindow::Ask(const QString& caption, const QString& text) {
  ReadingPaused pause(terminal_.connection.get());
  if (askHook) return askHook(caption, text);
  return QMessageBox::question(this, caption, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void ChartWindow::Message(const QString& caption, const QString& text) {
  ReadingPaused pause(terminal_.connection.get());
  if (messageHook) return messageHook(caption, text);
  QMessageBox::information(this, caption, text);
}

// --- building ----------------------------------------------------------------

void ChartWindow::BuildPanes() {
  const RegistrySettings& s = terminal_.app.settings;
  // The panes are detached from the view before panes_ is replaced, so the view keeps no hooks
  // into the destroyed panes.
  if (view_ && panes_) panes_->DetachFrom(*view_);
  // The K-line pattern is the window's and outlives the panes.
  const CFormula* pattern = nullptr;
  std::vector<float> patternValues;
  if (const FormulaInstance* p = panes_ ? panes_->pattern() : nullptr) {
    pattern = p->formula;
    patternValues = p->parameterValues;
  }
  // So is the trade indication.
  const CTradeSystem* trade = nullptr;
  std::vector<float> tradeValues;
  if (const TradeIndication* t = panes_ ? panes_->tradeIndication() : nullptr) {
    trade = t->system();
    tradeValues = t->instance().parameterValues;
  }
  // And the condition marks.
  std::optional<CCombineCondition> condition;
  if (const ConditionMarks* c = panes_ ? panes_->conditionMarks() : nullptr) condition = c->condition();
  // The new panes receive the carried pattern, fee rates, trade system and condition after Build,
  // so a change of pane count keeps them.
  panes_ = std::make_unique<ChartPanes>(IndicatorColours::From(s));
  panes_->SetEnvironment(environment_.get());
  std::string caption, text;
  // Build reports a failure through the callback. Only the last caption and text reported are
  // kept.
  const ChartViewState built = panes_->Build(
      state_, LookupIn(terminal_.app.formulas), [&](const std::string& c, const std::string& t) {
        caption = c;
        text = t;
      });
  // Without the formulas the window still shows the panes asked for, framed.
  if (built.paneCount >= state_.paneCount) state_.formulaList = built.formulaList;
  if (pattern) panes_->SetPattern(pattern, &patternValues);
  panes_->SetFeeRates(Fees());
  if (trade) panes_->SetTradeSystem(trade, &tradeValues);
  if (condition) panes_->SetCondition(*condition);
  if (!text.empty()) {
    paneMessage_ = QString::fromUtf8(text);
    // Only the first failure in a window's lifetime opens a box. Later failures just replace
    // paneMessage_, which the pending box reads when it runs.
    if (!messageShown_) {
      messageShown_ = true;
      // Shown once the window is up, not from inside its construction.
      const QString title = QString::fromUtf8(caption);
      // With this as the context object, the queued box is dropped if the window is destroyed
      // before the event loop runs it.
      QTimer::singleShot(0, this, [this, title] {
        ReadingPaused pause(terminal_.connection.get());
        QMessageBox::critical(this, title, paneMessage_);
      });
    }
  }
}

void ChartWindow::MakeView(bool newSeries) {
  const RegistrySettings& s = terminal_.app.settings;
  // The old view stays alive until the new one has taken its visible range through KeepRangeFrom.
  std::unique_ptr<ChartView> old = std::move(view_);
  if (old && panes_) panes_->DetachFrom(*old);
  ChartViewState built = state_;
  // The equity curve takes one more sub-chart while there is room.
  const bool equity = equityWanted_ && panes_->tradeIndication() && state_.paneCount < kMaxPanes;
  panes_->ShowEquity(equity);
  if (equity) built.paneCount = state_.paneCount + 1;
  view_ = std::make_unique<ChartView>(s, built);
  view_->SetInstrument(GbkToUtf8(instrument_->Name()), instrument_->decimals);
  view_->SetMainChartType(chartType_);
  view_->SetCoordinateMode(coordinateMode_);
  view_->SetAxisStripFill(true);
  view_->SetCrossCursor(g_crossCursor);
  intraday_->SetCrossCursor(g_crossCursor);
  // newSeries is true from SetInstrument, SetPeriod and the constructor, and false from
  // SetPaneCount.
  if (old) view_->KeepRangeFrom(*old, newSeries);
  // The overlays stay with the window; Reload gives them their series.
  for (const OverlayEntry& o : overlays_) view_->AddOverlay(GbkToUtf8(o.instrument->Name()), KLineSeries(state_.period, 0));
  if (arbitrage_ && !overlays_.empty()) view_->SetArbitrage(GbkToUtf8(overlays_[0].instrument->Name()));
  panes_->AttachTo(*view_);
  // Clearing laidOut_ makes the next LayoutIfNeeded lay out the new view, even though the widget
  // size has not changed.
  laidOut_ = QSize();
  Reload();
  UpdateTitle();
}

KLineSeries ChartWindow::LoadSeries(InstrumentInfo& inst) const {
  InstrumentStore* store = terminal_.app.store.get();
  std::unique_ptr<KLineSeries> series;
  if (store) series = LoadPeriodSeries(*store, inst, state_.period, 0, PeriodSettingsOf(terminal_.app.settings));
  // A missing store or a failed load gives an empty series of the current period.
  if (!series) return KLineSeries(state_.period, 0);
  // The count is clamped into [0, capacity], so users of count never read past the bars.
  series->count = std::clamp(series->count, 0, series->capacity());
  return std::move(*series);
}

void ChartWindow::Reload() {
  if (!view_) return;
  if (intraday()) {
    ReloadIntraday();
    return;
  }
  series_ = LoadSeries(*instrument_);
  // shown is a copy of the main series. In arbitrage mode it is replaced by the spread of the main
  // series against the first overlay aligned to the main bars, while series_ keeps the raw main
  // series.
  KLineSeries shown = series_;
  std::vector<KLineSeries> others;
  for (const OverlayEntry& o : overlays_) others.push_back(LoadSeries(*o.instrument));
  if (arbitrage_ && !others.empty()) shown = ArbitrageSeries(series_, AlignOverlaySeries(series_, others[0]));

  // The last price as the quote list shows it: futures and kind 4 against the
  // previous settlement, in the list's colours.
  std::optional<TitleQuote> quote;
  // The title quote is shown only for a positive last price outside arbitrage. Otherwise nullopt
  // clears any earlier quote.
  if (instrument_->quote[kFieldLast] > 0 && !arbitrage_)
    quote = TitleQuote{FieldValueText(*instrument_, kFieldLast),
                       ListColors::From(terminal_.app.settings).Of(FieldColorRole(*instrument_, kFieldLast))};
  view_->SetQuote(std::move(quote));
  view_->SetSeries(shown);
  // The formulas run over what the main pane shows (the spread in arbitrage).
  panes_->SetFeeRates(Fees());
  panes_->EvaluateAll(instrument_, view_->series().bars.data(), view_->series().count, state_.period);
  // The overlays get their series only outside arbitrage, because the spread already contains the
  // other instrument.
  for (size_t i = 0; i < others.size() && !arbitrage_; ++i) view_->SetOverlaySeries(i, others[i]);
  // The titles show the cursor's bar while the cursor is shown.
  panes_->SetCursor(g_crossCursor ? view_->cursorBar() : -1);
  view_->Refresh();
  Changed();
}

void ChartWindow::ReloadIntraday() {
  InstrumentStore* store = terminal_.app.store.get();
  const MarketInfo* market = store ? store->MarketOf(*instrument_) : nullptr;
  std::unique_ptr<KLineSeries> series = store ? BuildIntradaySeries(*store, *instrument_) : nullptr;
  intraday_->SetInstrument(GbkToUtf8(instrument_->Name()), instrument_->decimals, instrument_->kind());
  intraday_->SetQuote(IntradayQuote::From(*instrument_));
  intraday_->SetMarket(market);
  intraday_->SetSeries(series.get());
  // The intraday formulas run only when a minute series was built and at least one formula has
  // been added.
  if (series && intradayFormulas_->size() > 0)
    intradayFormulas_->EvaluateAll(instrument_, series->bars.data(), std::clamp(series->count, 0, series->capacity()),
                                   kPeriodIntraday);
  Changed();
}

bool ChartWindow::AddIntradayIndicator(const CFormula* formula) {
  if (!formula) return false;
  intradayFormulas_->Add(formula);
  // A formula added while a K-line chart is shown is evaluated at the next intraday reload.
  if (intraday()) ReloadIntraday();
  return true;
}

size_t ChartWindow::intradayIndicatorCount() const { return intradayFormulas_->size(); }

void ChartWindow::EvaluatePanes() {
  panes_->EvaluateAll(instrument_, view_->series().bars.data(), view_->series().count, state_.period);
  view_->Refresh();
}

void ChartWindow::RequestData(bool reconnected) {
  if (!terminal_.hub) return;
  std::vector<InstrumentInfo*> list{instrument_};
  for (const OverlayEntry& o : overlays_) list.push_back(o.instrument);
  // Switching to intraday needs the minutes only; after a reconnect the
  // quotes are asked for again too.
  if (!intraday() || reconnected) terminal_.hub->RequestData(list, kMsgQuotes);
  // The history kind follows the current period, and the list includes every overlay.
  terminal_.hub->RequestData(list, HistoryKindOf(state_.period));
}

void ChartWindow::UpdateTitle() {
  setWindowTitle(U(instrument_->Name()) + " " + QString::fromUtf8(PeriodName(state_.period)));
}

void ChartWindow::SaveSettings() {
  RegistrySettings& s = terminal_.app.settings;
  // The formula list is read back from the panes, so indicators changed inside the panes are
  // stored.
  state_.formulaList = panes_->FormulaList();
  // The proportions with the equity pane are not those of the panes chosen.
  const PaneSplit split =
      view_->split().paneCount() == state_.paneCount ? view_->split() : PaneSplit::FromSettings(s, state_.paneCount);
  // StoreViewSettings only changes the in-memory settings. The next line writes them, and a failed
  // write is reported with the settings path.
  StoreViewSettings(state_, split, s);
  if (!terminal_.app.SaveViewSettings()) ReportFailedWrites(this, {terminal_.app.SettingsPath()}, true);
}

void ChartWindow::Changed() {
  // Without dirty_, RenderImage would copy the old buffer unchanged.
  dirty_ = true;
  update();
}

// --- instrument, period, panes --------------------------------------------------

void ChartWindow::SetInstrumentList(std::vector<InstrumentInfo*> list) { instrumentList_ = std::move(list); }

void ChartWindow::SetInstrument(InstrumentInfo& inst) {
  if (&inst == instrument_) return;
  // Only the main instrument is unwatched. The overlays stay watched and are reloaded against the
  // new main series.
  if (terminal_.hub && observer_) terminal_.hub->Unwatch(*observer_, *instrument_);
  instrument_ = &inst;
  Watch(inst);
  selectedBars_.reset();
  MakeView(true);
  RequestData();
}

void ChartWindow::NextInstrument(int step) {
  if (instrumentList_.empty()) return;
  const auto it = std::find(instrumentList_.begin(), instrumentList_.end(), instrument_);
  const int n = static_cast<int>(instrumentList_.size());
  // An instrument not in the list enters from the nearer end: a forward step starts from -1 and
  // lands on the first entry, a backward step starts from 0 and wraps to the last.
  int at = it == instrumentList_.end() ? (step > 0 ? -1 : 0) : static_cast<int>(it - instrumentList_.begin());
  // Adding n before the second modulo keeps negative steps in range. For example, n = 5, at = 0
  // and step = -1 give ((-1 % 5) + 5) % 5 = 4.
  at = ((at + step) % n + n) % n;
  // A null entry in the list is skipped without changing the instrument.
  if (InstrumentInfo* next = instrumentList_[static_cast<size_t>(at)]) SetInstrument(*next);
}

void ChartWindow::SetPeriod(int period) {
  // Periods outside [kPeriodIntraday, kPeriodDayN] and the current period are ignored. Every
  // accepted change is saved to the settings and signalled.
  if (period < kPeriodIntraday || period > kPeriodDayN || period == state_.period) return;
  state_.period = period;
  if (period != kPeriodIntraday) lastKLinePeriod_ = period;
  tip_->HideTip();
  selectedBars_.reset();
  MakeView(true);
  RequestData();
  SaveSettings();
  emit periodChanged(period);
}

void ChartWindow::TogglePeriod() {
  SetPeriod(state_.period == kPeriodIntraday ? lastKLinePeriod_ : kPeriodIntraday);
}

void ChartWindow::NextPeriod(int step) {
  int p = state_.period;
  // A period below kPeriodMin1 jumps to kPeriodMin1 going forward, or to kPeriodDayN going back.
  // Otherwise the step wraps between those two ends.
  if (p < kPeriodMin1) {
    p = step > 0 ? kPeriodMin1 : kPeriodDayN;
  } else {
    p += step;
    if (p > kPeriodDayN) p = kPeriodMin1;
    if (p < kPeriodMin1) p = kPeriodDayN;
  }
  SetPeriod(p);
}

void ChartWindow::SetPaneCount(int count) {
  if (count < 1 || count > kMaxPanes || count == state_.paneCount) return;
  // The current formulas are taken before the rebuild, so the panes that remain keep their
  // indicators. MakeView(false) keeps the visible range.
  state_.formulaList = panes_->FormulaList();
  state_.paneCount = count;
  BuildPanes();
  MakeView(false);
  SaveSettings();
}

void ChartWindow::SetMainChartType(MainChartType type) {
  chartType_ = type;
  view_->SetMainChartType(type);
  Changed();
}

void ChartWindow::SetCoordinateMode(int mode) {
  // An out-of-range mode is pulled to the nearest valid one; for example, -1 becomes 0.
  coordinateMode_ = std::clamp(mode, 0, kCoordinateModeCount - 1);
  view_->SetCoordinateMode(coordinateMode_);
  Changed();
}

void ChartWindow::ToggleCrossCursor() {
  // Only this window's view and intraday pane are updated now. The other windows read the flag
  // later.
  g_crossCursor = !g_crossCursor;
  view_->SetCrossCursor(g_crossCursor);
  // Hiding the cursor also clears the cursor bar in the pane titles and the intraday cursor
  // minute, using -1 for none.
  if (!g_crossCursor) {
    panes_->SetCursor(-1);
    intraday_->SetCursorMinute(-1);
  }
  intraday_->SetCrossCursor(g_crossCursor);
  tip_->HideTip();
  Changed();
}

// --- overlays ------------------------------------------------------------------

void ChartWindow::AddOverlay(InstrumentInfo& other) {
  // Overlays are refused in arbitrage mode. The main instrument and instruments already overlaid
  // are ignored.
  if (&other == instrument_ || arbitrage_) return;
  for (const OverlayEntry& o : overlays_)
    if (o.instrument == &other) return;
  // Only the first overlay offers the switch to percent coordinates, and only when that mode is
  // not already set.
  if (overlays_.empty() && coordinateMode_ != kCoordPercent && Ask("", "是否将主图坐标设为百分比坐标?"))
    SetCoordinateMode(kCoordPercent);
  overlays_.push_back({&other});
  Watch(other);
  view_->AddOverlay(GbkToUtf8(other.Name()), LoadSeries(other));
  RequestData();
  Changed();
}

void ChartWindow::SetArbitrage(InstrumentInfo& other) {
  if (&other == instrument_) return;
  RemoveOverlays();
  // The current type is remembered so that RemoveOverlays can restore it when leaving arbitrage.
  typeBeforeArbitrage_ = chartType_;
  overlays_.push_back({&other});
  arbitrage_ = true;
  Watch(other);
  SetMainChartType(MainChartType::kPriceLine);
  view_->AddOverlay(GbkToUtf8(other.Name()), LoadSeries(other));
  view_->SetArbitrage(GbkToUtf8(other.Name()));
  RequestData();
  Reload();
}

void ChartWindow::RemoveOverlays() {
  if (overlays_.empty()) return;
  // Every overlay is unwatched, but the main instrument stays watched.
  if (terminal_.hub && observer_)
    for (const OverlayEntry& o : overlays_) terminal_.hub->Unwatch(*observer_, *o.instrument);
  overlays_.clear();
  // The spread is drawn as a price line; the bars come back as they were.
  if (std::exchange(arbitrage_, false)) SetMainChartType(typeBeforeArbitrage_);
  view_->ClearOverlays();
  Reload();
}

// --- copy, save, statistics -------------------------------------------------------

QString ChartWindow::CopyDataText() {
  const KLineSeries& s = view_->series();
  const VisibleRange& r = view_->visibleRange();
  const int pane = view_->selectedPane();
  // A selected indicator pane copies its own data. Pane 0, or a number beyond the pane count,
  // copies the main series.
  if (pane > 0 && pane < panes_->paneCount())
    return QString::fromStdString(
        panes_->pane(pane).content().CopyDataText(s, r.firstVisible, r.lastVisible, state_.period));
  InstrumentStore* store = terminal_.app.store.get();
  const bool index = store && SeriesContext::Of(*store, *instrument_, PeriodSettingsOf(terminal_.app.settings)).isIndex;
  return QString::fromStdString(hx::CopyDataText(std::string(instrument_->Code()), GbkToUtf8(instrument_->Name()),
                                             PeriodName(state_.period), s, r.firstVisible, r.lastVisible,
                                             state_.period, instrument_->decimals, instrument_->kind(), index));
}

bool ChartWindow::CopyData() {
  const QString text = CopyDataText();
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard) clipboard->setText(text);
  // The clipboard is read back to confirm the write. A missing clipboard and one that did not take
  // the text both count as failures.
  if (!clipboard || clipboard->text() != text) {
    Message("", "打开剪贴板失败");
    return false;
  }
  return true;
}

bool ChartWindow::SaveChart(const QString& path, int w, int h, QString* error) {
  // Marking the buffer dirty forces a fresh render, even when the buffer is current, before
  // SaveChartImage receives the requested size.
  dirty_ = true;
  const QImage image = RenderImage();
  return SaveChartDialog::SaveChartImage(image, path, w, h, error);
}

void ChartWindow::SaveChartInteractive() {
  // A window with no area offers no image to save.
  if (width() <= 0 || height() <= 0) return;
  const QString name = QDir::home().filePath(QString::fromStdString(std::string(instrument_->Code())) + ".bmp");
  SaveChartDialog dialog(name, width(), height(), this);
  if (dialog.exec() != QDialog::Accepted) return;
  QString error;
  if (!SaveChart(dialog.fileName(), dialog.imageWidth(), dialog.imageHeight(), &error))
    Message("输出图形", error.isEmpty() ? "图形保存失败" : error);
}

void ChartWindow::SetSelectedBars(int first, int last) {
  // The order of the ends does not matter: first 30 and last 10 become 10 to 30.
  if (first > last) std::swap(first, last);
  const int n = view_->series().count;
  // With n = 100, a last value of 150 becomes 99. With no bars, both ends clamp to 0.
  first = std::clamp(first, 0, std::max(0, n - 1));
  last = std::clamp(last, 0, std::max(0, n - 1));
  selectedBars_ = std::make_pair(first, last);
}

bool ChartWindow::ZoomToSelection() {
  if (!selectedBars_) return false;
  const bool zoomed = view_->ZoomToSelection(selectedBars_->first, selectedBars_->second);
  if (zoomed) Changed();
  return zoomed;
}

bool ChartWindow::RestoreZoom() {
  const bool restored = view_->RestoreZoom();
  if (restored) Changed();
  return restored;
}

void ChartWindow::ShowRangeStatistics() {
  // Statistics need both a selection and at least one bar.
  if (!selectedBars_ || view_->series().count <= 0) return;
  // The stored day history as the formulas take it: the cached day series
  // is missing on minute charts and carries today's quote on day charts.
  const float capital = TradableCapital(*instrument_, environment_->StoredDaySeries(*instrument_));
  RangeStatDialog dialog(view_->series(), selectedBars_->first, selectedBars_->second, instrument_->decimals,
                         U(instrument_->Name()), static_cast<int>(capital), this);
  dialog.exec();
}

// --- menus -----------------------------------------------------------------------

std::unique_ptr<QMenu> ChartWindow::CreateContextMenu() {
  auto menu = std::make_unique<QMenu>();
  QMenu* periods = menu->addMenu("分析周期");
  AddPeriodItems(periods, true);
  for (QAction* a : periods->actions()) {
    a->setCheckable(true);
    // Each period action carries its period id in data(), which sets its check mark and the period
    // its click selects.
    a->setChecked(a->data().toInt() == state_.period);
    const int p = a->data().toInt();
    connect(a, &QAction::triggered, this, [this, p] { SetPeriod(p); });
  }
  connect(menu->addAction("分时日线切换\tF5"), &QAction::triggered, this, &ChartWindow::TogglePeriod);
  connect(menu->addAction("分析周期切换\tF8"), &QAction::triggered, this, [this] { NextPeriod(1); });
  menu->addSeparator();

  QMenu* types = menu->addMenu("主图类型");
  for (int t = 0; t < 5; ++t) {
    QAction* a = types->addAction(QString::fromUtf8(kChartTypeTexts[t]));
    a->setCheckable(true);
    a->setChecked(static_cast<int>(chartType_) == t);
    connect(a, &QAction::triggered, this, [this, t] { SetMainChartType(static_cast<MainChartType>(t)); });
  }
  QMenu* modes = menu->addMenu("主图坐标");
  // The intraday chart has its own scale.
  modes->setEnabled(!intraday());
  for (int m = 0; m < kCoordinateModeCount; ++m) {
    QAction* a = modes->addAction(QString::fromUtf8(CoordinateModeName(m)));
    a->setCheckable(true);
    a->setChecked(coordinateMode_ == m);
    connect(a, &QAction::triggered, this, [this, m] { SetCoordinateMode(m); });
  }
  // The calendar axis comes later.
  menu->addAction("公历时间坐标(&S)")->setEnabled(false);
  menu->addAction("农历时间坐标(&L)")->setEnabled(false);
  menu->addAction("显示节气月相坐标线(&J)")->setEnabled(false);
  QAction* cursor = menu->addAction("十字游标(&C)\t双击左键");
  cursor->setCheckable(true);
  cursor->setChecked(g_crossCursor);
  connect(cursor, &QAction::triggered, this, &ChartWindow::ToggleCrossCursor);
  QAction* tenPercent = menu->addAction("10%分时线坐标(T)");
  tenPercent->setCheckable(true);
  tenPercent->setChecked(intraday_->tenPercent());
  tenPercent->setEnabled(intraday());
  connect(tenPercent, &QAction::triggered, this, [this] {
    intraday_->SetTenPercent(!intraday_->tenPercent());
    Changed();
  });
  menu->addSeparator();

  auto pickInstrument = [this](const QString& caption) -> InstrumentInfo* {
    if (pickInstrumentHook) return pickInstrumentHook(caption);
    if (!terminal_.app.store) return nullptr;
    InstrumentPicker picker(*terminal_.app.store, InstrumentPicker::kSingle, caption, {}, this);
    if (picker.exec() != QDialog::Accepted || picker.chosen().empty()) return nullptr;
    return picker.chosen().front();
  };
  QAction* overlay = menu->addAction("主图叠加(&K)...");
  overlay->setEnabled(!intraday());
  connect(overlay, &QAction::triggered, this, [this, pickInstrument] {
    if (InstrumentInfo* other = pickInstrument("主图叠加")) AddOverlay(*other);
  });
  QAction* spread = menu->addAction("套利分析(&S)...");
  spread->setEnabled(!intraday());
  connect(spread, &QAction::triggered, this, [this, pickInstrument] {
    if (InstrumentInfo* other = pickInstrument("套利分析")) SetArbitrage(*other);
  });
  QAction* removeOverlay = menu->addAction(arbitrage_ ? "删除品种叠加" : "删除主图叠加");
  removeOverlay->setEnabled(!overlays_.empty());
  connect(removeOverlay, &QAction::triggered, this, &ChartWindow::RemoveOverlays);
  menu->addSeparator();

  connect(menu->addAction("复制数据"), &QAction::triggered, this, [this] { CopyData(); });
  connect(menu->addAction("输出图形(&O)\tCtrl+O"), &QAction::triggered, this, &ChartWindow::SaveChartInteractive);
  QAction* restore = menu->addAction("取消放大");
  // Undoing the zoom is offered only while the view is zoomed.
  restore->setEnabled(view_->visibleRange().zoomed());
  connect(restore, &QAction::triggered, this, &ChartWindow::RestoreZoom);
  // The trade-information panel and the drawing tools come later.
  menu->addAction("交易信息(&I)\tF6")->setEnabled(false);
  menu->addAction("画线工具")->setEnabled(false);
  menu->addSeparator();
  // The K-line chart uses the shared indicator items. The intraday chart adds or deletes its own
  // pane formulas.
  if (!intraday()) {
    AddIndicatorItems(menu->addMenu("指标"));
  } else {
    QMenu* indicators = menu->addMenu("指标");
    connect(indicators->addAction("指标叠加"), &QAction::triggered, this,
            [this] { AddIntradayIndicator(PickFormula("指标叠加", kPaneFormulaKind)); });
    QAction* remove = indicators->addAction("删除指标");
    remove->setEnabled(intradayFormulas_->size() > 0);
    connect(remove, &QAction::triggered, this, &ChartWindow::DeleteSelected);
  }
  AddSearchItem(menu.get());
  menu->addSeparator();
  for (int n = 1; n <= kMaxPanes; ++n) {
    QAction* a = menu->addAction(QString("%1图组合").arg(n));
    a->setCheckable(true);
    a->setChecked(state_.paneCount == n);
    a->setEnabled(!intraday());
    connect(a, &QAction::triggered, this, [this, n] { SetPaneCount(n); });
  }
  return menu;
}

std::unique_ptr<QMenu> ChartWindow::CreateRangeMenu() {
  auto menu = std::make_unique<QMenu>();
  // The count includes both ends, so a selection from 10 to 19 gives 10 bars. Zooming needs at
  // least kZoomSelectionBars bars.
  const int bars = selectedBars_ ? selectedBars_->second - selectedBars_->first + 1 : 0;
  QAction* zoom = menu->addAction("放大选择区域");
  zoom->setEnabled(bars >= kZoomSelectionBars);
  connect(zoom, &QAction::triggered, this, &ChartWindow::ZoomToSelection);
  connect(menu->addAction("选区时段统计..."), &QAction::triggered, this, &ChartWindow::ShowRangeStatistics);
  AddRangeTradeItems(menu.get());
  return menu;
}

void ChartWindow::ShowRangeMenu(QPoint global) {
  std::unique_ptr<QMenu> menu = CreateRangeMenu();
  // exec blocks until the menu closes, and the menu is deleted when the function returns.
  menu->exec(global);
}

void ChartWindow::ShowAreaMenu(const ChartHit& hit, QPoint global) {
  std::unique_ptr<QMenu> menu;
  // The checks run in order: the main value axis, the time axis, a trade mark on the main plot,
  // then the full context menu.
  if (hit.area == ChartArea::kValueAxis && hit.pane == 0) {
    // The value axis offers the coordinate modes.
    menu = std::make_unique<QMenu>();
    for (int m = 0; m < kCoordinateModeCount; ++m) {
      QAction* a = menu->addAction(QString::fromUtf8(CoordinateModeName(m)));
      a->setCheckable(true);
      a->setChecked(coordinateMode_ == m);
      connect(a, &QAction::triggered, this, [this, m] { SetCoordinateMode(m); });
    }
  } else if (hit.area == ChartArea::kTimeAxis) {
    menu = std::make_unique<QMenu>();
    menu->addAction("公历时间坐标(&S)")->setEnabled(false);
    menu->addAction("农历时间坐标(&L)")->setEnabled(false);
  } else if (hit.area == ChartArea::kPlot && hit.pane == 0 && TradeSignalBarAt(mapFromGlobal(global)) >= 0) {
    // A trade mark: the indication's own menu.
    tradeSelected_ = true;
    menu = CreateTradeMenu();
  } else {
    menu = CreateContextMenu();
  }
  menu->exec(global);
}

// --- painting --------------------------------------------------------------------

QImage ChartWindow::RenderImage() {
  LayoutIfNeeded();
  // The image is reallocated only when the size changes, and repainted only when it is dirty or
  // newly allocated.
  if (dirty_ || buffer_.size() != size()) {
    if (buffer_.size() != size()) buffer_ = QImage(size(), QImage::Format_RGB32);
    buffer_.fill(ToQColor(terminal_.app.settings.Color(kColorChartBack)));
    QPainter painter(&buffer_);
    QtCanvas canvas(painter);
    if (intraday()) intraday_->Paint(canvas);
    else view_->Paint(canvas);
    dirty_ = false;
  }
  return buffer_;
}

void ChartWindow::LayoutIfNeeded() {
  // Layout is skipped when the size is unchanged or empty. The 1×1 probe image provides a painter
  // for measuring text outside a paint event.
  if (laidOut_ == size() || width() <= 0 || height() <= 0) return;
  QImage probe(1, 1, QImage::Format_RGB32);
  QPainter painter(&probe);
  QtCanvas canvas(painter);
  const PaneMetrics metrics = ChartView::MeasureMetrics(canvas, terminal_.app.settings);
  view_->Layout(Rect{0, 0, width(), height()}, metrics);
  intraday_->Layout(Rect{0, 0, width(), height()}, metrics);
  laidOut_ = size();
  // After a new layout, the buffer must be repainted.
  dirty_ = true;
}

void ChartWindow::paintEvent(QPaintEvent*) {
  const QImage image = RenderImage();
  QPainter painter(this);
  painter.drawImage(0, 0, image);
}

void ChartWindow::resizeEvent(QResizeEvent* event) {
  // Laying out here keeps the view's geometry in step before the base class handles the resize.
  LayoutIfNeeded();
  QWidget::resizeEvent(event);
}

}  // namespace hx
