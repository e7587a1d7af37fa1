/*
 * Shows a delayed, frameless tip window beside the pointer. ShowText stores the text and the
 * global pointer position and restarts a single-shot timer. When the timer fires, Appear splits
 * the text into lines, measures them with the tip font, and has ComputeTipGeometry place the
 * window, band, body and lines inside the pointer's screen. paintEvent draws from that stored
 * geometry. While the tip is visible, an application-wide event filter, installed in showEvent and
 * removed in hideEvent, hides it on key presses, button presses or when the application is
 * deactivated.
 */
#include "ui/chart_data_tip.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <vector>

namespace hx {
namespace {

const QColor kBandColour(99, 138, 214);
const QColor kTitleColour(250, 250, 20);
const QColor kBodyColour(219, 246, 255);

// A Rect whose width() or height() comes out negative becomes an empty QRect instead of an
// inverted one, so it paints nothing.
QRect ToQRect(const Rect& r) { return QRect(r.left, r.top, std::max(0, r.width()), std::max(0, r.height())); }

}  // namespace

ChartDataTip::ChartDataTip(QWidget* parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus), font_(TipFont()) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFocusPolicy(Qt::NoFocus);
  // Single-shot, so each wait ends in exactly one Appear; start() on an active timer restarts the
  // wait.
  timer_.setSingleShot(true);
  timer_.setInterval(kDelayMs);
  connect(&timer_, &QTimer::timeout, this, &ChartDataTip::Appear);
}

ChartDataTip::~ChartDataTip() {
  // The filter is installed on qApp, not on this widget, so it must be taken off explicitly if the
  // tip is destroyed while still shown.
  if (filtering_ && qApp) qApp->removeEventFilter(this);
}

QFont ChartDataTip::TipFont() {
  QFont font;
  font.setFamilies({QString::fromUtf8("楷体_GB2312"), QString::fromUtf8("楷体"), QStringLiteral("KaiTi"),
                    QStringLiteral("WenQuanYi Micro Hei")});
  font.setPixelSize(13);
  return font;
}

void ChartDataTip::ShowText(const QString& text, const QPoint& globalPointer) {
  if (text.isEmpty()) {
    HideTip();
    return;
  }
  // Once the tip is visible, the same text neither moves it nor restarts the delay, so the tip
  // does not follow the pointer.
  if (text == text_ && isVisible()) return;
  if (text == text_ && timer_.isActive()) {
    // Still waiting: appear where the pointer is now.
    pointer_ = globalPointer;
    return;
  }
  // A different text hides the old tip first, so the stale text is not left on screen during the
  // new wait.
  hide();
  text_ = text;
  pointer_ = globalPointer;
  timer_.start();
}

void ChartDataTip::HideTip() {
  timer_.stop();
  hide();
}

void ChartDataTip::Appear() {
  lines_.clear();
  for (const std::string& line : SplitTipLines(text_.toStdString())) lines_ << QString::fromStdString(line);
  // A text that splits into no lines leaves the tip hidden, because ShowText has already hidden
  // it.
  if (lines_.isEmpty()) return;
  const QFontMetrics metrics(font_);
  std::vector<TextSize> sizes;
  sizes.reserve(static_cast<size_t>(lines_.size()));
  for (const QString& line : lines_) sizes.push_back({metrics.horizontalAdvance(line), metrics.height()});

  // screenAt returns null when the point lies on no screen. Without any screen, area keeps its
  // default value.
  QScreen* screen = QGuiApplication::screenAt(pointer_);
  if (!screen) screen = QGuiApplication::primaryScreen();
  Rect area;
  if (screen) {
    const QRect a = screen->availableGeometry();
    // Right and bottom are stored as edges: an available area at left 0 with width 1920 gives
    // right 1920.
    area = {a.left(), a.top(), a.left() + a.width(), a.top() + a.height()};
  }
  geometry_ = ComputeTipGeometry(sizes, {pointer_.x(), pointer_.y()}, area);
  setGeometry(ToQRect(geometry_.window));
  show();
  update();
}

void ChartDataTip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QColor frame = palette().color(QPalette::WindowText);
  const int w = width(), h = height();
  // The whole window is filled first, so any part outside the band and body rectangles still shows
  // the body colour.
  painter.fillRect(rect(), kBodyColour);
  painter.fillRect(ToQRect(geometry_.band), kBandColour);
  painter.fillRect(ToQRect(geometry_.body), kBodyColour);
  painter.setPen(frame);
  if (geometry_.separatorY > 0) painter.drawLine(1, geometry_.separatorY, w - 2, geometry_.separatorY);
  painter.drawRect(0, 0, w - 1, h - 1);

  painter.setFont(font_);
  const int lineHeight = QFontMetrics(font_).height();
  // Only lines that have both a text and a placement are drawn.
  const int n = std::min(static_cast<int>(lines_.size()), static_cast<int>(geometry_.lines.size()));
  for (int i = 0; i < n; ++i) {
    const TipLinePlacement& p = geometry_.lines[static_cast<size_t>(i)];
    painter.setPen(i == 0 ? kTitleColour : QColor(Qt::black));
    // Centred lines use the full window width. Other lines start at their x, with the width
    // clamped so that a placement beyond the right edge gives an empty rectangle.
    if (p.align & kAlignHCenter) {
      painter.drawText(QRect(0, p.at.y, w, lineHeight), Qt::AlignHCenter | Qt::AlignTop, lines_[i]);
    } else {
      painter.drawText(QRect(p.at.x, p.at.y, std::max(0, w - p.at.x), lineHeight), Qt::AlignLeft | Qt::AlignTop,
                       lines_[i]);
    }
  }
}

void ChartDataTip::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Installing the filter on the application lets presses anywhere, not only on the tip, reach
  // eventFilter. filtering_ prevents a second installation on repeated shows.
  if (!filtering_ && qApp) {
    qApp->installEventFilter(this);
    filtering_ = true;
  }
}

void ChartDataTip::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (filtering_ && qApp) qApp->removeEventFilter(this);
  filtering_ = false;
}

bool ChartDataTip::eventFilter(QObject* watched, QEvent* event) {
  // The base result is always returned, so the watched events are only observed and still reach
  // their targets.
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::ApplicationDeactivate:
      HideTip();
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace hx
