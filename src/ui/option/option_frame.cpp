/*
 * Builds the option window from three views that share one OptionDocument, and lays them out by
 * hand: the list and the information panel share the upper 8/15 of the height, and the form takes
 * the rest. F6 and the checkable action hide or show the panel, and every resize redoes the
 * layout. The free functions look for a visible option window among the main window's MDI
 * sub-windows and reuse it, or else create one. A new window gets the list's settings-save hook
 * and its chart requests wired to the main window.
 */
#include "ui/option/option_frame.h"

#include <QAction>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QResizeEvent>

#include "ui/main_window.h"

namespace hx {

CChildOptionFrame::CChildOptionFrame(Terminal& terminal, QWidget* parent) : QWidget(parent) {
  // doc_ is a member, so it is already constructed when the views take their references to it; the
  // views are children and are deleted with this widget.
  list_ = new COptionListView(terminal, doc_, this);
  info_ = new COptionInfoView(terminal, doc_, this);
  form_ = new COptionFormView(terminal, doc_, this);
  panelToggle_ = new QAction("交易信息(&I)", this);
  panelToggle_->setShortcut(QKeySequence(Qt::Key_F6));
  // The F6 shortcut fires only while focus is inside this window or one of its children.
  panelToggle_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  panelToggle_->setCheckable(true);
  panelToggle_->setChecked(true);
  // A checkable action has already flipped its own check by the time triggered fires; TogglePanel
  // sets the check again from panelShown_, so both stay in step also when TogglePanel is called
  // directly.
  connect(panelToggle_, &QAction::triggered, this, [this] { TogglePanel(); });
  addAction(panelToggle_);
  // setWindowTitle emits windowTitleChanged, which OpenOptionWindow forwards to the MDI
  // sub-window.
  connect(list_, &COptionListView::chainShown, this, [this](const QString& title) { setWindowTitle(title); });
  setWindowTitle("期权");
  // With the list as focus proxy, setFocus on the frame puts the keyboard in the list.
  setFocusProxy(list_);
  ApplyLayout();
}

void CChildOptionFrame::TogglePanel() {
  panelShown_ = !panelShown_;
  panelToggle_->setChecked(panelShown_);
  ApplyLayout();
}

void CChildOptionFrame::ApplyLayout() {
  const int w = width(), h = height();
  // Example: h = 600 gives an upper row of 320 and a form of 280; with w = 1000 and the panel
  // shown, the list is 800 wide and the panel 200.
  const int upper = h * 8 / 15;
  const int listWidth = panelShown_ ? w * 4 / 5 : w;
  list_->setGeometry(0, 0, listWidth, upper);
  info_->setGeometry(listWidth, 0, w - listWidth, upper);
  // When the panel is hidden, its rectangle has zero width and the list spans the whole row.
  info_->setVisible(panelShown_);
  form_->setGeometry(0, upper, w, h - upper);
}

void CChildOptionFrame::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  ApplyLayout();
}

// The first sub-window that holds an option frame and is not hidden; hidden ones are passed over.
CChildOptionFrame* FindOptionWindow(MainWindow& frame) {
  for (QMdiSubWindow* sub : frame.mdiArea()->subWindowList())
    if (auto* w = qobject_cast<CChildOptionFrame*>(sub->widget()); w && !sub->isHidden()) return w;
  return nullptr;
}

CChildOptionFrame* OpenOptionWindow(MainWindow& frame, Terminal& terminal) {
  QMdiArea* mdi = frame.mdiArea();
  for (QMdiSubWindow* sub : mdi->subWindowList())
    if (auto* w = qobject_cast<CChildOptionFrame*>(sub->widget()); w && !sub->isHidden()) {
      if (sub->isMinimized()) sub->showNormal();
      mdi->setActiveSubWindow(sub);
      w->setFocus();
      return w;
    }
  auto* window = new CChildOptionFrame(terminal);
  // The hook keeps references to frame and terminal, so both must outlive the window.
  window->listView()->saveSettingsHook = [&frame, &terminal] {
    if (!terminal.app.SaveAllSettings()) ReportFailedWrites(&frame, {terminal.app.SettingsPath()}, true);
  };
  QObject::connect(window->listView(), &COptionListView::openChart, &frame,
                   [&frame](InstrumentInfo* inst, int period, bool newWindow) { frame.OpenChart(inst, period, newWindow); });
  QMdiSubWindow* sub = mdi->addSubWindow(window);
  // Closing the sub-window deletes it and the frame, so later searches no longer find it.
  sub->setAttribute(Qt::WA_DeleteOnClose);
  sub->setWindowTitle(window->windowTitle());
  // Later chain titles from chainShown reach the sub-window's caption through this connection.
  QObject::connect(window, &QWidget::windowTitleChanged, sub, &QMdiSubWindow::setWindowTitle);
  sub->showMaximized();
  window->setFocus();
  return window;
}

}  // namespace hx
