// The P/L chart at expiry: legs, combined curve, break-evens, read-out.
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/option/option_views.h"

namespace hx {

namespace {

// These are the pixel margins around the plot. The top band holds the title and the bottom band
// the read-out. The left band holds the premium labels, and the right band the axis caption.
constexpr int kInsetX = 45, kInsetY = 30;

QColor C(const Rgb& c) { return QColor(c.r, c.g, c.b); }

// With decimals of 0 or less the value is rounded to a whole number, halves away from zero, so
// 12.5 gives "13". Otherwise it uses fixed decimals, so Fixed(3.14159, 2) gives "3.14".
QString Fixed(double v, int decimals) {
  char buf[64];
  if (decimals <= 0)
    std::snprintf(buf, sizeof buf, "%d", static_cast<int>(std::lround(v)));
  else
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return QString::fromUtf8(buf);
}

}  // namespace

CSimuWnd::CSimuWnd(QWidget* parent) : QWidget(parent) {
  // Mouse tracking delivers move events without a pressed button, so the read-out follows the bare
  // cursor.
  setMouseTracking(true);
  setCursor(Qt::CrossCursor);
}

void CSimuWnd::SetSimulation(const SimulationSetup& setup) {
  sim_.SetSimulation(setup);
  update();
}

// The plot is the widget minus the insets on every side, clamped to at least 1 pixel. For example,
// a 60-pixel-wide widget gives max(1, 60 - 90) = 1.
QRect CSimuWnd::PlotRect() const {
  return QRect(kInsetX, kInsetY, std::max(1, width() - 2 * kInsetX), std::max(1, height() - 2 * kInsetY));
}

void CSimuWnd::mouseMoveEvent(QMouseEvent* event) {
  if (sim_.legs().empty()) return;
  const QRect plot = PlotRect();
  // The simulation gets the cursor x together with the plot's left edge and width, so it can turn
  // pixels into a price for the read-out.
  sim_.MouseAt(static_cast<int>(event->position().x()), plot.left(), plot.width());
  update();
}

void CSimuWnd::paintEvent(QPaintEvent*) {
  const SimulationSetup& s = sim_.setup();
  QPainter p(this);
  QFont font("Arial");
  font.setPointSizeF(9.5);
  p.setFont(font);
  p.fillRect(rect(), C(s.windowBackground));
  const QRect plot = PlotRect();
  p.fillRect(plot, C(s.plotBackground));
  const int fh = p.fontMetrics().height();

  // Titles and read-out.
  p.setPen(C(s.textColor));
  p.drawText(QRect(0, 0, width(), kInsetY), Qt::AlignCenter,
             QString::fromStdString(s.strategyName) + "  " + QString::fromStdString(s.title));
  const int bottom = height() - kInsetY;
  const QRect lower(0, bottom, width(), kInsetY);
  const QString priceLabel = QString::fromStdString(s.priceLabel);
  p.drawText(lower.adjusted(10, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, priceLabel);
  const int priceX = 10 + p.fontMetrics().horizontalAdvance(priceLabel) + 15;
  p.drawText(lower.adjusted(priceX, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
             Fixed(sim_.readPrice(), s.priceDecimals));
  const QString resultLabel = QString::fromStdString(s.resultLabel);
  p.drawText(lower.adjusted(width() / 2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, resultLabel);
  const int resultX = width() / 2 + p.fontMetrics().horizontalAdvance(resultLabel) + 5;
  p.drawText(lower.adjusted(resultX, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
             Fixed(sim_.readResult(), s.premiumDecimals));
  p.drawText(QRect(0, 0, kInsetX * 2, kInsetY), Qt::AlignLeft | Qt::AlignBottom, "损益值");
  // The price axis, its caption and the tops of the strike marks sit at the plot's vertical
  // middle.
  const int zeroY = plot.top() + plot.height() / 2;
  p.drawText(QRect(plot.right() + 2, zeroY - fh, kInsetX - 2, fh), Qt::AlignLeft | Qt::AlignBottom, "期货");
  p.drawText(QRect(plot.right() + 2, zeroY, kInsetX - 2, fh), Qt::AlignLeft | Qt::AlignTop, "价格");

  // With no legs and an error, the message replaces the chart entirely. With no legs and no error,
  // the empty axes are drawn and painting stops at the next check.
  if (sim_.legs().empty() && !sim_.error().empty()) {
    p.drawText(plot, Qt::AlignCenter, QString::fromStdString(sim_.error()));
    return;
  }
  // Axes.
  p.setPen(QPen(C(s.axisColor), 1));
  p.drawLine(plot.left(), zeroY, plot.right(), zeroY);
  p.drawLine(plot.right(), zeroY, plot.right() - 4, zeroY - 4);
  p.drawLine(plot.right(), zeroY, plot.right() - 4, zeroY + 4);
  p.drawLine(plot.left(), plot.top(), plot.left(), plot.bottom());
  if (sim_.legs().empty()) return;

  const double lo = sim_.lowest(), hi = sim_.highest();
  const double plusY = sim_.plusY(), minusY = sim_.minusY();
  // This maps price linearly onto the plot width. For example, with lo 100, hi 200, left 45 and
  // width 400, price 150 maps to 45 + 0.5 * 400 = 245. An empty range puts every price at the left
  // edge.
  auto xOf = [&](double price) {
    return hi > lo ? plot.left() + (price - lo) / (hi - lo) * plot.width() : static_cast<double>(plot.left());
  };
  // plusY maps to the top and minusY to the bottom. For example, with plusY 50, minusY -50, top 30
  // and height 200, result 0 maps to 130 and result 50 to 30. If plusY is not above minusY, every
  // result maps to the axis.
  auto yOf = [&](double result) {
    return plusY > minusY ? plot.top() + (plusY - result) / (plusY - minusY) * plot.height() : static_cast<double>(zeroY);
  };
  p.save();
  // Clipping keeps leg lines that leave the range out of the label margins.
  p.setClipRect(plot);
  for (const SimulationLeg& leg : sim_.legs()) {
    QPen pen(C(leg.color), 1);
    p.setPen(pen);
    // The leg's own result, flat on one side of the strike and sloped on the other.
    const double ends[2] = {lo, hi};
    // Each leg is drawn as two straight segments that meet at the strike, so its payoff is
    // evaluated only at lo, the strike and hi.
    p.drawLine(QPointF(xOf(ends[0]), yOf(LegExpiryProfit(leg, ends[0]))),
               QPointF(xOf(leg.strike), yOf(LegExpiryProfit(leg, leg.strike))));
    p.drawLine(QPointF(xOf(leg.strike), yOf(LegExpiryProfit(leg, leg.strike))),
               QPointF(xOf(ends[1]), yOf(LegExpiryProfit(leg, ends[1]))));
    pen.setStyle(Qt::DotLine);
    p.setPen(pen);
    p.drawLine(QPointF(xOf(leg.strike), zeroY), QPointF(xOf(leg.strike), plot.bottom()));
  }
  p.restore();
  for (const SimulationLeg& leg : sim_.legs()) {
    p.setPen(C(leg.color));
    const bool buying = leg.kind == kLegBuyCall || leg.kind == kLegBuyPut;
    // A bought option's flat side is the premium lost, and a sold one's is the premium kept. That
    // value is labelled in the left margin at its height, and the strike is labelled under the
    // plot.
    const double flat = buying ? -leg.premium : leg.premium;
    p.drawText(QRect(0, static_cast<int>(yOf(flat)) - fh / 2, kInsetX - 2, fh), Qt::AlignRight | Qt::AlignVCenter,
               Fixed(flat, s.premiumDecimals));
    p.drawText(QRect(static_cast<int>(xOf(leg.strike)) - 40, plot.bottom() + 1, 80, fh), Qt::AlignHCenter | Qt::AlignTop,
               Fixed(leg.strike, s.priceDecimals));
  }
  // The combined curve, one point per pixel column.
  p.save();
  p.setClipRect(plot);
  p.setPen(QPen(C(s.curveColor), s.curveWidth));
  QPointF previous;
  bool havePrevious = false;
  for (int x = plot.left(); x <= plot.right(); ++x) {
    const double price = sim_.PriceAtX(x, plot.left(), plot.width());
    // PriceAtX turns each pixel column into a price, and y is rounded to a whole pixel. A segment
    // is drawn only when one of its ends lies inside the plot, so stretches entirely off-chart are
    // skipped.
    const QPointF point(x, std::round(yOf(ExpiryProfit(sim_.legs(), price))));
    if (havePrevious && (plot.contains(previous.toPoint()) || plot.contains(point.toPoint()))) p.drawLine(previous, point);
    previous = point;
    havePrevious = true;
  }
  p.restore();
  p.setPen(C(s.curveColor));
  for (double be : sim_.breakEvens()) {
    const int x = static_cast<int>(std::lround(xOf(be)));
    const QString label = Fixed(be, s.priceDecimals);
    const int lw = p.fontMetrics().horizontalAdvance(label);
    // A break-even is labelled below the axis where the curve rises through it, and above where it
    // falls.
    if (sim_.RisesThrough(be))
      p.drawText(QRect(x - lw / 2, zeroY + 1, lw + 2, fh), Qt::AlignLeft | Qt::AlignTop, label);
    else
      p.drawText(QRect(x - lw / 2, zeroY - fh - 1, lw + 2, fh), Qt::AlignLeft | Qt::AlignBottom, label);
  }
}

}  // namespace hx
