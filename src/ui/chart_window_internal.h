#pragma once
// What the chart window's source files share.

namespace hx::chartwin {

// The cross cursor is on or off for every chart window at once.
extern bool g_crossCursor;
// A selection of at least this many bars zooms (left button) or may be zoomed.
constexpr int kZoomSelectionBars = 10;
// Right-button stretch of the value axis: a change per this many pixels.
constexpr int kStretchStep = 5;

}  // namespace hx::chartwin
