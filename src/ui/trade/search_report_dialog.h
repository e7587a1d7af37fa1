#pragma once
// "测试结果-...": the runs of the search dialog's done batches, as a sortable
// list or as the report text of the run the sliders select.
#include <QDialog>
#include <QString>
#include <functional>
#include <vector>

#include "analysis/search_text.h"
#include "ui/trade/search_dialog.h"

class QCheckBox;
class QComboBox;
class QPlainTextEdit;
class QRadioButton;
class QSlider;
class QTreeWidget;

namespace hx {

class TradeDetailDialog;

class SearchReportDialog : public QDialog {
  Q_OBJECT
 public:
  // Reads the search dialog's rows, which must not change while it is open
  // (the search dialog closes its reports before it changes them).
  explicit SearchReportDialog(const SearchDialog& search, QWidget* parent = nullptr);

  QComboBox* batchBox() const { return batches_; }
  QRadioButton* listMode() const { return listMode_; }
  QRadioButton* reportMode() const { return reportMode_; }
  QCheckBox* averageBox() const { return average_; }
  const std::vector<QSlider*>& sliders() const { return sliders_; }
  QTreeWidget* list() const { return list_; }
  QPlainTextEdit* reportView() const { return report_; }

  // The column the list is sorted by (0: the row number and parameters).
  int sortColumn() const { return sortColumn_; }
  void SortBy(int column);
  // The grid position the sliders select.
  int selectedRun() const;
  void SelectRun(int gridIndex);
  // The report text of the selected run ("交易系统测试报告").
  QString reportText() const;
  // What "拷贝" puts on the clipboard.
  QString copyText() const;
  bool Copy();
  // "交易详情": the selected run, or with "统计平均" that grid position of
  // every batch.
  TradeDetailDialog* OpenDetails();

  // Replaces the message box (tests).
  std::function<void(const QString& text)> messageHook;

 private:
  const SearchDialog::Row* CurrentRow() const;
  std::vector<SearchReportRow> Rows() const;
  void RebuildSliders();
  void Refill();
  void OnSliderMoved();
  void OnRowSelected();
  void ShowReport();

  const SearchDialog& search_;
  std::vector<const SearchDialog::Row*> rows_;  // the done batches, in list order
  int sortColumn_ = 1;
  bool updating_ = false;

  QComboBox* batches_ = nullptr;
  QRadioButton* listMode_ = nullptr;
  QRadioButton* reportMode_ = nullptr;
  QCheckBox* average_ = nullptr;
  std::vector<QSlider*> sliders_;
  std::vector<int> counts_;  // values of each slider's parameter
  QWidget* sliderBox_ = nullptr;
  QTreeWidget* list_ = nullptr;
  QPlainTextEdit* report_ = nullptr;
};

}  // namespace hx
