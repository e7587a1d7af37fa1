#pragma once
// "交易详情报告": every trade of the runs given, in order, with its copy.
#include <QDialog>
#include <vector>

#include "analysis/trade_test.h"
#include "analysis/trade_texts.h"

class QLabel;
class QTreeWidget;

namespace hx {

class TradeDetailDialog : public QDialog {
  Q_OBJECT
 public:
  // Takes what it shows from the runs at once, so they may be recomputed or
  // freed while it is open. `systemName` names the trade system.
  TradeDetailDialog(const QString& systemName, const std::vector<const TradeTestRun*>& runs,
                    QWidget* parent = nullptr);

  QString statusText() const;
  QString copyText() const;
  QTreeWidget* list() const { return list_; }
  // "拷贝"; false when the clipboard did not take the text.
  bool Copy();

 private:
  std::string systemName_;
  std::vector<TradeDetailSource> runs_;
  QTreeWidget* list_ = nullptr;
  QLabel* status_ = nullptr;
};

// A new modeless TradeDetailDialog, deleted when closed.
TradeDetailDialog* ShowTradeDetails(QWidget* parent, const QString& systemName,
                                    const std::vector<const TradeTestRun*>& runs);

}  // namespace hx
