#pragma once
// Formulas attached to a chart pane: their evaluation for the pane's series,
// the painting of each output by its draw style and of the drawing
// functions, the pane's value range, axis lines, title and value texts, hit
// testing and the copy-data text. Trade-system marks: chart/trade_indication.h.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/registry_settings.h"
#include "chart/canvas.h"
#include "chart/chart_layout.h"
#include "chart/coordinates.h"
#include "chart/kline_painter.h"
#include "formula/formula_evaluator.h"
#include "formula/formula_objects.h"
#include "marketdata/instrument.h"
#include "marketdata/kline.h"

namespace hx {

// Draw-style codes of the formula language.
enum LineStyleCode : int {
  kStylePlain = 1,
  kStyleStick = 2,
  kStyleColourStick = 3,
  kStyleVolumeStick = 4,
  kStyleLineStick = 5,
  kStyleCrossDot = 6,
  kStyleCircleDot = 7,
  kStylePointDot = 8,
};

enum class PainterKind { kPolyline, kStick, kColourStick, kVolumeStick, kLineStick, kMarker, kDrawing };

// Half-size of the CROSSDOT / CIRCLEDOT / POINTDOT markers.
inline constexpr int kDotMarkerHalf = 2;

// One output of an evaluated formula, ready to paint.
struct LinePainter {
  PainterKind kind = PainterKind::kPolyline;
  int style = kStylePlain;
  Colour colour = 0;
  int penWidth = 1;
  int markerShape = -1;  // kMarker only
  std::string name;      // as in the formula (GBK)
  ValueSeries values;    // lines; drawings keep theirs in `drawing`
  DrawCommand drawing;   // kDrawing only
  bool selected = false;

  bool IsDrawing() const { return kind == PainterKind::kDrawing; }
  bool IsStick() const {
    return kind == PainterKind::kStick || kind == PainterKind::kColourStick || kind == PainterKind::kVolumeStick ||
           kind == PainterKind::kLineStick;
  }
};

// Colours of the appearance settings that indicator painting uses.
struct IndicatorColours {
  Colour back = 0, text = 0xFFFFFF, up = 0x0000FF, down = 0x00FF00, axisLine = 0x808080;
  std::array<Colour, 16> palette{};
  static IndicatorColours From(const RegistrySettings& settings);
};

// Pen width of a stored thickness code (LINETHICKn is kept as 2n).
int PenWidthForThickness(int thicknessCode);

// A marker centred on (x, y): shapes 0/1 arrows up/down, 2,4 / 3,5 triangles
// up/down, 7 triangle right, 8 rectangle, 9 ellipse, 10 plus, 11 cross, 12 plus
// + cross + diamond, 13 diamond, 14 point; others draw nothing. Hollow markers
// are filled with `background`.
void DrawMarker(Canvas& canvas, int shape, int x, int y, int hw, int hh, Colour colour, int width, bool filled,
                Colour background);

// Stand-in for a picture of the chart icon list (the pictures belong to the
// platform layer): icon 8 an arrow up, 9 an arrow down, others a diamond, in a
// 14x14 box with its top-left at `topLeft`.
void DrawChartIcon(Canvas& canvas, int icon, Point topLeft, Colour colour, Colour background);

// "name:value", or the value alone for an unnamed line (UTF-8); empty when
// the bar is outside the line's valid range.
std::string ValueText(const LinePainter& line, int bar);
// The value with decimals by its magnitude.
std::string FormatIndicatorValue(double value);

class FormulaInstance {
 public:
  // Parameter values from `parameters` when given, else the formula's defaults.
  explicit FormulaInstance(const CFormula* formula, const std::vector<float>* parameters = nullptr);
  FormulaInstance(const FormulaInstance&) = delete;
  FormulaInstance& operator=(const FormulaInstance&) = delete;

  // Rebuilds the painters; lines without a colour of their own take
  // palette[paletteCounter % 16] and advance the counter. Returns the error code.
  // `columns`, when given, are the fields of these very bars.
  int Evaluate(const InstrumentInfo* instrument, const KLineRecord* bars, int count, int period,
               const std::array<Colour, 16>& palette, int& paletteCounter,
               const std::shared_ptr<const BarColumns>& columns = {});
  void SetEnvironment(const FormulaEnvironment* environment) { evaluator_.SetEnvironment(environment); }

  // Values of the painters over the visible bars, widened by the axis lines;
  // none when nothing has a value there.
  std::optional<ValueRange> Range(int firstVisible, int lastVisible) const;

  // Title pieces (UTF-8): the name with "(p1,p2,...)", then the value text of
  // each line at `bar` in its colour.
  struct TitlePiece {
    std::string text;
    Colour colour = 0;
  };
  std::vector<TitlePiece> TitlePieces(int bar, Colour textColour) const;
  // "<name>指标<message>" when the last evaluation failed, else "".
  std::string ErrorText() const;
  // The evaluator's output lines of the last evaluation (a trade system's
  // signal lines among them).
  const std::vector<FormulaLine>& Outputs() const { return evaluator_.Outputs(); }

  const CFormula* formula = nullptr;
  std::vector<float> parameterValues;
  int error = 0;
  std::vector<LinePainter> painters;
  std::vector<float> axisLines;
  float axisMinimum = 0, axisMaximum = 0;

 private:
  FormulaEvaluator evaluator_;
};

struct AxisLineTick {
  double value = 0;
  std::string label;
};

struct IndicatorHit {
  size_t instance = 0;
  size_t line = 0;
  bool operator==(const IndicatorHit&) const = default;
};

// The formulas of one pane, the first being the pane's own.
class ChartPaneContent {
 public:
  explicit ChartPaneContent(const IndicatorColours& colours = IndicatorColours::From(RegistrySettings()))
      : colours_(colours) {}

  FormulaInstance& Add(const CFormula* formula, const std::vector<float>* parameters = nullptr);
  bool Remove(size_t index);
  // Puts `formula` in place of the instance at `index` (the pane's own at 0).
  FormulaInstance& Replace(size_t index, const CFormula* formula, const std::vector<float>* parameters = nullptr);
  size_t size() const { return instances_.size(); }
  FormulaInstance& at(size_t i) { return *instances_[i]; }
  const FormulaInstance& at(size_t i) const { return *instances_[i]; }
  void SetEnvironment(const FormulaEnvironment* environment);
  void SetColours(const IndicatorColours& colours) { colours_ = colours; }

  // All formulas together: the palette starts again at its first colour.
  void EvaluateAll(const InstrumentInfo* instrument, const KLineRecord* bars, int count, int period,
                   const std::shared_ptr<const BarColumns>& columns = {});
  // One formula alone (after a parameter change): the palette count continues.
  int EvaluateOne(size_t index, const InstrumentInfo* instrument, const KLineRecord* bars, int count, int period);
  int paletteCounter() const { return paletteCounter_; }

  std::optional<ValueRange> Range(int firstVisible, int lastVisible) const;
  // The formulas' axis lines as ticks labelled "%d"; empty: automatic ticks.
  std::vector<AxisLineTick> AxisLineTicks() const;

  // The first formula's error text and every painter; the frame, axis, title
  // and selection frame belong to the view. `series` is needed by VOLSTICK.
  void Paint(Canvas& canvas, const TimeMapping& time, const ValueMapping& value, const IndicatorColours& colours,
             const KLineSeries* series, const Rect& plot) const;
  // The title line at `bar`, pieces 3 pixels apart, transparent text.
  void DrawTitle(Canvas& canvas, const Rect& title, int bar, const IndicatorColours& colours) const;

  // The line under point p; drawings are never hit.
  std::optional<IndicatorHit> HitTest(Point p, const TimeMapping& time, const ValueMapping& value) const;

  // "日期\t<line>...\r\n" then one row per bar first..last (UTF-8).
  std::string CopyDataText(const KLineSeries& series, int first, int last, int period) const;

 private:
  std::vector<std::unique_ptr<FormulaInstance>> instances_;
  const FormulaEnvironment* environment_ = nullptr;
  IndicatorColours colours_;
  int paletteCounter_ = 0;
};

// Candle colours from a K-line pattern: bars where the pattern's first line
// is not 0 take that line's colour, the others their usual up / flat / down
// colour. Empty when the pattern has no line.
std::vector<Colour> PatternBarColours(const FormulaInstance& pattern, const KLineSeries& series,
                                      const KLineColours& colours);

// Paints one painter (also used for a single instance outside a pane).
void PaintLine(Canvas& canvas, const LinePainter& line, const TimeMapping& time, const ValueMapping& value,
               const IndicatorColours& colours, const KLineSeries* series);

}  // namespace hx
