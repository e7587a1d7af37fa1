#pragma once
// "交易系统止损平仓条件": the stop settings of one trade system.
#include <QDialog>
#include <QString>
#include <array>
#include <functional>

#include "formula/formula_objects.h"

class QCheckBox;
class QLineEdit;

namespace hx {

class StopSetDialog : public QDialog {
  Q_OBJECT
 public:
  // The four stops, in the order the dialog shows them.
  enum Stop { kTarget, kMaxLoss, kFall, kSideways, kStopCount };
  // The edits: rates as whole percents, bar counts as they are.
  enum Field { kTargetPercent, kMaxLossPercent, kFallBars, kFallPercent, kSidewaysBars, kSidewaysPercent, kFieldCount };

  explicit StopSetDialog(const CStopSet& stops, QWidget* parent = nullptr);

  // What OK stored; the initial set until then.
  const CStopSet& stops() const { return stops_; }

  QCheckBox* box(Stop s) const { return boxes_[static_cast<size_t>(s)]; }
  QLineEdit* edit(Field f) const { return edits_[static_cast<size_t>(f)]; }
  // Accepted range of a field.
  static int Minimum(Field f);
  static int Maximum(Field f);
  // "请输入一个介于 %1 和 %2 之间的整数。"
  static QString RangeMessage(Field f);

  // Takes the entries into stops(); false (nothing stored, the field
  // focused, its range told) when an entry is not a whole number in range.
  bool Store();
  void accept() override;

  // Instead of a message box (tests).
  std::function<void(const QString& text)> messageHook;

 private:
  CStopSet stops_;
  std::array<QCheckBox*, kStopCount> boxes_{};
  std::array<QLineEdit*, kFieldCount> edits_{};
};

// A stored rate as the whole percent the dialog shows.
int RatePercent(float rate);

}  // namespace hx
