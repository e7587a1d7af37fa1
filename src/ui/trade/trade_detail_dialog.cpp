/*
 * Lists every trade of a set of test runs in a colour-coded tree, with a status line and a copy
 * button. The constructor first takes a TradeDetailSource from each non-null run, with its
 * instrument name converted from GBK. Rows, status and copy text are then built only from runs_,
 * never from the runs passed in. Headers, cells, status and copy text come from the shared
 * trade-text helpers as UTF-8 and become QStrings through Q.
 */
#include "ui/trade/trade_detail_dialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "base/gbk.h"
#include "ui/trade/text_window.h"

namespace hx {
namespace {

// Converts the helpers' UTF-8 strings, passing the size so the whole string is taken.
QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The row icons: a win, a loss, neither.
QIcon OutcomeIcon(int sign) {
  // Draws on a transparent 12×12 pixmap: a red upward triangle for a win, a green downward
  // triangle for a loss, and a grey bar otherwise.
  QPixmap pm(12, 12);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  if (sign > 0) {
    p.setBrush(QColor(255, 0, 0));
    p.drawPolygon(QPolygonF({QPointF(6, 1), QPointF(11, 10), QPointF(1, 10)}));
  } else if (sign < 0) {
    p.setBrush(QColor(0, 128, 0));
    p.drawPolygon(QPolygonF({QPointF(1, 2), QPointF(11, 2), QPointF(6, 11)}));
  } else {
    p.setBrush(QColor(128, 128, 128));
    p.drawRect(2, 5, 8, 2);
  }
  return QIcon(pm);
}

}  // namespace

TradeDetailDialog::TradeDetailDialog(const QString& systemName, const std::vector<const TradeTestRun*>& runs,
                                     QWidget* parent)
    : QDialog(parent), systemName_(systemName.toStdString()) {
  setWindowTitle("交易详情报告");
  for (const TradeTestRun* run : runs) {
    // Null runs are skipped; a run with no instrument gets an empty name.
    if (!run) continue;
    const InstrumentInfo* inst = run->Instrument();
    runs_.push_back(DetailSourceOf(*run, inst ? GbkToUtf8(inst->Name()) : std::string()));
  }

  list_ = new QTreeWidget;
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  QStringList headers;
  for (const std::string& c : TradeDetailColumns()) headers << Q(c);
  list_->setHeaderLabels(headers);
  // Black, red and green rows read on white whatever the window's scheme.
  QPalette pal = list_->palette();
  pal.setColor(QPalette::Base, Qt::white);
  pal.setColor(QPalette::AlternateBase, Qt::white);
  pal.setColor(QPalette::Text, Qt::black);
  list_->setPalette(pal);
  const QIcon win = OutcomeIcon(1), loss = OutcomeIcon(-1), even = OutcomeIcon(0);
  QList<QTreeWidgetItem*> items;
  for (const TradeDetailSource& r : runs_) {
    for (const TradeRecord& t : r.trades) {
      auto* item = new QTreeWidgetItem;
      const std::vector<std::string> cells = TradeDetailCells(r.instrumentName, t);
      for (size_t c = 0; c < cells.size(); ++c) item->setText(static_cast<int>(c), Q(cells[c]));
      // An open trade counts as neither a win nor a loss, whatever its return. For a closed trade
      // the sign of returnPct picks the colour and icon; e.g. returnPct -0.5 gives -1, green text
      // and the loss icon.
      const int sign = t.IsOpen() ? 0 : (t.returnPct > 0 ? 1 : (t.returnPct < 0 ? -1 : 0));
      const QColor colour = sign > 0 ? QColor(255, 0, 0) : (sign < 0 ? QColor(0, 128, 0) : QColor(0, 0, 0));
      for (int c = 0; c < static_cast<int>(cells.size()); ++c) {
        item->setForeground(c, colour);
        // Columns from index 3 on are right-aligned; the first three keep the default alignment.
        if (c >= 3) item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
      }
      item->setIcon(0, sign > 0 ? win : (sign < 0 ? loss : even));
      items.push_back(item);
    }
  }
  list_->addTopLevelItems(items);
  // Widths are fitted after all rows are in, so each column fits its widest cell.
  for (int c = 0; c < list_->columnCount(); ++c) list_->resizeColumnToContents(c);

  status_ = new QLabel(statusText());
  auto* buttons = new QDialogButtonBox;
  QPushButton* copy = buttons->addButton("拷贝", QDialogButtonBox::ActionRole);
  buttons->addButton("关闭", QDialogButtonBox::RejectRole);
  connect(copy, &QPushButton::clicked, this, &TradeDetailDialog::Copy);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_);
  layout->addWidget(status_);
  layout->addWidget(buttons);
  resize(860, 480);
}

QString TradeDetailDialog::statusText() const { return Q(TradeDetailStatus(systemName_, runs_)); }

QString TradeDetailDialog::copyText() const { return Q(TradeDetailCopyText(systemName_, runs_)); }

bool TradeDetailDialog::Copy() { return CopyToClipboard(this, copyText()); }

TradeDetailDialog* ShowTradeDetails(QWidget* parent, const QString& systemName,
                                    const std::vector<const TradeTestRun*>& runs) {
  auto* d = new TradeDetailDialog(systemName, runs, parent);
  d->setAttribute(Qt::WA_DeleteOnClose);
  d->show();
  return d;
}

}  // namespace hx
