// The chart window's keys, keyboard wizard, mouse and wheel.
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <algorithm>

#include "app/formula_environment.h"
#include "base/gbk.h"
#include "chart/chart_panes.h"
#include "chart/chart_tips.h"
#include "chart/intraday_pane.h"
#include "formula/chip_distribution.h"
#include "ui/chart_data_tip.h"
#include "ui/chart_window.h"
#include "ui/chart_window_internal.h"
#include "ui/key_wizard_dialog.h"

namespace hx {

using chartwin::g_crossCursor;
using chartwin::kStretchStep;
using chartwin::kZoomSelectionBars;

// --- keys ------------------------------------------------------------------------

bool ChartWindow::HandleKey(int key, Qt::KeyboardModifiers modifiers) {
  // Any key hides the hover tip first, because the cursor or the view may move. A true result
  // means the key was used; false sends keyPressEvent on to QWidget.
  tip_->HideTip();
  const bool ctrl = modifiers & Qt::ControlModifier;
  const bool keypad = modifiers & Qt::KeypadModifier;
  // In intraday mode Home/End/Left/Right are handled here and return early. Up, Down and * are
  // swallowed with no effect, and so is keypad /, while main-keyboard / falls through to
  // CycleFormula(-1) below, as do PageUp/PageDown and the other keys.
  if (intraday()) {
    // The intraday chart has no zoom: the cursor walks the minutes.
    switch (key) {
      case Qt::Key_Home: intraday_->CursorHome(); Changed(); return true;
      case Qt::Key_End: intraday_->CursorEnd(); Changed(); return true;
      case Qt::Key_Left: case Qt::Key_Right:
        // Left moves the minute cursor back one and Right moves it forward one. Stepping also
        // turns on the shared cross-cursor flag, so a later hover in mouseMoveEvent follows the
        // pointer.
        intraday_->CursorStep(key == Qt::Key_Left ? -1 : 1);
        g_crossCursor = true;
        intraday_->SetCrossCursor(true);
        Changed();
        return true;
      case Qt::Key_Up: case Qt::Key_Down: case Qt::Key_Asterisk: return true;
      case Qt::Key_Slash: if (keypad) return true; break;
      default: break;
    }
  }
  switch (key) {
    case Qt::Key_Up:
      // Ctrl+Up selects the previous pane and plain Up zooms in, redrawing only if ZoomIn reports
      // a change; the key is consumed even at the zoom limit.
      if (ctrl) SelectNextPane(-1); else if (view_->ZoomIn()) Changed();
      return true;
    case Qt::Key_Down:
      if (ctrl) SelectNextPane(1); else if (view_->ZoomOut()) Changed();
      return true;
    case Qt::Key_Left:
    case Qt::Key_Right: {
      const int d = key == Qt::Key_Left ? -1 : 1;
      // Ctrl scrolls by a tenth of the visible bars using integer division, so 95 visible bars
      // scroll 9, and fewer than 10 scroll 0. A plain arrow steps the cursor one bar and turns on
      // the cross cursor only when the step moved it.
      if (ctrl) view_->Scroll(d * (view_->visibleRange().visibleCount / 10));
      else if (view_->StepCursor(d)) g_crossCursor = true;
      // The panes get the view's cursor bar while the cross cursor is on, or -1 to clear their
      // cursor.
      panes_->SetCursor(g_crossCursor ? view_->cursorBar() : -1);
      // The cursor tip follows only plain arrow steps, not Ctrl scrolling.
      if (g_crossCursor && !ctrl) ShowCursorTip();
      Changed();
      return true;
    }
    case Qt::Key_Home: case Qt::Key_End:
      // Home/End redraw only when the view reports that the cursor actually moved.
      if (key == Qt::Key_Home ? view_->CursorHome() : view_->CursorEnd()) {
        panes_->SetCursor(g_crossCursor ? view_->cursorBar() : -1);
        Changed();
      }
      return true;
    case Qt::Key_PageUp: NextInstrument(-1); return true;
    case Qt::Key_PageDown: NextInstrument(1); return true;
    case Qt::Key_Asterisk: CycleFormula(1); return true;
    case Qt::Key_Slash: CycleFormula(-1); return true;
    case Qt::Key_Delete: DeleteSelected(); return true;
    case Qt::Key_Escape:
      // Escape first turns an active cross cursor off, so only a second Escape asks for the quote
      // list.
      if (g_crossCursor) ToggleCrossCursor();
      else emit quoteListRequested();
      return true;
    case Qt::Key_F5: TogglePeriod(); return true;
    case Qt::Key_F8: case Qt::Key_Space: NextPeriod(1); return true;
    case Qt::Key_F7: NextPeriod(-1); return true;
    default:
      // Letters and digits go to the keyboard wizard (periods among them).
      return false;
  }
}

// The key is turned into a character; only ASCII characters that OpensKeyWizard accepts open the
// wizard, and any other key returns false so keyPressEvent tries HandleKey next.
bool ChartWindow::TypeIntoWizard(int key, const QString& text, bool overlay) {
  const QChar c = KeyWizardChar(key, text);
  if (c.isNull() || c.unicode() >= 0x80 || !OpensKeyWizard(static_cast<char>(c.unicode()))) return false;
  // With Ctrl (overlay), '.' does not open the wizard and is left to HandleKey.
  if (overlay && c == QChar('.')) return false;
  tip_->HideTip();
  // The wizard is anchored at the window's bottom-right pixel, in global coordinates.
  const QPoint anchor = mapToGlobal(QPoint(width() - 1, height() - 1));
  // The key counts as used even when the wizard is cancelled and returns no entry.
  if (std::optional<WizardEntry> entry = RunKeyWizard(terminal_, c, kWizardChartFlags, anchor, this))
    ActOnWizardEntry(*entry, overlay);
  return true;
}

void ChartWindow::ActOnWizardEntry(const WizardEntry& entry, bool overlay) {
  switch (entry.kind) {
    case kWizardKindInstrument:
      // An instrument entry without an instrument does nothing. An overlay is added only when the
      // entry is not the window's own instrument, compared by pointer.
      if (!entry.instrument) return;
      if (overlay) {
        if (entry.instrument != instrument_) AddOverlay(*entry.instrument);
      } else {
        SetInstrument(*entry.instrument);
      }
      return;
    case kWizardKindPeriod:
      // The wizard number is one below the period code, so number + 1 must fall within
      // kPeriodMin1..kPeriodDayN; any other number is ignored.
      if (entry.number + 1 >= kPeriodMin1 && entry.number + 1 <= kPeriodDayN) SetPeriod(entry.number + 1);
      return;
    case kWizardKindChartType:
      // The chart type is the offset from kWizardCandle, so kWizardCandle itself maps to
      // MainChartType value 0.
      if (entry.number >= kWizardCandle && entry.number <= kWizardGhost)
        SetMainChartType(static_cast<MainChartType>(entry.number - kWizardCandle));
      return;
    case kWizardKindIndicator:
      ChooseIndicator(entry.formula);
      return;
    case kWizardKindCommand:
      // "05 图形切换": intraday and K-line in turn, as F5.
      if (entry.number == kWizardCommandChartSwitch) TogglePeriod();
      return;
    default:
      return;  // a block has no place in a chart
  }
}

// Alt+1..Alt+6 set the pane count to the key minus Key_0, so Alt+3 gives 3 panes.
void ChartWindow::keyPressEvent(QKeyEvent* event) {
  if ((event->modifiers() & Qt::AltModifier) && event->key() >= Qt::Key_1 && event->key() <= Qt::Key_6) {
    SetPaneCount(event->key() - Qt::Key_0);
    event->accept();
    return;
  }
  // Ctrl+O is checked before the wizard, which would otherwise take Ctrl+letter as an overlay
  // search.
  if (event->modifiers() & Qt::ControlModifier && event->key() == Qt::Key_O) {
    SaveChartInteractive();
    event->accept();
    return;
  }
  // Typing opens the keyboard wizard; with Ctrl its instrument is overlaid.
  if (!(event->modifiers() & Qt::AltModifier) &&
      TypeIntoWizard(event->key(), event->text(), event->modifiers() & Qt::ControlModifier)) {
    event->accept();
    return;
  }
  // Keys held with Alt skip both the wizard and HandleKey and go to QWidget.
  if (!(event->modifiers() & Qt::AltModifier) && HandleKey(event->key(), event->modifiers())) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

// --- mouse -----------------------------------------------------------------------

QString ChartWindow::TipTextAt(QPoint p) {
  // Returns an empty string when there is no tip. The order of precedence is a trade mark on the
  // main plot, then an indicator line in any pane, then the bar's hover text in pane 0 only.
  if (intraday() || !view_) return {};
  const ChartHit hit = view_->HitTest({p.x(), p.y()});
  if (hit.area != ChartArea::kPlot) return {};
  const int bar = view_->timeAxis().XToBar(p.x());
  const VisibleRange& r = view_->visibleRange();
  // XToBar can yield bars outside the visible range or past the last bar in the empty right
  // margin; these give no tip.
  if (bar < r.firstVisible || bar > r.lastVisible || bar >= view_->series().count) return {};
  // A trade mark under the pointer tells its signals.
  if (const int signalBar = TradeSignalBarAt(p); signalBar >= 0) {
    const TradeIndication& t = *panes_->tradeIndication();
    return QString::fromStdString(TradeSignalTipText(*t.series(), t.marks(), *t.system(), signalBar));
  }
  // An indicator line under the pointer names itself and its value.
  if (hit.pane < panes_->paneCount()) {
    const ChartPaneContent& c = panes_->pane(hit.pane).content();
    if (const auto line = c.HitTest({p.x(), p.y()}, view_->timeAxis(), view_->valueAxis(hit.pane))) {
      const FormulaInstance& f = c.at(line->instance);
      std::string name = f.formula ? GbkToUtf8(f.formula->name) : std::string();
      // The three lines are joined with CRLF. The formula name and the value text are converted
      // from GBK, and a null formula gives an empty name line.
      return QString::fromStdString("指标\r\n" + name + "\r\n" + GbkToUtf8(ValueText(f.painters[line->line], bar)));
    }
  }
  if (hit.pane != 0) return {};
  return QString::fromStdString(HoverTipText(view_->series(), bar, state_.period, instrument_->decimals,
                                             instrument_->kind()));
}

void ChartWindow::UpdateCursorFromPointer(QPoint p) {
  if (intraday()) {
    // In intraday mode the cursor minute comes from x, the tip lines are joined with CRLF, and the
    // tip is shown only when there is some text.
    intraday_->SetCursorMinute(intraday_->MinuteAtX(p.x()));
    intraday_->SetCrossCursor(true, p.y());
    std::string text;
    for (const std::string& line : intraday_->TipLines(intraday_->ShownMinute())) text += (text.empty() ? "" : "\r\n") + line;
    if (!text.empty()) tip_->ShowText(QString::fromStdString(text), mapToGlobal(p));
    Changed();
    return;
  }
  const int bar = view_->timeAxis().XToBar(p.x());
  // The pointer's y is stored with the cursor, so ShowCursorTip places the tip on that row.
  view_->SetCursor(bar, p.y());
  // The panes take the bar as the view stored it, not the raw XToBar result.
  panes_->SetCursor(view_->cursorBar());
  ShowCursorTip();
  Changed();
}

void ChartWindow::ShowCursorTip() {
  const int bar = view_->cursorBar();
  // There is no tip when the cursor is off (-1), past the last bar, or when there are no pane
  // layouts.
  if (bar < 0 || bar >= view_->series().count || view_->paneLayouts().empty()) return;
  const PaneLayout& main = view_->paneLayouts()[0];
  // Next to the cursor line, at the pointer's row when it has one.
  const int y = view_->cursorY() >= 0 ? view_->cursorY() : main.plot.top + main.plot.height() / 4;
  const QString text = QString::fromStdString(
      CursorTipText(view_->series(), bar, state_.period, instrument_->decimals, instrument_->kind()));
  tip_->ShowText(text, mapToGlobal(QPoint(view_->timeAxis().BarToX(bar), y)));
}

void ChartWindow::mousePressEvent(QMouseEvent* event) {
  tip_->HideTip();
  setFocus();
  const QPoint p = event->position().toPoint();
  // Every press resets the drag state. drag_ is then chosen from the hit area and the button, and
  // stays kNone for buttons other than left and right.
  pressPos_ = lastPos_ = p;
  dragButton_ = event->button();
  dragged_ = false;
  drag_ = Drag::kNone;
  if (intraday()) {
    // A right click outside the context box cycles the lower display. Clearing dragButton_ makes
    // mouseReleaseEvent ignore this release, so no area menu follows.
    if (event->button() == Qt::RightButton && !intraday_->InContextBox({p.x(), p.y()})) {
      intraday_->CycleLowerDisplay();
      Changed();
      dragButton_ = Qt::NoButton;
    }
    return;
  }
  const ChartHit hit = view_->HitTest({p.x(), p.y()});
  dragPane_ = hit.pane;
  const bool left = event->button() == Qt::LeftButton, right = event->button() == Qt::RightButton;
  if (!left && !right) return;
  switch (hit.area) {
    case ChartArea::kBorder:
      if (left) drag_ = Drag::kBorder;
      break;
    case ChartArea::kValueAxis:
      // On the main pane's value axis a left drag moves the range and a right drag stretches it;
      // on any other pane's axis a click only selects that pane.
      if (hit.pane == 0) drag_ = left ? Drag::kValueAxis : Drag::kValueStretch;
      else SelectPane(hit.pane);
      break;
    case ChartArea::kTimeAxis:
      // The time axis is dragged with the right button only; BeginTimeAxisDrag records the
      // starting x.
      if (right) {
        view_->BeginTimeAxisDrag(p.x());
        drag_ = Drag::kTimeAxis;
      }
      break;
    case ChartArea::kPlot:
    case ChartArea::kTitle: {
      SelectPane(hit.pane);
      std::optional<IndicatorHit> line;
      if (hit.pane < panes_->paneCount())
        line = panes_->pane(hit.pane).content().HitTest({p.x(), p.y()}, view_->timeAxis(), view_->valueAxis(hit.pane));
      panes_->SelectLine(hit.pane, line);
      // A click on the trade marks chooses the indication (for Delete).
      tradeSelected_ = !line && TradeSignalBarAt(p) >= 0;
      // A range-selection drag starts only on empty plot or title space, where neither a line nor
      // a trade mark was hit.
      if (!line && !tradeSelected_) drag_ = Drag::kSelect;
      Changed();
      break;
    }
    case ChartArea::kNone: break;
  }
}

void ChartWindow::mouseMoveEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  // This is hover when no button is held or the held buttons do not include the one that started
  // the drag.
  if (dragButton_ == Qt::NoButton || !(event->buttons() & dragButton_)) {
    // Hover: the cursor follows the pointer when shown, else the data tip.
    if (g_crossCursor) {
      UpdateCursorFromPointer(p);
    } else {
      tip_->HideTip();
      const QString text = TipTextAt(p);
      if (!text.isEmpty()) tip_->ShowText(text, mapToGlobal(p));
    }
    return;
  }
  // dx and dy are measured from lastPos_, which each case advances only when it acts, so small
  // moves add up. With kStretchStep 5, moves of 2, 2 and 2 pixels give dy = 6 on the third, which
  // then stretches once by 6.
  const int dx = p.x() - lastPos_.x(), dy = p.y() - lastPos_.y();
  switch (drag_) {
    case Drag::kBorder:
      // The border follows the pointer's absolute y on every move, with no threshold.
      if (view_->MoveBorder(dragPane_, p.y())) Changed();
      lastPos_ = p;
      dragged_ = true;
      break;
    case Drag::kValueAxis:
      if (std::abs(dy) > 1) {
        if (view_->DragMainRange(lastPos_.y(), p.y())) Changed();
        lastPos_ = p;
        dragged_ = true;
      }
      break;
    case Drag::kValueStretch:
      if (std::abs(dy) > kStretchStep) {
        if (view_->StretchMainRange(dy)) Changed();
        lastPos_ = p;
        dragged_ = true;
      }
      break;
    case Drag::kTimeAxis:
      if (std::abs(dx) > 1) {
        if (view_->TimeAxisDragTo(p.x())) Changed();
        lastPos_ = p;
        dragged_ = true;
      }
      break;
    case Drag::kSelect: {
      // normalized() lets the selection be dragged leftward or upward. right()+1 and bottom()+1
      // equal left+width and top+height, because QRect's right and bottom edges are inclusive.
      const QRect r = QRect(pressPos_, p).normalized();
      view_->SetSelection(Rect{r.left(), r.top(), r.right() + 1, r.bottom() + 1});
      // The tip below reads selectedBars_ as SetSelectedBars has just set it from the press x and
      // the current x.
      SetSelectedBars(view_->timeAxis().XToBar(pressPos_.x()), view_->timeAxis().XToBar(p.x()));
      dragged_ = true;
      const InstrumentInfo& inst = *instrument_;
      // The tradable capital is truncated to int for the range tip.
      const int capital = static_cast<int>(TradableCapital(inst, environment_->StoredDaySeries(inst)));
      tip_->ShowText(QString::fromStdString(RangeSelectionTipText(view_->series(), selectedBars_->first,
                                                                  selectedBars_->second, capital)),
                     mapToGlobal(p));
      Changed();
      break;
    }
    case Drag::kNone: break;
  }
}

void ChartWindow::mouseReleaseEvent(QMouseEvent* event) {
  // Releases of any button other than the one that started the drag are ignored.
  if (event->button() != dragButton_) return;
  const Drag drag = drag_;
  const bool dragged = dragged_;
  drag_ = Drag::kNone;
  dragButton_ = Qt::NoButton;
  const QPoint p = event->position().toPoint();
  // The pane split is saved only after the border actually moved.
  if (drag == Drag::kBorder && dragged) SaveSettings();
  if (drag == Drag::kSelect) {
    view_->SetSelection(std::nullopt);
    tip_->HideTip();
    Changed();
    // The count is inclusive, so bars 10..19 make 10. A press with no movement counts 0.
    const int bars = selectedBars_ && dragged ? selectedBars_->second - selectedBars_->first + 1 : 0;
    if (event->button() == Qt::LeftButton) {
      // A left release zooms only when the selection has at least kZoomSelectionBars bars; a
      // shorter one just ends.
      if (bars >= kZoomSelectionBars) ZoomToSelection();
      return;
    }
    // A right-button selection of 2 or more bars gets the range menu; otherwise the code falls
    // through to the area-menu check.
    if (bars >= 2) {
      ShowRangeMenu(mapToGlobal(p));
      return;
    }
  }
  if (event->button() == Qt::RightButton && !dragged)
    ShowAreaMenu(intraday() ? ChartHit{ChartArea::kPlot, 0} : view_->HitTest({p.x(), p.y()}), mapToGlobal(p));
}

void ChartWindow::mouseDoubleClickEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  if (event->button() != Qt::LeftButton) return;
  if (intraday()) {
    ToggleCrossCursor();
    if (g_crossCursor) UpdateCursorFromPointer(p);
    return;
  }
  const ChartHit hit = view_->HitTest({p.x(), p.y()});
  if (hit.area == ChartArea::kValueAxis && hit.pane == 0) {
    // 0 → 1 → 2 → 3 → 0; the geometric mode goes back to 0.
    SetCoordinateMode(coordinateMode_ >= kCoordGolden ? kCoordNormal : coordinateMode_ + 1);
  } else if (hit.area == ChartArea::kPlot && hit.pane == 0) {
    ToggleCrossCursor();
    if (g_crossCursor) UpdateCursorFromPointer(p);
  }
}

void ChartWindow::wheelEvent(QWheelEvent* event) {
  const int delta = event->angleDelta().y();
  // Each wheel event steps one instrument whatever its size: wheel down goes to the next and wheel
  // up to the previous.
  if (delta != 0) NextInstrument(delta < 0 ? 1 : -1);
  event->accept();
}

void ChartWindow::leaveEvent(QEvent* event) {
  tip_->HideTip();
  QWidget::leaveEvent(event);
}

}  // namespace hx
