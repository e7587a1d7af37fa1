#pragma once
// "预警": the alert window with the conditions, the records and the start/stop
// switch. Modeless and one per main window; "关闭窗口" hides it, so that the
// alerts of a running system keep reaching it and its pop-up. Destroyed with
// the main window, it stops a running system.
#include <QDialog>
#include <QString>
#include <functional>

#include "analysis/alert.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace hx {

class AlertConditionDialog;
class AlertPopupWindow;
class AlertSystem;
class MainWindow;
class Terminal;

class AlertWindow : public QDialog {
  Q_OBJECT
 public:
  AlertWindow(Terminal& terminal, QWidget* parent = nullptr);
  ~AlertWindow() override;

  // "启动预警" / "停止预警".
  void StartStop();
  // "新增条件", "修改条件" (the selected condition), "删除条件".
  void NewCondition();
  void EditCondition();
  void DeleteCondition();
  // "删除记录" (the selected), "删除全部", "复制记录".
  void DeleteRecords();
  void DeleteAllRecords();
  void CopyRecords();

  void RefillConditions();
  void RefillRecords();

  QTreeWidget* conditionList() const { return conditions_; }
  QTreeWidget* recordList() const { return records_; }
  QLabel* countLabel() const { return count_; }
  QPushButton* startButton() const { return start_; }
  AlertPopupWindow* popup() const { return popup_; }
  AlertSystem& alerts() const { return alerts_; }

  // Instead of the message boxes, the questions (true for yes), the editor's
  // exec (true for OK) and the clipboard (false when it could not be
  // opened) (tests).
  std::function<void(const QString& text)> messageHook;
  std::function<bool(const QString& text)> askHook;
  std::function<bool(AlertConditionDialog& dialog)> editorHook;
  std::function<bool(const QString& text)> clipboardHook;
  // A record's instrument, or the pop-up's last one, shown as a chart.
  std::function<void(InstrumentInfo* inst)> openChart;

 private:
  void OnRecord(bool popup, const CAlertRecord& record);
  void UpdateStartButton();
  bool RunEditor(AlertConditionDialog& dialog);
  void Tell(const QString& text);
  bool Ask(const QString& text);
  int CurrentCondition() const;

  Terminal& terminal_;
  AlertSystem& alerts_;
  QTreeWidget* conditions_ = nullptr;
  QTreeWidget* records_ = nullptr;
  QLabel* count_ = nullptr;
  QPushButton* start_ = nullptr;
  AlertPopupWindow* popup_ = nullptr;
};

// "预警系统": the main window's alert window, made on first use (the alert
// system read then if start-up did not), shown and brought forward.
AlertWindow* OpenAlertWindow(Terminal& terminal, MainWindow& main);

}  // namespace hx
