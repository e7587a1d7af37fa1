#pragma once
// What chart painting needs from a drawing surface. The Qt host implements
// it with QPainter; tests use RecordingCanvas, which keeps every call so that
// pixel positions and drawing order can be checked without a display.
#include <cstdint>
#include <string>
#include <vector>

#include "app/registry_settings.h"

namespace hx {

// Colours are COLORREFs as the settings keep them: 0x00BBGGRR.
using Colour = uint32_t;

struct Point {
  int x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

// Inclusive-exclusive like the platform's rectangles: left..right-1, top..bottom-1.
struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool Contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  bool operator==(const Rect&) const = default;
};

struct TextSize {
  int width = 0, height = 0;
};

enum class PenStyle { kSolid, kDot, kDash };

// Text placement relative to the given point.
enum TextAlign : unsigned {
  kAlignLeft = 0, kAlignRight = 1, kAlignHCenter = 2,
  kAlignTop = 0, kAlignBottom = 4, kAlignVCenter = 8,
};

class Canvas {
 public:
  virtual ~Canvas() = default;
  virtual void SetPen(Colour colour, int width = 1, PenStyle style = PenStyle::kSolid) = 0;
  virtual void SetBrush(Colour colour) = 0;
  virtual void SetNoBrush() = 0;
  virtual void SetFont(const FontDesc& font) = 0;
  virtual void SetTextColour(Colour colour) = 0;
  // In pixels, for the current font; text is UTF-8.
  virtual TextSize MeasureText(const std::string& text) = 0;

  virtual void Line(Point a, Point b) = 0;  // both end points drawn
  virtual void Polyline(const std::vector<Point>& points) = 0;
  virtual void Polygon(const std::vector<Point>& points) = 0;  // pen outline, brush fill
  virtual void Rectangle(const Rect& r) = 0;                   // pen outline, brush fill
  virtual void FillRect(const Rect& r, Colour colour) = 0;     // no outline
  virtual void Ellipse(const Rect& r) = 0;
  virtual void SetPixel(Point p, Colour colour) = 0;
  virtual void Text(Point at, const std::string& text, unsigned align = kAlignLeft | kAlignTop) = 0;
  virtual void SetClip(const Rect& r) = 0;
  virtual void ResetClip() = 0;
};

// Keeps every call as a record, for tests.
class RecordingCanvas : public Canvas {
 public:
  enum class Op { kLine, kPolyline, kPolygon, kRectangle, kFillRect, kEllipse, kPixel, kText, kClip, kResetClip };
  struct Record {
    Op op;
    std::vector<Point> points;  // lines: 2; rectangles: top-left and bottom-right (exclusive)
    std::string text;
    unsigned align = 0;
    Colour pen = 0, brush = 0, fill = 0, textColour = 0;
    int penWidth = 1;
    PenStyle penStyle = PenStyle::kSolid;
    bool hasBrush = false;
  };

  // Every character `charWidth` wide, lines `lineHeight` high.
  explicit RecordingCanvas(int charWidth = 6, int lineHeight = 12) : charWidth_(charWidth), lineHeight_(lineHeight) {}

  void SetPen(Colour colour, int width, PenStyle style) override {
    pen_ = colour;
    penWidth_ = width;
    penStyle_ = style;
  }
  void SetBrush(Colour colour) override {
    brush_ = colour;
    hasBrush_ = true;
  }
  void SetNoBrush() override { hasBrush_ = false; }
  void SetFont(const FontDesc&) override {}
  void SetTextColour(Colour colour) override { textColour_ = colour; }
  TextSize MeasureText(const std::string& text) override;

  void Line(Point a, Point b) override { Add(Op::kLine, {a, b}); }
  void Polyline(const std::vector<Point>& points) override { Add(Op::kPolyline, points); }
  void Polygon(const std::vector<Point>& points) override { Add(Op::kPolygon, points); }
  void Rectangle(const Rect& r) override { Add(Op::kRectangle, {{r.left, r.top}, {r.right, r.bottom}}); }
  void FillRect(const Rect& r, Colour colour) override {
    Add(Op::kFillRect, {{r.left, r.top}, {r.right, r.bottom}});
    records.back().fill = colour;
  }
  void Ellipse(const Rect& r) override { Add(Op::kEllipse, {{r.left, r.top}, {r.right, r.bottom}}); }
  void SetPixel(Point p, Colour colour) override {
    Add(Op::kPixel, {p});
    records.back().fill = colour;
  }
  void Text(Point at, const std::string& text, unsigned align) override {
    Add(Op::kText, {at});
    records.back().text = text;
    records.back().align = align;
  }
  void SetClip(const Rect& r) override { Add(Op::kClip, {{r.left, r.top}, {r.right, r.bottom}}); }
  void ResetClip() override { Add(Op::kResetClip, {}); }

  std::vector<Record> records;

 private:
  void Add(Op op, std::vector<Point> points);

  int charWidth_, lineHeight_;
  Colour pen_ = 0, brush_ = 0, textColour_ = 0;
  int penWidth_ = 1;
  PenStyle penStyle_ = PenStyle::kSolid;
  bool hasBrush_ = false;
};

}  // namespace hx
