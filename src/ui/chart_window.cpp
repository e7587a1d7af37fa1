#include "ui/chart_window.h"

#include <QAction>
#include <QActionGroup>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QTimer>
#include <algorithm>

#include "app/formula_environment.h"
#include "base/gbk.h"
#include "chart/chart_axis.h"
#include "chart/chart_panes.h"
#include "marketdata/instrument_store.h"
#include "marketdata/period_series.h"
#include "ui/period_menu.h"
#include "ui/qt_canvas.h"

namespace hx {

namespace {

const char* const kChartTypeTexts[5] = {"蜡烛线", "美国线", "价位线", "宝塔线", "鬼变脸"};

PeriodSettings PeriodSettingsOf(const RegistrySettings& s) {
  PeriodSettings p;
  if (s.option.Int(3) > 0) p.multiMinuteCount = s.option.Int(3);
  if (s.option.Int(4) > 0) p.multiDayCount = s.option.Int(4);
  return p;
}

// The history request that feeds a period; 0 for none.
uint16_t HistoryKindOf(int period) {
  switch (period) {
    case kPeriodIntraday: return kMsgMinutes;
    case kPeriodTick: return kMsgTicks;
    case kPeriodMin1: case kPeriodMin3: case kPeriodMinN: return kMsgHistoryMin1;
    case kPeriodMin5: case kPeriodMin15: case kPeriodMin30: case kPeriodMin60: return kMsgHistoryMin5;
    default: return kMsgHistoryDay;
  }
}

}  // namespace

class ChartWindowObserver : public DataObserver {
 public:
  ChartWindowObserver(MarketDataHub& hub, ChartWindow& window) : DataObserver(hub), window_(window) {}
  void OnData(const void* subject, uint32_t messageType) override {
    if (messageType == kMsgNewsPush || subject != &window_.instrument()) return;
    window_.Reload();
  }
  void OnReconnect() override { window_.RequestData(); }

 private:
  ChartWindow& window_;
};

ChartWindow::ChartWindow(Terminal& terminal, InstrumentInfo& instrument, int period, QWidget* parent)
    : QWidget(parent), terminal_(terminal), instrument_(instrument) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
  const RegistrySettings& s = terminal_.app.settings;
  state_.period = period != 0 ? period : s.period;
  state_.paneCount = s.numChart;
  state_.formulaList = s.lastIndi;
  state_.Normalise();
  if (state_.period != kPeriodIntraday) lastKLinePeriod_ = state_.period;

  std::string libraryDir = terminal_.app.paths.systemDir;
  if (!libraryDir.empty() && libraryDir.back() != '/') libraryDir += '/';
  environment_ = std::make_unique<StoreFormulaEnvironment>(terminal_.app.store.get(), &terminal_.app.formulas,
                                                           libraryDir, PeriodSettingsOf(s));
  if (terminal_.hub) {
    observer_ = std::make_unique<ChartWindowObserver>(*terminal_.hub, *this);
    terminal_.hub->Watch(*observer_, instrument_);
  }
  BuildView();
  RequestData();
}

ChartWindow::~ChartWindow() {
  // The view holds the panes' hooks; the observer must stop calling back first.
  observer_.reset();
  if (view_ && panes_) panes_->DetachFrom(*view_);
}

bool ChartWindow::hasIndicators() const { return panes_ && panes_->paneCount() > 0; }

void ChartWindow::BuildView() {
  const RegistrySettings& s = terminal_.app.settings;
  if (view_ && panes_) panes_->DetachFrom(*view_);
  panes_ = std::make_unique<ChartPanes>(IndicatorColours::From(s));
  panes_->SetEnvironment(environment_.get());
  std::string caption, text;
  ChartViewState built = panes_->Build(
      state_, LookupIn(terminal_.app.formulas), [&](const std::string& c, const std::string& t) {
        caption = c;
        text = t;
      });
  // Without the formulas the window still shows the panes asked for, framed.
  if (built.paneCount < state_.paneCount) built.paneCount = state_.paneCount;
  built.period = state_.period;
  view_ = std::make_unique<ChartView>(s, built);
  view_->SetInstrument(GbkToUtf8(instrument_.Name()), instrument_.decimals);
  view_->SetMainChartType(chartType_);
  view_->SetCoordinateMode(coordinateMode_);
  view_->SetAxisStripFill(true);
  panes_->AttachTo(*view_);
  laidOut_ = QSize();
  if (!text.empty()) {
    paneMessage_ = QString::fromUtf8(text);
    if (!messageShown_) {
      messageShown_ = true;
      // Shown once the window is up, not from inside its construction.
      const QString title = QString::fromUtf8(caption);
      QTimer::singleShot(0, this, [this, title] { QMessageBox::critical(this, title, paneMessage_); });
    }
  }
  Reload();
  UpdateTitle();
}

void ChartWindow::Reload() {
  InstrumentStore* store = terminal_.app.store.get();
  if (!store || !view_) return;
  std::unique_ptr<KLineSeries> series =
      LoadPeriodSeries(*store, instrument_, state_.period, 0, PeriodSettingsOf(terminal_.app.settings));
  if (!series) series = std::make_unique<KLineSeries>(state_.period, 0);
  const float last = instrument_.quote[kFieldLast];
  view_->SetQuote(last > 0 ? std::optional<TitleQuote>(TitleQuote{last, instrument_.quote[kFieldPrevClose]})
                           : std::nullopt);
  panes_->EvaluateAll(&instrument_, series->bars.data(), std::clamp(series->count, 0, series->capacity()),
                      state_.period);
  view_->SetSeries(std::move(*series));
  view_->Refresh();
  dirty_ = true;
  update();
}

void ChartWindow::RequestData() {
  if (!terminal_.hub) return;
  const std::vector<InstrumentInfo*> list{&instrument_};
  if (state_.period != kPeriodIntraday) terminal_.hub->RequestData(list, kMsgQuotes);
  terminal_.hub->RequestData(list, HistoryKindOf(state_.period));
}

void ChartWindow::UpdateTitle() {
  setWindowTitle(QString::fromStdString(GbkToUtf8(instrument_.Name())) + " " +
                 QString::fromUtf8(PeriodName(state_.period)));
}

void ChartWindow::SaveSettings() {
  RegistrySettings& s = terminal_.app.settings;
  s.period = state_.period;
  s.numChart = state_.paneCount;
  terminal_.app.SaveViewSettings();
}

void ChartWindow::SetPeriod(int period) {
  if (period < kPeriodIntraday || period > kPeriodDayN || period == state_.period) return;
  state_.period = period;
  if (period != kPeriodIntraday) lastKLinePeriod_ = period;
  BuildView();
  RequestData();
  SaveSettings();
  emit periodChanged(period);
}

void ChartWindow::TogglePeriod() {
  SetPeriod(state_.period == kPeriodIntraday ? lastKLinePeriod_ : kPeriodIntraday);
}

void ChartWindow::NextPeriod(int step) {
  int p = state_.period;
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
  state_.paneCount = count;
  BuildView();
  SaveSettings();
}

void ChartWindow::SetMainChartType(MainChartType type) {
  chartType_ = type;
  view_->SetMainChartType(type);
  dirty_ = true;
  update();
}

void ChartWindow::SetCoordinateMode(int mode) {
  coordinateMode_ = std::clamp(mode, 0, kCoordinateModeCount - 1);
  view_->SetCoordinateMode(coordinateMode_);
  dirty_ = true;
  update();
}

bool ChartWindow::HandleKey(int key) {
  bool changed = true;
  switch (key) {
    case Qt::Key_Up: changed = view_->ZoomIn(); break;
    case Qt::Key_Down: changed = view_->ZoomOut(); break;
    case Qt::Key_Left: view_->Scroll(-1); break;
    case Qt::Key_Right: view_->Scroll(1); break;
    case Qt::Key_F5: TogglePeriod(); return true;
    case Qt::Key_F8: case Qt::Key_Space: NextPeriod(1); return true;
    case Qt::Key_F7: NextPeriod(-1); return true;
    default:
      // "0" tick … "9" week, "A" month, "B" year, "C" multi-day.
      if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        SetPeriod(kPeriodTick + (key - Qt::Key_0));
        return true;
      }
      if (key >= Qt::Key_A && key <= Qt::Key_C) {
        SetPeriod(kPeriodMonth + (key - Qt::Key_A));
        return true;
      }
      return false;
  }
  if (changed) {
    dirty_ = true;
    update();
  }
  return true;
}

std::unique_ptr<QMenu> ChartWindow::CreateContextMenu() {
  auto menu = std::make_unique<QMenu>();
  QMenu* periods = menu->addMenu("分析周期");
  AddPeriodItems(periods, true);
  for (QAction* a : periods->actions()) {
    a->setCheckable(true);
    a->setChecked(a->data().toInt() == state_.period);
    const int p = a->data().toInt();
    connect(a, &QAction::triggered, this, [this, p] { SetPeriod(p); });
  }
  connect(menu->addAction("分时日线切换\tF5"), &QAction::triggered, this, &ChartWindow::TogglePeriod);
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
  modes->setEnabled(state_.period != kPeriodIntraday);
  for (int m = 0; m < kCoordinateModeCount; ++m) {
    QAction* a = modes->addAction(QString::fromUtf8(CoordinateModeName(m)));
    a->setCheckable(true);
    a->setChecked(coordinateMode_ == m);
    connect(a, &QAction::triggered, this, [this, m] { SetCoordinateMode(m); });
  }
  menu->addSeparator();
  for (int n = 1; n <= kMaxPanes; ++n) {
    QAction* a = menu->addAction(QString("%1图组合").arg(n));
    a->setCheckable(true);
    a->setChecked(state_.paneCount == n);
    connect(a, &QAction::triggered, this, [this, n] { SetPaneCount(n); });
  }
  return menu;
}

QImage ChartWindow::RenderImage() {
  LayoutIfNeeded();
  if (dirty_ || buffer_.size() != size()) {
    if (buffer_.size() != size()) buffer_ = QImage(size(), QImage::Format_RGB32);
    buffer_.fill(ToQColor(terminal_.app.settings.Color(kColorChartBack)));
    QPainter painter(&buffer_);
    QtCanvas canvas(painter);
    view_->Paint(canvas);
    dirty_ = false;
  }
  return buffer_;
}

void ChartWindow::LayoutIfNeeded() {
  if (laidOut_ == size() || width() <= 0 || height() <= 0) return;
  QImage probe(1, 1, QImage::Format_RGB32);
  QPainter painter(&probe);
  QtCanvas canvas(painter);
  const PaneMetrics metrics = ChartView::MeasureMetrics(canvas, terminal_.app.settings);
  view_->Layout(Rect{0, 0, width(), height()}, metrics);
  laidOut_ = size();
  dirty_ = true;
}

void ChartWindow::paintEvent(QPaintEvent*) {
  const QImage image = RenderImage();
  QPainter painter(this);
  painter.drawImage(0, 0, image);
}

void ChartWindow::resizeEvent(QResizeEvent* event) {
  LayoutIfNeeded();
  QWidget::resizeEvent(event);
}

void ChartWindow::keyPressEvent(QKeyEvent* event) {
  if (!(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) && HandleKey(event->key())) {
    event->accept();
    return;
  }
  if ((event->modifiers() & Qt::AltModifier) && event->key() >= Qt::Key_1 && event->key() <= Qt::Key_6) {
    SetPaneCount(event->key() - Qt::Key_0);
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void ChartWindow::contextMenuEvent(QContextMenuEvent* event) {
  std::unique_ptr<QMenu> menu = CreateContextMenu();
  menu->exec(event->globalPos());
  event->accept();
}

}  // namespace hx
