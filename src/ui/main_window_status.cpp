// The frame's status bar: clock, ticker and index summary, and the ticker's
// instrument list file.
#include <QDateTime>
#include <QLabel>
#include <QMouseEvent>
#include <QStatusBar>
#include <QTimer>
#include <algorithm>

#include "base/archive.h"
#include "base/file_util.h"
#include "base/local_time.h"
#include "marketdata/quote.h"
#include "ui/main_window.h"
#include "ui/main_window_internal.h"
#include "views/quote_fields.h"

namespace hx {

using frame::FromColorRef;
using frame::U;

namespace {

// The two indexes the summary pane shows, with their labels.
constexpr std::pair<const char*, const char*> kSummaryIndexes[] = {{"上证指数", "沪"}, {"深证成指", "深"}};

}  // namespace

// The file holds a count, then a market directory code and an instrument code per entry. Entries
// whose market or code is no longer in the store are dropped. A code that matches several
// instruments in one market adds each of them. A missing file or any read failure returns false
// and leaves list as it was; on success the ticker restarts at index 0.
bool LoadTickerList(const InstrumentStore& store, const std::string& path, TickerList& list) {
  std::string bytes;
  if (ReadWholeFile(path, bytes) != ReadResult::kOk) return false;
  ArchiveReader ar(bytes);
  const uint32_t n = ar.Count(2);
  if (!ar.ok()) return false;
  std::vector<InstrumentInfo*> found;
  for (uint32_t i = 0; i < n && ar.ok(); ++i) {
    const std::string market = ar.Text();
    const std::string code = ar.Text();
    if (!ar.ok()) break;
    const MarketInfo* m = store.FindMarketByDirCode(market);
    if (!m) continue;
    for (InstrumentInfo* inst : m->instruments)
      if (inst->Code() == code) found.push_back(inst);
  }
  if (!ar.ok()) return false;
  list.instruments = std::move(found);
  list.index = 0;
  return true;
}

// Writes the layout LoadTickerList reads. An instrument with no market gets an empty directory
// code. The file is replaced atomically.
bool SaveTickerList(const std::string& path, const TickerList& list, const InstrumentStore& store) {
  ArchiveWriter ar;
  ar.Count(static_cast<uint32_t>(list.instruments.size()));
  for (const InstrumentInfo* inst : list.instruments) {
    const MarketInfo* m = store.MarketOf(*inst);
    ar.Text(m ? m->dirCode : std::string());
    ar.Text(inst->Code());
  }
  return WriteFileAtomic(path, ar.data());
}

// ---- the frame ------------------------------------------------------------------------

void MainWindow::BuildStatusBar() {
  // Pane 0 is the summary, 1 the ticker, 2 the online indicator, 3 the clock and 4 a fixed label.
  // Rich text lets Coloured's spans show. Panes 0 and 1 share the free width 2:3; the rest sit at
  // the right.
  const char* initial[5] = {"沪 深", "动 态 行 情   滚 动 显 示", "画", "00:00:00", "警"};
  const RegistrySettings& s = terminal_.app.settings;
  const QString style = QString("QLabel { background: %1; color: %2; padding: 0 4px; }")
                            .arg(FromColorRef(s.Color(kColorChartBack)).name(), FromColorRef(s.Color(kColorChartText)).name());
  for (int i = 0; i < 5; ++i) {
    panes_[i] = new QLabel(initial[i]);
    panes_[i]->setAlignment(Qt::AlignCenter);
    panes_[i]->setTextFormat(Qt::RichText);
    panes_[i]->setStyleSheet(style);
    panes_[i]->setText(initial[i]);
  }
  panes_[2]->setFixedWidth(180);
  statusBar()->addWidget(panes_[0], 2);
  statusBar()->addWidget(panes_[1], 3);
  statusBar()->addPermanentWidget(panes_[2]);
  statusBar()->addPermanentWidget(panes_[3]);
  statusBar()->addPermanentWidget(panes_[4]);
  panes_[1]->installEventFilter(this);
  panes_[2]->installEventFilter(this);

  // The fallback runs only when a store exists and the saved list cannot be loaded.
  if (terminal_.app.store && !LoadTickerList(*terminal_.app.store, terminal_.app.paths.systemDir + "ScrollStk.dat", ticker_)) {
    // Without the file: the two stock indexes, when present.
    for (const char* name : {"上证指数", "深证成指"})
      if (InstrumentInfo* inst = terminal_.app.store->FindByName(Utf8ToGbk(name))) ticker_.instruments.push_back(inst);
  }
  // Watches the ticker's instruments and the summary indexes together.
  RequestTickerQuotes();

  // The summary flips between exchange counts and indexes every 5 s, the ticker steps every 4 s,
  // and the clock updates each second. The timers are children of the window, so they stop with
  // it.
  auto* summary = new QTimer(this);
  connect(summary, &QTimer::timeout, this, [this] { ShowSummary(summaryMode_ ^ 1); });
  summary->start(5000);
  auto* tick = new QTimer(this);
  connect(tick, &QTimer::timeout, this, [this] { TickTicker(); });
  tick->start(4000);
  auto* clock = new QTimer(this);
  connect(clock, &QTimer::timeout, this, [this] { TickClock(); });
  clock->start(1000);
  animationTimer_ = new QTimer(this);
  connect(animationTimer_, &QTimer::timeout, this, [this] {
    // The dot cycles through the five frames; for example animationFrame_ 7 gives frame 7 % 5 = 2,
    // "○○●○○".
    static const char* frames[] = {"●○○○○", "○●○○○", "○○●○○", "○○○●○", "○○○○●"};
    panes_[2]->setText(QString("在线 ") + frames[animationFrame_++ % 5]);
  });
  // Offline, the animation timer is never started and pane 2 reads "脱机".
  animating_ = terminal_.loggedIn();
  if (animating_) animationTimer_->start(300);
  else panes_[2]->setText("脱机");
  TickClock();
  TickSummary();
  ShowTicker();
}

// Replacing the list restarts at its first instrument and re-requests quotes, so dropped
// instruments are unwatched. The list is saved to the file read at start.
void MainWindow::SetTickerList(std::vector<InstrumentInfo*> instruments) {
  ticker_.instruments = std::move(instruments);
  ticker_.index = 0;
  RequestTickerQuotes();
  if (terminal_.app.store) SaveTickerList(terminal_.app.paths.systemDir + "ScrollStk.dat", ticker_, *terminal_.app.store);
  ShowTicker();
}

// Also run by the observer on reconnect. The observer is created on the first call that has both a
// hub and a store. wanted is the ticker list plus each summary index not already in it.
void MainWindow::RequestTickerQuotes() {
  if (!terminal_.hub || !terminal_.app.store) return;
  if (!statusObserver_) statusObserver_ = std::make_unique<StatusBarObserver>(*terminal_.hub, *this);
  std::vector<InstrumentInfo*> wanted = ticker_.instruments;
  for (const auto& [name, label] : kSummaryIndexes)
    if (InstrumentInfo* inst = terminal_.app.store->FindByName(Utf8ToGbk(name));
        inst && std::find(wanted.begin(), wanted.end(), inst) == wanted.end())
      wanted.push_back(inst);
  // Only what left the list is unwatched: the rest keeps its request flags.
  const std::vector<InstrumentInfo*> before = statusObserver_->watched();
  for (InstrumentInfo* inst : before)
    if (std::find(wanted.begin(), wanted.end(), inst) == wanted.end()) terminal_.hub->Unwatch(*statusObserver_, *inst);
  // Every wanted instrument is watched again, including those watched already, and quotes are
  // requested for all of them.
  for (InstrumentInfo* inst : wanted) terminal_.hub->Watch(*statusObserver_, *inst);
  terminal_.hub->RequestData(wanted, kMsgQuotes);
}

// The ticker pane is redrawn only for the instrument it shows now. The summary is redrawn only in
// index mode, for the index names in kSummaryIndexes, compared after decoding to UTF-8.
void MainWindow::StatusQuoteArrived(const InstrumentInfo& inst) {
  if (ticker_.index < ticker_.instruments.size() && ticker_.instruments[ticker_.index] == &inst) ShowTicker();
  if (summaryMode_ == 1)
    for (const auto& [name, label] : kSummaryIndexes)
      if (GbkToUtf8(inst.Name()) == name) TickSummary();
}

// Any mode other than 1 becomes 0, so the timer's summaryMode_ ^ 1 alternates 0 and 1.
void MainWindow::ShowSummary(int mode) {
  summaryMode_ = mode == 1 ? 1 : 0;
  TickSummary();
}

void MainWindow::TickClock() {
  // The terminal's clock (a --clock start moves it).
  panes_[3]->setText(QDateTime::fromSecsSinceEpoch(NowSeconds()).toString("HH:mm:ss"));
}

namespace {

// The text is HTML-escaped, so characters such as < show as text in the rich-text panes. The
// colour is unpacked with FromColorRef (red in the low byte).
QString Coloured(const QString& text, uint32_t colorref) {
  return QString("<span style=\"color:%1\">%2</span>").arg(FromColorRef(colorref).name(), text.toHtmlEscaped());
}

}  // namespace

// Mode 0, or no store, shows up and down counts for three exchanges from the protocol's summary
// rows. A missing row shows 0 0.
void MainWindow::TickSummary() {
  const RegistrySettings& s = terminal_.app.settings;
  QString html;
  if (summaryMode_ == 0 || !terminal_.app.store) {
    const char* labels[3] = {"ZCE", "DCE", "SHFE"};
    for (int i = 0; i < 3; ++i) {
      uint32_t up = 0, down = 0;
      if (terminal_.protocol && i < static_cast<int>(terminal_.protocol->summary.size())) {
        up = static_cast<uint32_t>(terminal_.protocol->summary[static_cast<size_t>(i)][0]);
        down = static_cast<uint32_t>(terminal_.protocol->summary[static_cast<size_t>(i)][1]);
      }
      html += QString(labels[i]) + " " + Coloured(QString::number(up), s.Color(kColorListUp)) + " " +
              Coloured(QString::number(down), s.Color(kColorListDown)) + "&nbsp;&nbsp;";
    }
  } else {
    for (const auto& [name, label] : kSummaryIndexes) {
      const InstrumentInfo* inst = terminal_.app.store->FindByName(Utf8ToGbk(name));
      if (!inst) continue;
      float last = inst->quote[kFieldLast], change = inst->quote[kFieldChange], pct = inst->quote[kFieldChangePct];
      // !(last > 0) also catches NaN. With no usable last price the index shows its previous close
      // with zero change.
      if (!(last > 0)) {
        last = inst->quote[kFieldPrevClose];
        change = pct = 0;
      }
      // For example, last 3000 against a previous close of 2990 takes the up colour; an unchanged
      // price also counts as up.
      const uint32_t colour = last >= inst->quote[kFieldPrevClose] ? s.Color(kColorListUp) : s.Color(kColorListDown);
      // The open-interest field is scaled by 0.0001, so 123456 prints as "12.3亿".
      html += QString(label) + " " +
              Coloured(QString::asprintf("%.2f %+.2f %.1f%% ", last, change, pct), colour) +
              QString::asprintf("%.1f亿 ", inst->quote[kFieldOpenInterest] * 0.0001);
    }
  }
  // Index mode with neither index found leaves html empty, so the placeholder returns.
  panes_[0]->setText(html.isEmpty() ? "沪 深" : html);
}

void MainWindow::TickTicker() {
  // The index wraps: with 3 instruments, index 2 steps to 0.
  if (!ticker_.instruments.empty()) ticker_.index = (ticker_.index + 1) % ticker_.instruments.size();
  ShowTicker();
}

void MainWindow::ShowTicker() {
  if (ticker_.instruments.empty()) {
    panes_[1]->setText({});
    return;
  }
  // The index returns to 0 if the list has shrunk below it.
  if (ticker_.index >= ticker_.instruments.size()) ticker_.index = 0;
  const InstrumentInfo& inst = *ticker_.instruments[ticker_.index];
  // Written and coloured as the quote list writes and colours them.
  const ListColors colors = ListColors::From(terminal_.app.settings);
  auto value = [&](int id) {
    return Coloured(QString::fromStdString(FieldValueText(inst, id)), colors.Of(FieldColorRole(inst, id)));
  };
  panes_[1]->setText(U(std::string(inst.Name())) + " " + value(kFieldLast) + " " + value(kFieldChange));
}

}  // namespace hx
