#include "chart/canvas.h"

namespace hx {

TextSize RecordingCanvas::MeasureText(const std::string& text) {
  // Characters, not bytes: a CJK character counts twice, as it is drawn.
  int units = 0;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    units += len >= 3 ? 2 : 1;
    i += len;
  }
  return {units * charWidth_, lineHeight_};
}

void RecordingCanvas::Add(Op op, std::vector<Point> points) {
  Record r;
  r.op = op;
  r.points = std::move(points);
  r.pen = pen_;
  r.penWidth = penWidth_;
  r.penStyle = penStyle_;
  r.brush = brush_;
  r.hasBrush = hasBrush_;
  r.textColour = textColour_;
  records.push_back(std::move(r));
}

}  // namespace hx
