/*
 * Edits a stop set's four exit conditions, each with a check box to switch it on and one or two
 * integer fields, where rates appear as whole percents and bar counts as they are. Values are
 * copied into the fields at construction. Store checks every field against its range before
 * writing any of them back, and accept closes the dialog only when Store succeeds, so bad input
 * leaves the dialog open and the stop values unchanged.
 */
#include "ui/trade/stop_set_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace hx {
namespace {

struct FieldRange {
  int lo, hi;
};
// One inclusive lower and upper bound per Field, indexed by the Field value, so the order here
// must follow the Field enumeration.
constexpr FieldRange kRanges[StopSetDialog::kFieldCount] = {{1, 1000}, {1, 80}, {1, 100}, {1, 80}, {1, 100}, {1, 20}};

}  // namespace

// Rounds a rate to the nearest whole percent, e.g. 0.126 gives 12.6 + 0.5 = 13.1, truncated to 13.
int RatePercent(float rate) { return static_cast<int>(rate * 100.0f + 0.5f); }

int StopSetDialog::Minimum(Field f) { return kRanges[f].lo; }
int StopSetDialog::Maximum(Field f) { return kRanges[f].hi; }

QString StopSetDialog::RangeMessage(Field f) {
  return QString("请输入一个介于 %1 和 %2 之间的整数。").arg(Minimum(f)).arg(Maximum(f));
}

StopSetDialog::StopSetDialog(const CStopSet& stops, QWidget* parent) : QDialog(parent), stops_(stops) {
  setWindowTitle("交易系统止损平仓条件");
  auto* grid = new QGridLayout;
  // Edits and boxes are stored in arrays indexed by Field and Stop, where Store and box() look
  // them up.
  auto makeEdit = [this](Field f, int value) {
    auto* e = new QLineEdit(QString::number(value), this);
    e->setMaximumWidth(60);
    e->setToolTip(QString("%1..%2").arg(Minimum(f)).arg(Maximum(f)));
    edits_[f] = e;
    return e;
  };
  auto makeBox = [this](Stop s, const char* text, int32_t on) {
    auto* b = new QCheckBox(text, this);
    b->setChecked(on != 0);
    boxes_[s] = b;
    return b;
  };
  // One row per stop: its switch, then its edits with their units.
  grid->addWidget(makeBox(kTarget, "目标利润止赢：与买入价相比利润率达到", stops.targetOn), 0, 0, 1, 3);
  // Rates are shown as percents through RatePercent; bar counts are shown as they are.
  grid->addWidget(makeEdit(kTargetPercent, RatePercent(stops.targetRate)), 0, 3);
  grid->addWidget(new QLabel("%", this), 0, 4);
  grid->addWidget(makeBox(kMaxLoss, "最大损失止损：与买入价相比损失率达到", stops.maxLossOn), 1, 0, 1, 3);
  grid->addWidget(makeEdit(kMaxLossPercent, RatePercent(stops.maxLossRate)), 1, 3);
  grid->addWidget(new QLabel("%", this), 1, 4);
  grid->addWidget(makeBox(kFall, "回落平仓：与最高市值相比", stops.lossOverDaysOn), 2, 0);
  grid->addWidget(makeEdit(kFallBars, stops.lossOverDaysBars), 2, 1);
  grid->addWidget(new QLabel("天内市值回落达到", this), 2, 2);
  grid->addWidget(makeEdit(kFallPercent, RatePercent(stops.lossOverDaysRate)), 2, 3);
  grid->addWidget(new QLabel("%", this), 2, 4);
  grid->addWidget(makeBox(kSideways, "横盘平仓：与买入市值比在", stops.sidewaysOn), 3, 0);
  grid->addWidget(makeEdit(kSidewaysBars, stops.sidewaysBars), 3, 1);
  grid->addWidget(new QLabel("天内市值增幅小于", this), 3, 2);
  grid->addWidget(makeEdit(kSidewaysPercent, RatePercent(stops.sidewaysRate)), 3, 3);
  grid->addWidget(new QLabel("%", this), 3, 4);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText("确定");
  buttons->button(QDialogButtonBox::Cancel)->setText("取消");
  connect(buttons, &QDialogButtonBox::accepted, this, &StopSetDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &StopSetDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(buttons);
}

bool StopSetDialog::Store() {
  std::array<int, kFieldCount> values{};
  // Fields are checked in Field order, and the first failing one ends the check.
  for (int i = 0; i < kFieldCount; ++i) {
    const Field f = static_cast<Field>(i);
    bool ok = false;
    // Surrounding spaces are trimmed; text such as "12.5" or an empty field fails the integer
    // parse.
    const int v = edits_[f]->text().trimmed().toInt(&ok);
    if (!ok || v < Minimum(f) || v > Maximum(f)) {
      // Told at the field, which keeps its text for correcting.
      edits_[f]->setFocus();
      edits_[f]->selectAll();
      if (messageHook)
        messageHook(RangeMessage(f));
      else
        QMessageBox::warning(this, windowTitle(), RangeMessage(f));
      return false;
    }
    values[static_cast<size_t>(i)] = v;
  }
  // Reached only when every field has passed; switches are stored as 1 or 0 and percents times
  // 0.01, e.g. 15 becomes 0.15.
  stops_.targetOn = box(kTarget)->isChecked() ? 1 : 0;
  stops_.targetRate = static_cast<float>(values[kTargetPercent]) * 0.01f;
  stops_.maxLossOn = box(kMaxLoss)->isChecked() ? 1 : 0;
  stops_.maxLossRate = static_cast<float>(values[kMaxLossPercent]) * 0.01f;
  stops_.lossOverDaysOn = box(kFall)->isChecked() ? 1 : 0;
  stops_.lossOverDaysBars = values[kFallBars];
  stops_.lossOverDaysRate = static_cast<float>(values[kFallPercent]) * 0.01f;
  stops_.sidewaysOn = box(kSideways)->isChecked() ? 1 : 0;
  stops_.sidewaysBars = values[kSidewaysBars];
  stops_.sidewaysRate = static_cast<float>(values[kSidewaysPercent]) * 0.01f;
  return true;
}

void StopSetDialog::accept() {
  // When Store fails, the dialog stays open with the bad field focused.
  if (Store()) QDialog::accept();
}

}  // namespace hx
