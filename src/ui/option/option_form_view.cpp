// The strategy form: outlook, strategy, the combinations the chain offers,
// and the P/L chart of the one selected.
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QResizeEvent>
#include <QTreeWidget>
#include <algorithm>

#include "ui/option/option_views.h"

namespace hx {

// Children are placed by hand in resizeEvent, which finds the two labels by their object names.
// Outlook changes refill the strategies; strategy or filter changes rebuild the combinations;
// picking a row sends that combination to the chart.
COptionFormView::COptionFormView(Terminal& terminal, OptionDocument& doc, QWidget* parent)
    : QWidget(parent), terminal_(terminal), doc_(doc) {
  auto* outlookLabel = new QLabel("走势研判", this);
  outlookLabel->setObjectName("outlookLabel");
  outlook_ = new QComboBox(this);
  for (const std::string& name : OutlookNames()) outlook_->addItem(QString::fromStdString(name));
  auto* strategyLabel = new QLabel("推荐策略", this);
  strategyLabel->setObjectName("strategyLabel");
  strategy_ = new QComboBox(this);
  filter_ = new QCheckBox("过滤", this);
  list_ = new QTreeWidget(this);
  list_->setColumnCount(2);
  list_->setHeaderLabels({"合约1", "合约2"});
  list_->header()->setSectionResizeMode(QHeaderView::Stretch);
  list_->setRootIsDecorated(false);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  simu_ = new CSimuWnd(this);

  connect(outlook_, &QComboBox::currentIndexChanged, this, [this] { FillStrategies(); });
  connect(strategy_, &QComboBox::currentIndexChanged, this, [this] { RebuildCombinations(); });
  connect(filter_, &QCheckBox::toggled, this, [this] { RebuildCombinations(); });
  connect(list_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    if (item) SelectCombination(list_->indexOfTopLevelItem(item));
  });
  // builtFor_ is the chain the rows were built from, so updates that keep the same chain leave the
  // list and its selection alone.
  connect(&doc_, &OptionDocument::updated, this, [this] {
    // The strike row does not matter here; only a new chain rebuilds.
    if (doc_.chain != builtFor_) RebuildCombinations();
  });
  outlook_->setCurrentIndex(0);
  // Called directly because the signals are connected after the items are added, so
  // setCurrentIndex(0) triggers no change.
  FillStrategies();
}

// Controls run left to right on a 26 px top row with 8 px gaps. The list takes 2/5 of the width,
// at most 360. For example, width 1000 gives a 360 px list and a 628 px chart at x 368.
void COptionFormView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int w = width(), h = height();
  const int line = 26, pad = 4;
  int x = pad;
  for (QWidget* c : std::initializer_list<QWidget*>{findChild<QLabel*>("outlookLabel"), outlook_,
                                                    findChild<QLabel*>("strategyLabel"), strategy_, filter_}) {
    const int cw = std::max(c->sizeHint().width(), c == strategy_ ? 150 : c == outlook_ ? 80 : 0);
    c->setGeometry(x, pad, cw, line - 4);
    x += cw + 8;
  }
  const int top = line + pad;
  const int listWidth = std::min(w * 2 / 5, 360);
  list_->setGeometry(pad, top, listWidth, std::max(0, h - top - pad));
  simu_->setGeometry(listWidth + 2 * pad, top, std::max(0, w - listWidth - 3 * pad), std::max(0, h - top - pad));
}

void COptionFormView::FillStrategies() {
  // Blocked so that clearing and adding do not rebuild once per item; a single rebuild follows at
  // the end.
  QSignalBlocker block(strategy_);
  strategy_->clear();
  for (int32_t index : StrategiesForOutlook(outlook_->currentIndex()))
    strategy_->addItem(QString::fromStdString(StrategyTemplates()[static_cast<size_t>(index)].name), index);
  strategy_->setCurrentIndex(strategy_->count() > 0 ? 0 : -1);
  RebuildCombinations();
}

// Each item's data is an index into StrategyTemplates; an empty box or an out-of-range index
// yields null.
const StrategyTemplate* COptionFormView::CurrentStrategy() const {
  const QVariant data = strategy_->currentData();
  if (!data.isValid()) return nullptr;
  const int index = data.toInt();
  const auto& templates = StrategyTemplates();
  return index >= 0 && index < static_cast<int>(templates.size()) ? &templates[static_cast<size_t>(index)] : nullptr;
}

void COptionFormView::RebuildCombinations() {
  // Blocked so that clearing does not fire currentItemChanged into SelectCombination while pairs_
  // is being replaced.
  QSignalBlocker block(list_);
  list_->clear();
  builtFor_ = doc_.chain;
  const StrategyTemplate* strategy = CurrentStrategy();
  pairs_ = strategy ? BuildCombinations(doc_.chain, *strategy, filter_->isChecked()) : std::vector<LegPair>{};
  for (const LegPair& pair : pairs_) {
    auto* item = new QTreeWidgetItem(list_);
    item->setText(0, QString::fromStdString(LegCellText(pair.leg1, pair.kind1)));
    item->setText(1, QString::fromStdString(LegCellText(pair.leg2, pair.kind2)));
  }
  // No row is chosen until the user picks one; the chart keeps its setup.
  list_->setCurrentItem(nullptr);
}

// The row index equals the index into pairs_, since rows are added in pairs_ order. A stale index,
// a missing strategy or no chain leaves the chart unchanged.
void COptionFormView::SelectCombination(int index) {
  const StrategyTemplate* strategy = CurrentStrategy();
  if (!strategy || !doc_.chain || index < 0 || index >= static_cast<int>(pairs_.size())) return;
  simu_->SetSimulation(MakeSimulationSetup(*doc_.chain, *strategy, pairs_[static_cast<size_t>(index)]));
}

}  // namespace hx
