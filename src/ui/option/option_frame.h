#pragma once
// The option window: the option list and the information panel in the upper
// row, the strategy form below. One at most.
#include <QWidget>

#include "ui/option/option_views.h"

class QAction;

namespace hx {

class MainWindow;

class CChildOptionFrame : public QWidget {
  Q_OBJECT
 public:
  explicit CChildOptionFrame(Terminal& terminal, QWidget* parent = nullptr);

  OptionDocument& doc() { return doc_; }
  COptionListView* listView() const { return list_; }
  COptionInfoView* infoView() const { return info_; }
  COptionFormView* formView() const { return form_; }
  // "交易信息(&I)\tF6": shows or hides the information panel.
  QAction* panelToggle() const { return panelToggle_; }
  void TogglePanel();
  // The sizes of the rows and columns for the window's size.
  void ApplyLayout();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  OptionDocument doc_;
  COptionListView* list_ = nullptr;
  COptionInfoView* info_ = nullptr;
  COptionFormView* form_ = nullptr;
  QAction* panelToggle_ = nullptr;
  bool panelShown_ = true;
};

// "期权窗口(&M)": the open window brought forward (restored when minimised), or
// a new one in the frame's window area.
CChildOptionFrame* OpenOptionWindow(MainWindow& frame, Terminal& terminal);
// The open option window, or none.
CChildOptionFrame* FindOptionWindow(MainWindow& frame);

}  // namespace hx
