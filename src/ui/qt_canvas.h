#pragma once
// The chart layer's drawing surface over a QPainter: pixel-exact, without
// antialiasing for shapes, so charts look the same as the recorded calls say.
#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPen>

#include "chart/canvas.h"

namespace hx {

QColor ToQColor(Colour colorref);
// Face from the GBK name, pixel size from the height (negative: character height).
QFont ToQFont(const FontDesc& desc);

class QtCanvas : public Canvas {
 public:
  // The painter must outlive the canvas; its state is restored on destruction.
  explicit QtCanvas(QPainter& painter);
  ~QtCanvas() override;
  QtCanvas(const QtCanvas&) = delete;
  QtCanvas& operator=(const QtCanvas&) = delete;

  void SetPen(Colour colour, int width = 1, PenStyle style = PenStyle::kSolid) override;
  void SetBrush(Colour colour) override;
  void SetNoBrush() override;
  void SetFont(const FontDesc& font) override;
  void SetTextColour(Colour colour) override;
  TextSize MeasureText(const std::string& text) override;

  void Line(Point a, Point b) override;
  void Polyline(const std::vector<Point>& points) override;
  void Polygon(const std::vector<Point>& points) override;
  void Rectangle(const Rect& r) override;
  void FillRect(const Rect& r, Colour colour) override;
  void Ellipse(const Rect& r) override;
  void SetPixel(Point p, Colour colour) override;
  void Text(Point at, const std::string& text, unsigned align = kAlignLeft | kAlignTop) override;
  void SetClip(const Rect& r) override;
  void ResetClip() override;

 private:
  QPainter& painter_;
  QPen pen_;
  QColor textColour_;
};

}  // namespace hx
