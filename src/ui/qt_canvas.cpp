/*
 * Implements the chart layer's Canvas on a QPainter, turning colours, font descriptions, pens and
 * inclusive-exclusive rectangles into Qt calls with antialiasing off. The constructor saves the
 * painter's state and the destructor restores it, so every setting made through the canvas lasts
 * only as long as the canvas. The shape pen is held in pen_ and the text colour apart from it,
 * because Text switches the painter's pen to the text colour and then puts pen_ back.
 */
#include "ui/qt_canvas.h"

#include <QFontMetrics>
#include <QPolygon>
#include <QString>
#include <algorithm>

#include "base/gbk.h"

namespace hx {

// The low byte is red, the next green, the third blue; a fourth byte is ignored. For example
// 0x00FF8000 gives red 0x00, green 0x80, blue 0xFF.
QColor ToQColor(Colour colorref) {
  return QColor(static_cast<int>(colorref & 0xFF), static_cast<int>((colorref >> 8) & 0xFF),
                static_cast<int>((colorref >> 16) & 0xFF));
}

QFont ToQFont(const FontDesc& desc) {
  QFont font(QString::fromStdString(GbkToUtf8(desc.faceName)));
  // A positive height is the cell's, a negative one the character's; for a
  // pixel size the difference is small enough to ignore.
  int pixels = desc.height < 0 ? -desc.height : desc.height;
  // A zero height would set no usable size, so it falls back to 12 pixels.
  if (pixels <= 0) pixels = 12;
  font.setPixelSize(pixels);
  // Only a positive weight is applied, clamped into QFont's 1..1000 weight range; otherwise the
  // face keeps its default weight.
  if (desc.weight > 0) font.setWeight(static_cast<QFont::Weight>(std::clamp(static_cast<int>(desc.weight), 1, 1000)));
  font.setItalic(desc.italic != 0);
  font.setUnderline(desc.underline != 0);
  font.setStrikeOut(desc.strikeOut != 0);
  return font;
}

namespace {

// Points are copied one by one into Qt integer points, with room reserved up front.
QPolygon ToPolygon(const std::vector<Point>& points) {
  QPolygon polygon;
  polygon.reserve(static_cast<int>(points.size()));
  for (const Point& p : points) polygon << QPoint(p.x, p.y);
  return polygon;
}

// The outline of an inclusive-exclusive rectangle: Qt strokes one pixel
// beyond a QRect's right and bottom, so the QRect is one smaller.
QRect OutlineRect(const Rect& r) { return QRect(r.left, r.top, r.width() - 1, r.height() - 1); }

}  // namespace

// The pen starts black and cosmetic, so its width is in device pixels whatever the painter's
// transform, with square caps so a solid line covers its end pixel.
QtCanvas::QtCanvas(QPainter& painter) : painter_(painter), pen_(Qt::black), textColour_(Qt::black) {
  // The save comes before any change so the destructor's restore undoes the render hint,
  // background mode, pen and brush set here.
  painter_.save();
  painter_.setRenderHint(QPainter::Antialiasing, false);
  // A transparent background keeps the gaps of dotted and dashed lines, and the space around text,
  // from being filled.
  painter_.setBackgroundMode(Qt::TransparentMode);
  pen_.setCosmetic(true);
  pen_.setCapStyle(Qt::SquareCap);
  painter_.setPen(pen_);
  painter_.setBrush(Qt::NoBrush);
}

QtCanvas::~QtCanvas() { painter_.restore(); }

void QtCanvas::SetPen(Colour colour, int width, PenStyle style) {
  pen_ = QPen(ToQColor(colour));
  // A width below 1 is drawn as 1.
  pen_.setWidth(std::max(1, width));
  pen_.setCosmetic(true);
  // Dashed and dotted pens get flat caps so each dash keeps its pattern length; square caps would
  // extend every dash.
  pen_.setCapStyle(style == PenStyle::kSolid ? Qt::SquareCap : Qt::FlatCap);
  switch (style) {
    case PenStyle::kSolid: pen_.setStyle(Qt::SolidLine); break;
    // One pixel on, one off, as a dotted grid line.
    case PenStyle::kDot: pen_.setDashPattern({1.0, 1.0}); break;
    // Four pixels on, two off.
    case PenStyle::kDash: pen_.setDashPattern({4.0, 2.0}); break;
  }
  // The painter holds its own pen, so changing pen_ alone would not affect drawing.
  painter_.setPen(pen_);
}

void QtCanvas::SetBrush(Colour colour) { painter_.setBrush(ToQColor(colour)); }

void QtCanvas::SetNoBrush() { painter_.setBrush(Qt::NoBrush); }

void QtCanvas::SetFont(const FontDesc& font) { painter_.setFont(ToQFont(font)); }

void QtCanvas::SetTextColour(Colour colour) { textColour_ = ToQColor(colour); }

TextSize QtCanvas::MeasureText(const std::string& text) {
  // Uses the painter's current font, so it is only right after the matching SetFont; the height is
  // the font's line height, not the ink of the text.
  const QFontMetrics metrics(painter_.font());
  return {metrics.horizontalAdvance(QString::fromStdString(text)), metrics.height()};
}

void QtCanvas::Line(Point a, Point b) {
  painter_.drawLine(a.x, a.y, b.x, b.y);
  // Qt may leave out the last pixel of a one-pixel line; the chart relies on both.
  if (pen_.style() == Qt::SolidLine) painter_.drawPoint(b.x, b.y);
}

void QtCanvas::Polyline(const std::vector<Point>& points) {
  // An empty list draws nothing, and a single point is drawn as one pixel.
  if (points.empty()) return;
  if (points.size() == 1) {
    painter_.drawPoint(points[0].x, points[0].y);
    return;
  }
  painter_.drawPolyline(ToPolygon(points));
}

void QtCanvas::Polygon(const std::vector<Point>& points) {
  // An empty list draws nothing.
  if (!points.empty()) painter_.drawPolygon(ToPolygon(points));
}

void QtCanvas::Rectangle(const Rect& r) {
  // An empty or inverted rectangle draws nothing.
  if (r.width() <= 0 || r.height() <= 0) return;
  if (r.width() == 1 || r.height() == 1) {
    // Too thin for an outline with an inside: it is all outline.
    painter_.fillRect(QRect(r.left, r.top, r.width(), r.height()), pen_.color());
    return;
  }
  // The inside is filled with the current brush; after SetNoBrush only the outline is drawn.
  painter_.drawRect(OutlineRect(r));
}

void QtCanvas::FillRect(const Rect& r, Colour colour) {
  // Uses its own colour and leaves the painter's pen and brush as they were.
  if (r.width() > 0 && r.height() > 0) painter_.fillRect(QRect(r.left, r.top, r.width(), r.height()), ToQColor(colour));
}

void QtCanvas::Ellipse(const Rect& r) {
  // Uses the same shrunken box as Rectangle, so an ellipse fits inside the outline a Rectangle
  // call would draw.
  if (r.width() > 0 && r.height() > 0) painter_.drawEllipse(OutlineRect(r));
}

// A one-pixel fill rather than drawPoint, so the current pen is neither used nor changed.
void QtCanvas::SetPixel(Point p, Colour colour) { painter_.fillRect(QRect(p.x, p.y, 1, 1), ToQColor(colour)); }

void QtCanvas::Text(Point at, const std::string& text, unsigned align) {
  const QString s = QString::fromStdString(text);
  const QFontMetrics metrics(painter_.font());
  const int width = metrics.horizontalAdvance(s), height = metrics.height();
  int left = at.x, top = at.y;
  // Right wins over centre. For a text 40 pixels wide at x = 100, right alignment starts it at 60
  // and centring at 80.
  if (align & kAlignRight)
    left -= width;
  else if (align & kAlignHCenter)
    left -= width / 2;
  // Bottom wins over vertical centre; the height is the font's line height, as in MeasureText.
  if (align & kAlignBottom)
    top -= height;
  else if (align & kAlignVCenter)
    top -= height / 2;
  painter_.setPen(textColour_);
  // drawText takes the baseline, so the ascent is added to make `top` the top of the text cell:
  // top 10 with ascent 12 puts the baseline at 22.
  painter_.drawText(left, top + metrics.ascent(), s);
  // Back to the shape pen so later lines are not drawn in the text colour.
  painter_.setPen(pen_);
}

void QtCanvas::SetClip(const Rect& r) {
  // Negative sizes become zero, so an inverted rectangle clips away everything.
  painter_.setClipRect(QRect(r.left, r.top, std::max(0, r.width()), std::max(0, r.height())));
}

// Clipping is switched off entirely, not returned to any earlier clip.
void QtCanvas::ResetClip() { painter_.setClipping(false); }

}  // namespace hx
