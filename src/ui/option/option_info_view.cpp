// The information panel: prices, Greeks and implied volatilities of the
// selected strike row, and the underlying's quote.
#include <QDateTime>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "base/gbk.h"
#include "marketdata/realtime.h"
#include "options/volatility.h"
#include "ui/option/option_views.h"
#include "ui/qt_canvas.h"
#include "views/quote_fields.h"

namespace hx {

namespace {

constexpr size_t kVolatilityDaysOption = 35;  // "年波动率计算"
constexpr size_t kRiskFreeRateOption = 36;    // "年无风险利率"

// Stored colours keep red in the low byte, green in the next and blue in the third; the top byte
// is ignored, so 0x0000FF is pure red.
QColor ToColor(uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// The underlying's quote items: label and field id.
struct QuoteItem {
  const char* label;
  int id;
};
// paintEvent walks this table in order and pairs items two to a line. 卖价 (15) and 买价 (21) each get
// a line of their own, so the layout is 委比/委差, then the two price lines, then five pairs.
constexpr QuoteItem kQuoteItems[16] = {{"委比", 39}, {"委差", 40}, {"卖价", 15}, {"买价", 21}, {"最新", 8},  {"结算", 12},
                                       {"涨跌", 9},  {"昨结", 4},  {"幅度", 10}, {"今开", 5},  {"总量", 13}, {"最高", 6},
                                       {"增量", 33}, {"最低", 7},  {"持仓", 14}, {"仓差", 41}};

}  // namespace

// Passes every hub message to the view, which picks the kinds it uses; a reconnect triggers
// nothing here.
class OptionInfoObserver : public DataObserver {
 public:
  OptionInfoObserver(MarketDataHub& hub, COptionInfoView& view) : DataObserver(hub), view_(view) {}
  void OnData(const void*, uint32_t messageType) override { view_.DataArrived(messageType); }
  void OnReconnect() override {}

 private:
  COptionInfoView& view_;
};

COptionInfoView::COptionInfoView(Terminal& terminal, OptionDocument& doc, QWidget* parent)
    : QWidget(parent), terminal_(terminal), doc_(doc) {
  connect(&doc_, &OptionDocument::updated, this, &COptionInfoView::DocumentUpdated);
}

COptionInfoView::~COptionInfoView() = default;

void COptionInfoView::DocumentUpdated() {
  // When SelectPanelRow returns false, nothing is watched, computed or repainted.
  if (!SelectPanelRow(state_, doc_.chain, doc_.row)) return;
  if (state_.chain && terminal_.hub) {
    if (!observer_) observer_ = std::make_unique<OptionInfoObserver>(*terminal_.hub, *this);
    MarketDataHub& hub = *terminal_.hub;
    // All earlier watches are dropped, so only the current underlying and the selected row's call
    // and put stay watched.
    hub.UnwatchAll(*observer_);
    std::vector<InstrumentInfo*> quotes;
    if (InstrumentInfo* u = state_.chain->underlying) {
      hub.Watch(*observer_, *u);
      // Daily history for the underlying is asked for so that a history message can refresh
      // sigmaPct in DataArrived.
      hub.RequestData({u}, kMsgHistoryDay);
      quotes.push_back(u);
    }
    if (const StrikeRow* row = PanelRow(state_)) {
      for (const OptionEntry* e : {row->call, row->put})
        if (e && e->instrument) {
          hub.Watch(*observer_, *e->instrument);
          quotes.push_back(e->instrument);
        }
    }
    // One quote request covers the underlying and both options of the selected row, so the panel
    // fills without waiting for pushes.
    hub.RequestData(quotes, kMsgQuotes);
  }
  if (state_.chain) {
    const OptionBlock& option = terminal_.app.settings.option;
    // clock is an optional time source; without one, the wall clock in seconds since the epoch is
    // used.
    const int64_t now = clock ? clock() : QDateTime::currentSecsSinceEpoch();
    // The time and both settings are taken only here. DataArrived reruns ComputeOptionPanel
    // without preparing again, so they keep their values until the next document update.
    PreparePanel(state_, now, option[kVolatilityDaysOption], option[kRiskFreeRateOption]);
    ComputeOptionPanel(state_);
  }
  update();
}

void COptionInfoView::DataArrived(uint32_t eventKind) {
  // Only a history message refreshes sigmaPct; it then falls through to the recompute below.
  if (eventKind == kMsgHistory)
    state_.sigmaPct = HistoricalVolatility(state_.chain, terminal_.app.settings.option[kVolatilityDaysOption]);
  // Any other message kind leaves the panel as it is and does not repaint.
  if (eventKind != kMsgHistory && eventKind != kMsgQuotes && eventKind != kMsgQuoteUpdate) return;
  ComputeOptionPanel(state_);
  update();
}

void COptionInfoView::paintEvent(QPaintEvent*) {
  const RegistrySettings& settings = terminal_.app.settings;
  const ListColors colors = ListColors::From(settings);
  QPainter p(this);
  p.fillRect(rect(), ToColor(settings.Color(kColorChartBack)));
  const QColor text = ToColor(settings.Color(kColorChartText));
  const QPen rule(ToColor(settings.Color(kColorAxisLine)), 1);
  p.setFont(ToQFont(settings.fonts[0]));
  const int w = width();
  // Line height is 1.2 font heights, rounded and at least 1; a 15 px font gives 18 px lines.
  const int h = std::max(1, static_cast<int>(std::lround(1.2 * p.fontMetrics().height())));
  p.setPen(rule);
  p.drawRect(rect().adjusted(0, 0, -1, -1));
  // Three equal columns hold the label, the call and the put; w = 300 puts the boundaries at 100
  // and 200.
  const int c1 = w / 3, c2 = w * 2 / 3;
  auto cells = [&](int y, const QString& a, const QString& b, const QString& c, const QColor& bColor,
                   const QColor& cColor) {
    p.setPen(text);
    p.drawText(QRect(0, y, c1, h), Qt::AlignCenter, a);
    p.setPen(bColor);
    p.drawText(QRect(c1, y, c2 - c1, h), Qt::AlignCenter, b);
    p.setPen(cColor);
    p.drawText(QRect(c2, y, w - c2, h), Qt::AlignCenter, c);
  };
  auto hrule = [&](int y) {
    p.setPen(rule);
    p.drawLine(0, y, w, y);
  };
  int y = 0;
  // The header line shows the strike text over the 看涨 and 看跌 column titles.
  cells(y, QString::fromStdString(OptionPanelStrikeText(state_)), "看涨", "看跌", text, text);
  y += h;
  hrule(y);
  const StrikeRow* row = PanelRow(state_);
  const InstrumentInfo* call = row && row->call ? row->call->instrument : nullptr;
  const InstrumentInfo* put = row && row->put ? row->put->instrument : nullptr;
  auto value = [](const InstrumentInfo* inst, int id) {
    return inst ? QString::fromStdString(FieldValueText(*inst, id)) : QString();
  };
  auto colour = [&](const InstrumentInfo* inst) {
    // A side's colour comes from the role of field 8 for that instrument, so all three price lines
    // of one side share it; an empty side uses the plain text colour.
    return inst ? ToColor(colors.Of(FieldColorRole(*inst, 8))) : text;
  };
  // The field ids are the same as the sell, buy and latest entries in kQuoteItems.
  const std::pair<const char*, int> quoteLines[3] = {{"卖价", 15}, {"买价", 21}, {"最新", 8}};
  for (const auto& [label, id] : quoteLines) {
    cells(y, label, value(call, id), value(put, id), colour(call), colour(put));
    y += h;
  }
  hrule(y);
  for (const OptionPanelLine& line : OptionPanelValueLines(state_)) {
    cells(y, QString::fromStdString(line.label), QString::fromStdString(line.call), QString::fromStdString(line.put),
          text, text);
    y += h;
  }
  hrule(y);
  p.setPen(rule);
  // The column dividers are drawn last, from the top to the final rule, so they cross only the
  // option grid.
  p.drawLine(c1, 0, c1, y);
  p.drawLine(c2, 0, c2, y);

  // The underlying.
  y += 4;
  const InstrumentInfo* u = state_.chain ? state_.chain->underlying : nullptr;
  const int half = w / 2;
  p.setPen(text);
  if (u) {
    // A long name gives way to the volatility beside it.
    const QString label = QString::fromStdString(GbkToUtf8(u->Code()) + " " + GbkToUtf8(u->Name()));
    // The left half holds the code and name, elided to fit; the right half draws the volatility
    // label left-aligned and its value right-aligned in the same rectangle.
    p.drawText(QRect(4, y, half - 8, h), Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(label, Qt::ElideRight, half - 8));
  }
  p.drawText(QRect(half, y, half - 4, h), Qt::AlignLeft | Qt::AlignVCenter, "波动率");
  p.drawText(QRect(half, y, half - 4, h), Qt::AlignRight | Qt::AlignVCenter,
             QString::fromStdString(OptionPanelVolatilityText(state_)));
  y += h;
  hrule(y);
  // Without an underlying, the volatility line is still drawn but the quote block is skipped.
  if (!u) return;
  auto quoteText = [&](int id) {
    // A stored value at or below -1e9 counts as no value and is shown blank.
    return u->quote.v[static_cast<size_t>(id)] <= -1.0e9f ? QString() : QString::fromStdString(FieldValueText(*u, id));
  };
  auto quoteColour = [&](int id) { return ToColor(colors.Of(FieldColorRole(*u, id))); };
  for (size_t i = 0; i < 16;) {
    const QuoteItem& item = kQuoteItems[i];
    // The sell and buy lines are 1.5 lines high and show the volume at id + 3 on the right, which
    // is field 18 for the sell price and field 24 for the buy price.
    if (item.id == 15 || item.id == 21) {
      // A line of its own: the price, then the volume at that price.
      const int lh = h * 3 / 2;
      p.setPen(text);
      p.drawText(QRect(4, y, half - 4, lh), Qt::AlignLeft | Qt::AlignVCenter, item.label);
      p.setPen(quoteColour(item.id));
      p.drawText(QRect(4, y, half - 8, lh), Qt::AlignRight | Qt::AlignVCenter, quoteText(item.id));
      p.setPen(text);
      p.drawText(QRect(half, y, half - 4, lh), Qt::AlignRight | Qt::AlignVCenter, quoteText(item.id + 3));
      y += lh;
      ++i;
      if (item.id == 21) {
        // The ask and bid volumes as shares of one bar.
        float ask = 0, bid = 0;
        // The two sums cover three levels starting at fields 18 and 24, with negative values
        // counted as zero.
        for (int id = 18; id <= 20; ++id) ask += std::max(0.0f, u->quote.v[static_cast<size_t>(id)]);
        for (int id = 24; id <= 26; ++id) bid += std::max(0.0f, u->quote.v[static_cast<size_t>(id)]);
        const float sum = ask + bid;
        // No bar is drawn when the sum is at most 1. Example: ask 300, bid 100 and span 392 give a
        // down-coloured part 294 long and an up-coloured part 98 long.
        if (sum > 1) {
          const int span = w - 8;
          const int askLength = static_cast<int>(std::lround(ask / sum * static_cast<float>(span)));
          p.fillRect(4, y, askLength, 3, ToColor(settings.Color(kColorDownBar)));
          p.fillRect(4 + askLength, y, span - askLength, 3, ToColor(settings.Color(kColorUpBar)));
        }
        // The 4 px for the bar are kept even when no bar is drawn, so the lines below do not
        // shift.
        y += 4;
      }
      hrule(y);
      continue;
    }
    // Two to a line.
    for (int side = 0; side < 2 && i < 16; ++side, ++i) {
      const QuoteItem& it = kQuoteItems[i];
      if (it.id == 15 || it.id == 21) break;
      const int x = side == 0 ? 4 : half + 4;
      p.setPen(text);
      p.drawText(QRect(x, y, half - 8, h), Qt::AlignLeft | Qt::AlignVCenter, it.label);
      p.setPen(quoteColour(it.id));
      p.drawText(QRect(x, y, half - 8, h), Qt::AlignRight | Qt::AlignVCenter, quoteText(it.id));
    }
    // The line advances even when the pair loop left its right half empty.
    y += h;
    hrule(y);
  }
}

}  // namespace hx
