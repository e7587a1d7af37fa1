#pragma once
// The analysis periods as the menus name them, periods 1..14 in order.
#include <QMenu>
#include <QString>

namespace hx {

inline const char* const kPeriodMenuTexts[14] = {
    "分时图(&t)",       "分笔成交(&0)\t0",  "１分钟图(&1)\t1", "３分钟图(&3)\t2", "５分钟图(&5)\t3",
    "15分钟图(&Q)\t4",  "30分钟图(&H)\t5",  "60分钟图(&O)\t6", "多分钟图(&x)\t7", "日线图(&D)\t8",
    "周线图(&W)\t9",    "月线图(&M)\tA",    "年线图(&Y)\tB",   "多日线(&U)\tC"};

// The period items; they open a chart, so they stay disabled until charts
// exist (`enabled`), each carrying its period number as data.
inline void AddPeriodItems(QMenu* menu, bool enabled) {
  for (int p = 1; p <= 14; ++p) {
    QAction* a = menu->addAction(QString::fromUtf8(kPeriodMenuTexts[p - 1]));
    a->setData(p);
    a->setEnabled(enabled);
  }
}

}  // namespace hx
