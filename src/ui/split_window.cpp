// The split window's pane tree. Deleting and zooming move the panes' own
// widgets, so a pane keeps its views, instrument and state across them.
#include "ui/split_window.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QSplitter>
#include <QStackedLayout>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "ui/chart_window.h"
#include "ui/quote_list_window.h"

namespace hx {

namespace {

constexpr int kFrameMargin = 4;  // room for the double frame of the active pane
// Handle width of every splitter; SplitPane subtracts it from the pane's extent when sharing that
// extent out.
constexpr int kBarWidth = 5;

// Indexed by pane kind; PaneViewText and the context menu read it only for kinds up to
// kPaneReport.
const char* const kKindNames[] = {"空窗格", "行情报价", "分析图", "成交明细", "新闻标题", "新闻内容", "基本资料", "成交回报"};

// A leaf has a pane and no splitter or children; its parent is null only for the root.
std::unique_ptr<SplitWindow::Node> Leaf(SplitPaneWidget* pane, SplitWindow::Node* parent) {
  auto node = std::make_unique<SplitWindow::Node>();
  node->pane = pane;
  node->parent = parent;
  return node;
}

// `to` takes over `from`'s pane or splitter and children.
void TakeOver(SplitWindow::Node* to, SplitWindow::Node& from) {
  // to keeps its own parent link, so its place in the tree stays while its content is replaced;
  // the children's parent links move to it, and from is left without children.
  to->pane = from.pane;
  to->splitter = from.splitter;
  to->direction = from.direction;
  to->first = std::move(from.first);
  to->second = std::move(from.second);
  if (to->first) to->first->parent = to;
  if (to->second) to->second->parent = to;
}

// Puts `widget` at `old`'s index in `bar`, keeping the bar's sizes.
void InsertAt(QSplitter* bar, QWidget* old, QWidget* widget) {
  // indexOf(old) is taken before the insert, so widget lands just before old; when old is later
  // moved into another splitter or deleted, widget holds its slot.
  bar->insertWidget(bar->indexOf(old), widget);
  // A parentless widget stays hidden after insertion until it is shown.
  widget->show();
}

// Shows the named block with the instrument's row, when the block holds it.
bool ShowInBlock(QuoteListWindow& list, const std::string& name, InstrumentInfo* inst) {
  // Looks through every category's blocks; the first block with this name that contains the
  // instrument is shown.
  const std::vector<BlockCategory>& categories = list.list().categories();
  for (size_t c = 0; c < categories.size(); ++c)
    for (size_t b = 0; b < categories[c].blocks.size(); ++b) {
      const Block& block = categories[c].blocks[b];
      // An empty name matches no block, so the caller falls back to GoTo.
      if (name.empty() || block.name != name ||
          std::find(block.instruments.begin(), block.instruments.end(), inst) == block.instruments.end())
        continue;
      list.ShowBlockAndSelect(static_cast<int>(c), static_cast<int>(b), inst);
      return true;
    }
  return false;
}

}  // namespace

QString PaneViewText(uint16_t kind) {
  // The empty pane's hint; kinds above kPaneReport get an empty text, and the others their name
  // with a note that the view is not yet provided.
  if (kind == kPaneEmpty) return "空窗格（右键选择视图）";
  if (kind > kPaneReport) return {};
  return QString("%1 (尚未提供)").arg(kKindNames[kind]);
}

// A leaf yields its pane and an inner node its splitter.
QWidget* SplitWindow::Node::widget() const { return pane ? static_cast<QWidget*>(pane) : splitter; }

// ---- the pane ----

SplitPaneWidget::SplitPaneWidget(SplitWindow& owner, QWidget* parent) : QWidget(parent), owner_(owner) {
  // One view per kind lives in the stacked layout; the margins leave room for the active frame
  // that paintEvent draws.
  stack_ = new QStackedLayout(this);
  stack_->setContentsMargins(kFrameMargin, kFrameMargin, kFrameMargin, kFrameMargin);
  // A click gives the pane focus, and the window's focusChanged handler turns that into
  // activation.
  setFocusPolicy(Qt::ClickFocus);
  auto* empty = new QLabel(PaneViewText(kPaneEmpty), this);
  empty->setAlignment(Qt::AlignCenter);
  // The empty label is registered like any other view, so view(kPaneEmpty) finds it.
  views_[kPaneEmpty] = empty;
  stack_->addWidget(empty);
}

// Null until MakeView has made that kind for this pane; views are kept after the pane switches
// away.
QWidget* SplitPaneWidget::view(uint16_t kind) const {
  auto it = views_.find(kind);
  return it == views_.end() ? nullptr : it->second;
}

void SplitPaneWidget::paintEvent(QPaintEvent*) {
  // Only the active pane paints: two red rectangles, one on the edge and one two pixels inside,
  // both within kFrameMargin.
  if (!active_) return;
  QPainter p(this);
  p.setPen(QColor(255, 0, 0));
  p.drawRect(rect().adjusted(0, 0, -1, -1));
  p.drawRect(rect().adjusted(2, 2, -3, -3));
}

void SplitPaneWidget::mousePressEvent(QMouseEvent* event) {
  // A press on the pane's own area activates it; presses inside a view reach the pane through
  // focus changes instead.
  owner_.Activate(this);
  QWidget::mousePressEvent(event);
}

void SplitPaneWidget::contextMenuEvent(QContextMenuEvent* event) {
  // The views not yet provided and the empty pane choose their view here.
  owner_.Activate(this);
  QMenu menu(this);
  // Every kind except the empty pane is offered, with the current one checked; choosing one
  // switches the pane through SetPaneKind.
  for (int k = kPaneQuoteList; k <= kPaneReport; ++k) {
    QAction* a = menu.addAction(kKindNames[k]);
    a->setCheckable(true);
    a->setChecked(k == kind_);
    connect(a, &QAction::triggered, this, [this, k] { owner_.SetPaneKind(this, k); });
  }
  // exec blocks until the menu closes, so the stack-allocated menu and its actions outlive every
  // trigger.
  menu.exec(event->globalPos());
}

void SplitPaneWidget::keyPressEvent(QKeyEvent* event) {
  // Tick list: Esc the quote list, F5 the chart, F10 the basic information;
  // basic information: Esc; news text: Enter or Esc back to the titles.
  struct Switch {
    uint16_t from;
    int key;
    int to;
  };
  static constexpr Switch kSwitches[] = {
      {kPaneTickList, Qt::Key_Escape, kPaneQuoteList}, {kPaneTickList, Qt::Key_F5, kPaneChart},
      {kPaneTickList, Qt::Key_F10, kPaneInfoText},     {kPaneInfoText, Qt::Key_Escape, kPaneQuoteList},
      {kPaneNewsText, Qt::Key_Escape, kPaneNewsTitles}, {kPaneNewsText, Qt::Key_Return, kPaneNewsTitles},
      {kPaneNewsText, Qt::Key_Enter, kPaneNewsTitles},
  };
  // Keypad keys carry KeypadModifier, so the keypad Enter also matches; any other modifier passes
  // the key on.
  if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier)
    for (const Switch& s : kSwitches)
      if (s.from == kind_ && s.key == event->key()) {
        owner_.SetPaneKind(this, s.to);
        return;
      }
  // Keys with no switch go to the base handler.
  QWidget::keyPressEvent(event);
}

// ---- the window ----

SplitWindow::SplitWindow(Terminal& terminal, QWidget* parent) : QWidget(parent), terminal_(terminal) {
  setWindowTitle("分割窗口");
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  // The root starts as one pane with no parent node.
  root_ = Leaf(new SplitPaneWidget(*this, this), nullptr);
  box->addWidget(root_->pane);
  Activate(root_->pane);
  // A click into a pane's view activates the pane.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    // Walks up from the newly focused widget to the nearest pane.
    for (QWidget* w = now; w; w = w->parentWidget())
      if (auto* pane = qobject_cast<SplitPaneWidget*>(w)) {
        // Only this window's panes that are in the current tree are activated; while zoomed the
        // other panes sit in saved_, where NodeOf does not look.
        if (&pane->owner_ == this && pane != active_ && NodeOf(pane)) Activate(pane);
        // The search stops at the nearest pane even when nothing is activated.
        return;
      }
  });
}

// Disconnecting here removes the focusChanged handler before the members and the child panes are
// destroyed.
SplitWindow::~SplitWindow() { disconnect(qApp, nullptr, this, nullptr); }

SplitWindow::Node* SplitWindow::NodeOf(SplitPaneWidget* pane) const {
  // Pre-order search of root_ only; a pane outside the current tree, or a null pane, gives null.
  std::function<Node*(Node*)> find = [&](Node* n) -> Node* {
    if (!n) return nullptr;
    if (n->pane == pane) return n;
    if (Node* f = find(n->first.get())) return f;
    return find(n->second.get());
  };
  return pane ? find(root_.get()) : nullptr;
}

// The first subtree comes before the second, so Panes lists panes top to bottom and left to right.
void SplitWindow::Collect(const Node* node, std::vector<SplitPaneWidget*>& out) const {
  if (!node) return;
  if (node->pane) out.push_back(node->pane);
  Collect(node->first.get(), out);
  Collect(node->second.get(), out);
}

std::vector<SplitPaneWidget*> SplitWindow::Panes() const {
  std::vector<SplitPaneWidget*> out;
  Collect(root_.get(), out);
  return out;
}

void SplitWindow::Activate(SplitPaneWidget* pane) {
  if (!pane) return;
  if (active_ != pane) {
    if (active_) {
      active_->active_ = false;
      active_->update();
    }
    active_ = pane;
    pane->active_ = true;
    pane->update();
  }
  // The keyboard goes to the pane unless it is already inside it.
  QWidget* focus = QApplication::focusWidget();
  if (!focus || !pane->isAncestorOf(focus)) {
    if (QWidget* v = pane->currentView(); v && v->focusPolicy() != Qt::NoFocus)
      v->setFocus();
    else
      pane->setFocus();
  }
}

void SplitWindow::NextPane() {
  const std::vector<SplitPaneWidget*> panes = Panes();
  if (panes.empty()) return;
  auto it = std::find(panes.begin(), panes.end(), active_);
  // Moves to the next pane in Panes order, wrapping to the first after the last or when the active
  // pane is not listed.
  Activate(it == panes.end() || ++it == panes.end() ? panes.front() : *it);
}

void SplitWindow::PlaceWidget(Node* node, QWidget* old, QWidget* widget) {
  // An inner node's widget goes into its parent's splitter at old's index; the root's goes to the
  // top of the window's layout, ahead of old.
  if (node->parent) {
    InsertAt(node->parent->splitter, old, widget);
  } else {
    static_cast<QVBoxLayout*>(layout())->insertWidget(0, widget);
    widget->show();
  }
}

void SplitWindow::SplitPane(Node* node, int direction, float ratio) {
  // Only leaves split; a null node does nothing.
  if (!node || !node->leaf()) return;
  // The negated test also turns NaN into 0.5.
  if (!(ratio > 0.0f && ratio < 1.0f)) ratio = 0.5f;
  // 1 splits side by side; every other value splits top and bottom.
  direction = direction == 1 ? 1 : 0;
  SplitPaneWidget* old = node->pane;
  // Measured before the pane is moved, along the axis being split.
  const int extent = direction == 1 ? old->width() : old->height();
  // The outer splitter's sizes are saved before the insert and the move of old change them, and
  // restored below.
  const QList<int> outer = node->parent ? node->parent->splitter->sizes() : QList<int>();

  auto* bar = new QSplitter(direction == 1 ? Qt::Horizontal : Qt::Vertical);
  bar->setHandleWidth(kBarWidth);
  bar->setChildrenCollapsible(false);
  // The new bar takes old's slot; addWidget then moves old out of its previous parent into the
  // bar.
  PlaceWidget(node, old, bar);
  auto* added = new SplitPaneWidget(*this);
  bar->addWidget(old);
  bar->addWidget(added);
  old->show();
  added->show();
  if (node->parent) node->parent->splitter->setSizes(outer);
  // Sizes are weights until the bar has its own size.
  const int total = std::max(extent - kBarWidth, 1000);
  const int firstSize = static_cast<int>(std::lround(ratio * static_cast<float>(total)));
  bar->setSizes({firstSize, total - firstSize});

  // The node becomes inner: old keeps its place as the first leaf, and the new pane is second and
  // becomes active.
  node->pane = nullptr;
  node->splitter = bar;
  node->direction = direction;
  node->first = Leaf(old, node);
  node->second = Leaf(added, node);
  Activate(added);
}

void SplitWindow::DeletePane() {
  Node* gone = NodeOf(active_);
  if (!gone || !gone->parent) return;  // a single pane stays
  Node* parent = gone->parent;
  // Takes the child that is not being deleted out of the parent.
  std::unique_ptr<Node> sibling = std::move(parent->first.get() == gone ? parent->second : parent->first);
  // The child left is the deleted node; holding it here destroys the node when the function
  // returns.
  std::unique_ptr<Node> goneNode = std::move(parent->first ? parent->first : parent->second);
  QSplitter* oldBar = parent->splitter;
  // Saved so the grandparent's split survives the swap of widgets.
  const QList<int> outer = parent->parent ? parent->parent->splitter->sizes() : QList<int>();
  // The sibling's widget takes the place of the parent's splitter, which moves it out of that
  // splitter.
  PlaceWidget(parent, oldBar, sibling->widget());
  if (parent->parent) parent->parent->splitter->setSizes(outer);
  // parent now holds the sibling's pane or splitter and children, and the empty sibling node is
  // destroyed on return.
  TakeOver(parent, *sibling);
  // Cleared because the active pane is deleted with oldBar, so Activate must not touch it.
  active_ = nullptr;
  oldBar->hide();
  delete oldBar;  // with the deleted pane and its views
  std::vector<SplitPaneWidget*> left;
  // The first pane of the surviving subtree becomes active.
  Collect(parent, left);
  Activate(left.front());
}

bool SplitWindow::ZoomPane() {
  // Each call toggles: saved_ holds the full tree only while zoomed.
  if (!saved_) {
    Node* from = NodeOf(active_);
    // The active pane is not in the tree; the message goes to messageHook when it is set.
    if (!from) {
      if (messageHook) messageHook("窗口缩放时出错！");
      else QMessageBox::warning(this, "行情系统", "窗口缩放时出错！");
      return false;
    }
    SplitPaneWidget* pane = from->pane;
    // A root pane is already alone in the window and is not moved.
    if (from->parent) {
      // The placeholder keeps the pane's slot and the splitter's sizes while the whole tree is
      // hidden and the pane moves alone to the top of the window's layout.
      placeholder_ = new QWidget;
      const QList<int> sizes = from->parent->splitter->sizes();
      InsertAt(from->parent->splitter, pane, placeholder_);
      from->parent->splitter->setSizes(sizes);
      root_->widget()->hide();
      static_cast<QVBoxLayout*>(layout())->insertWidget(0, pane);
      pane->show();
    }
    // The full tree is parked in saved_; zoomedFrom_ points into it, and its null pane marks the
    // slot to refill.
    saved_ = std::move(root_);
    zoomedFrom_ = from;
    from->pane = nullptr;
    // The zoomed pane becomes a single-leaf tree, which may be split or changed before zooming
    // back.
    root_ = Leaf(pane, nullptr);
    Activate(pane);
    return true;
  }
  // Back: whatever the single pane became goes where the active pane was.
  QWidget* shown = root_->widget();
  Node* to = zoomedFrom_;
  if (to->parent) {
    QSplitter* bar = to->parent->splitter;
    const QList<int> sizes = bar->sizes();
    // The zoomed content takes the placeholder's slot, and the splitter's sizes are restored
    // afterwards.
    InsertAt(bar, placeholder_, shown);
    delete placeholder_;
    placeholder_ = nullptr;
    bar->setSizes(sizes);
  }
  // Kept so the activation below reaches the pane that was active while zoomed.
  SplitPaneWidget* keep = active_;
  // zoomedFrom_ takes over the zoomed tree's pane or splitter and children, and then the full tree
  // is back in root_.
  TakeOver(to, *root_);
  root_ = std::move(saved_);
  zoomedFrom_ = nullptr;
  // Undoes the hide done when zooming in.
  root_->widget()->show();
  Activate(keep);
  return true;
}

bool SplitWindow::ChoosePageInstruments() {
  // Only when the active pane currently shows a quote list; otherwise false.
  auto* list = active_ ? qobject_cast<QuoteListWindow*>(active_->currentView()) : nullptr;
  if (!list) return false;
  list->ChoosePageInstruments();
  return true;
}

bool SplitWindow::eventFilter(QObject* watched, QEvent* event) {
  // MakeView installs this filter on charts and quote-list tables; only their key presses are
  // handled here.
  if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  const int key = static_cast<QKeyEvent*>(event)->key();
  // F4 switches to the tick list and F10 to basic information; other keys, or any modifier, pass
  // through unconsumed.
  const int to = key == Qt::Key_F4 ? kPaneTickList : key == Qt::Key_F10 ? kPaneInfoText : -1;
  if (to < 0 || static_cast<QKeyEvent*>(event)->modifiers() != Qt::NoModifier) return false;
  for (SplitPaneWidget* pane : Panes()) {
    // The pane whose chart is watched takes the chart's instrument.
    if (auto* chart = qobject_cast<ChartWindow*>(pane->view(kPaneChart)); chart && chart == watched) {
      pane->doc_.instrument = &chart->instrument();
    } else if (auto* list = qobject_cast<QuoteListWindow*>(pane->view(kPaneQuoteList));
               list && watched == list->table()) {
      // The selected row's instrument and the list's block.
      InstrumentInfo* inst = list->list().InstrumentAt(list->table()->currentIndex().row() + 1);
      // With no instrument at the row, the key is not consumed.
      if (!inst) return false;
      pane->doc_.instrument = inst;
      pane->doc_.blockName = list->list().block() ? list->list().block()->name : std::string();
    } else {
      continue;
    }
    // The key is consumed once the pane is switched.
    SetPaneKind(pane, to);
    return true;
  }
  return false;
}

InstrumentInfo* SplitWindow::FirstInstrument() const {
  // The fallback instrument is the store's first; null when there is no store or it is empty.
  const InstrumentStore* store = terminal_.app.store.get();
  return store && !store->instruments.empty() ? store->instruments.front().get() : nullptr;
}

void SplitWindow::SetPaneKind(SplitPaneWidget* pane, int kind) {
  if (!pane) return;
  PaneDocument& doc = pane->doc_;
  // A pane without an instrument gets the first one, as the views need one.
  if (!doc.instrument) doc.instrument = FirstInstrument();
  const int current = pane->kind_;
  // -1 and kinds above kPaneReport step forward through kinds 1 to 3, and -2 steps back: from 3,
  // -1 gives 1 and -2 gives 2; from 1, -2 gives 3.
  if (kind == -1 || kind > kPaneReport)
    kind = current % 3 + 1;
  else if (kind == -2)
    kind = current <= 1 ? 3 : current - 1;
  // Other negative kinds, the current kind, or no instrument at all only activate the pane.
  if (kind < 0 || kind == current || !doc.instrument) {
    Activate(pane);
    return;
  }
  // Existing views are reused, so a kind keeps its state when the pane comes back to it.
  QWidget* view = pane->view(static_cast<uint16_t>(kind));
  if (!view) view = MakeView(pane, static_cast<uint16_t>(kind));
  pane->kind_ = static_cast<uint16_t>(kind);
  pane->stack_->setCurrentWidget(view);
  // The view shown is then brought to the document's instrument, block and period.
  ShowInstrument(pane);
  Activate(pane);
}

QWidget* SplitWindow::MakeView(SplitPaneWidget* pane, uint16_t kind) {
  QWidget* view = nullptr;
  if (kind == kPaneQuoteList) {
    auto* list = new QuoteListWindow(terminal_, pane);
    // Enter, a double-click or "打开(&O)": the row's chart in this pane.
    connect(list, &QuoteListWindow::openChart, pane, [this, pane, list](InstrumentInfo* inst, int period, bool) {
      if (!inst) return;
      pane->doc_.instrument = inst;
      pane->doc_.blockName = list->list().block() ? list->list().block()->name : std::string();
      if (period != 0) pane->doc_.period = period;
      SetPaneKind(pane, kPaneChart);
    });
    // The list starts with the pane's page instruments, and its later edits are copied back into
    // the document.
    list->EnablePageInstruments(pane->doc_.pageInstruments);
    connect(list, &QuoteListWindow::pageInstrumentsChanged, pane,
            [pane, list] { pane->doc_.pageInstruments = list->pageInstruments(); });
    // The table's F4 and F10 go through eventFilter.
    list->table()->installEventFilter(this);
    view = list;
  } else if (kind == kPaneChart) {
    // A pane read from a page starts with the page's chart values; the
    // current chart settings stay as they are.
    RegistrySettings& settings = terminal_.app.settings;
    CLayoutItem current;
    ChartSettingsToItem(settings, current);
    if (pane->doc_.fromPage) ChartItemToSettings(pane->doc_.item, settings);
    // The instrument is non-null here, as SetPaneKind returns before making a view without one.
    auto* chart = new ChartWindow(terminal_, *pane->doc_.instrument, pane->doc_.period, pane);
    ChartItemToSettings(current, settings);
    // Esc: back to the quote list, on the chart's instrument.
    connect(chart, &ChartWindow::quoteListRequested, pane, [this, pane, chart] {
      pane->doc_.instrument = &chart->instrument();
      pane->doc_.period = chart->period();
      SetPaneKind(pane, kPaneQuoteList);
    });
    // The chart's F4 and F10 go through eventFilter.
    chart->installEventFilter(this);
    view = chart;
  } else {
    // Other kinds get a placeholder label.
    auto* label = new QLabel(PaneViewText(kind), pane);
    label->setAlignment(Qt::AlignCenter);
    view = label;
  }
  // Registered so later switches to this kind reuse it.
  pane->views_[kind] = view;
  pane->stack_->addWidget(view);
  return view;
}

void SplitWindow::ShowInstrument(SplitPaneWidget* pane) {
  PaneDocument& doc = pane->doc_;
  InstrumentStore* store = terminal_.app.store.get();
  // Without an instrument or a store, the view is left as it is.
  if (!doc.instrument || !store) return;
  if (auto* list = qobject_cast<QuoteListWindow*>(pane->currentView())) {
    // Page instruments are reapplied only when the list's own differ.
    if (list->pageInstruments() != doc.pageInstruments) list->EnablePageInstruments(doc.pageInstruments);
    // The page instruments when they hold the instrument, else its block.
    if (std::find(doc.pageInstruments.begin(), doc.pageInstruments.end(), doc.instrument) !=
        doc.pageInstruments.end()) {
      list->ShowPageInstruments(doc.instrument);
      return;
    }
    // Otherwise the named block holding the instrument is shown; failing that, the list goes to
    // the instrument wherever it is.
    if (!ShowInBlock(*list, doc.blockName, doc.instrument)) list->GoTo(doc.instrument);
  } else if (auto* chart = qobject_cast<ChartWindow*>(pane->currentView())) {
    std::vector<InstrumentInfo*> paging = doc.pageInstruments;
    // A named block replaces the page instruments as the chart's paging list; when several blocks
    // share the name, the last one found wins.
    for (const BlockCategory& c : store->blocks)
      for (const Block& b : c.blocks)
        if (!doc.blockName.empty() && b.name == doc.blockName) paging = b.instruments;
    // An empty list leaves the chart's paging list unchanged.
    if (!paging.empty()) chart->SetInstrumentList(paging);
    // Compared by address; a document period of 0 keeps the chart's own period.
    if (&chart->instrument() != doc.instrument) chart->SetInstrument(*doc.instrument);
    if (doc.period != 0 && chart->period() != doc.period) chart->SetPeriod(doc.period);
  }
}

// ---- pages ----

std::unique_ptr<PaneNode> SplitWindow::SaveTree() const { return SaveNode(*root_); }

std::unique_ptr<PaneNode> SplitWindow::SaveNode(const Node& node) const {
  auto out = std::make_unique<PaneNode>();
  out->leaf = node.leaf();
  if (!node.leaf()) {
    out->direction = node.direction;
    const QList<int> sizes = node.splitter->sizes();
    // The ratio comes from the first two sizes: 300 and 700 give 0.3, and a splitter whose sizes
    // sum to 0 gives 0.5.
    const int total = sizes.value(0) + sizes.value(1);
    out->ratio = total > 0 ? static_cast<float>(sizes.value(0)) / static_cast<float>(total) : 0.5f;
    out->first = SaveNode(*node.first);
    out->second = SaveNode(*node.second);
    return out;
  }
  const PaneDocument& doc = node.pane->doc_;
  // Marks the active pane so LoadTree can restore it.
  out->active = node.pane == active_;
  out->viewKind = node.pane->kind_;
  CPaneDoc& d = out->doc;
  d.item = doc.item;
  // The chart's own values when the pane made one, else those the page gave,
  // else the current chart settings.
  if (auto* chart = qobject_cast<ChartWindow*>(node.pane->view(kPaneChart)))
    chart->FillLayoutItem(d.item);
  else if (!doc.fromPage)
    ChartSettingsToItem(terminal_.app.settings, d.item);
  // What the shown view holds now, as its keys would hand it to the pane.
  InstrumentInfo* inst = doc.instrument;
  int period = doc.period;
  std::string block = doc.blockName;
  if (auto* chart = qobject_cast<ChartWindow*>(node.pane->currentView())) {
    inst = &chart->instrument();
    period = chart->period();
  } else if (auto* list = qobject_cast<QuoteListWindow*>(node.pane->currentView())) {
    // Table row r is InstrumentAt(r + 1); without an instrument at the row, the document's
    // instrument stays.
    if (InstrumentInfo* row = list->list().InstrumentAt(list->table()->currentIndex().row() + 1)) inst = row;
    // No block is saved while the list shows page instruments or has no block.
    block = list->showsPageInstruments() || !list->list().block() ? std::string() : list->list().block()->name;
  }
  d.item.kind = kPagePane;
  d.item.blockName = block;
  // Period 0 keeps the period already in the item.
  if (period != 0) d.item.period = period;
  d.newsNumber = doc.newsNumber;
  // Key 0 is saved when there is no instrument.
  d.instrumentKey = inst ? inst->key : 0;
  // Page instruments are saved by key, and LoadNode looks each one up again.
  for (InstrumentInfo* i : doc.pageInstruments) d.pageKeys.push_back(i->key);
  return out;
}

void SplitWindow::LoadTree(const PaneNode& tree) {
  // A fresh single pane first: the page's tree replaces the whole one.
  if (saved_) ZoomPane();
  auto fresh = Leaf(new SplitPaneWidget(*this, this), nullptr);
  // The fresh pane goes in before the old root widget is deleted, so the window keeps a pane
  // throughout.
  static_cast<QVBoxLayout*>(layout())->insertWidget(0, fresh->pane);
  QWidget* old = root_->widget();
  // Cleared because the active pane is deleted with the old root widget.
  active_ = nullptr;
  root_ = std::move(fresh);
  old->hide();
  delete old;
  Activate(root_->pane);
  // LoadNode sets it when a leaf in the page is marked active.
  loadedActive_ = nullptr;
  LoadNode(root_.get(), tree);
  // Each pane made became active on its way; the page's active one wins.
  Activate(loadedActive_ ? loadedActive_ : Panes().front());
}

void SplitWindow::LoadNode(Node* node, const PaneNode& from) {
  // A node marked inner but missing a child loads as a leaf.
  if (!from.leaf && from.first && from.second) {
    // Splitting makes the new second pane active, which is why LoadTree activates again at the
    // end.
    SplitPane(node, from.direction, from.ratio);
    LoadNode(node->first.get(), *from.first);
    LoadNode(node->second.get(), *from.second);
    return;
  }
  SplitPaneWidget* pane = node->pane;
  InstrumentStore* store = terminal_.app.store.get();
  PaneDocument& doc = pane->doc_;
  doc.item = from.doc.item;
  // fromPage makes MakeView build a chart from the page's item, and makes SaveNode keep that item
  // when no chart was made.
  doc.fromPage = true;
  doc.blockName = from.doc.item.blockName;
  doc.period = from.doc.item.period;
  doc.newsNumber = from.doc.newsNumber;
  // An instrument key not found in the store falls back to the first instrument.
  doc.instrument = store ? store->FindByKey(from.doc.instrumentKey) : nullptr;
  if (!doc.instrument) doc.instrument = FirstInstrument();
  doc.pageInstruments.clear();
  // Page keys no longer in the store are dropped.
  for (uint32_t key : from.doc.pageKeys)
    if (InstrumentInfo* i = store ? store->FindByKey(key) : nullptr) doc.pageInstruments.push_back(i);
  if (doc.instrument && store &&
      std::find(doc.pageInstruments.begin(), doc.pageInstruments.end(), doc.instrument) == doc.pageInstruments.end()) {
    // The block that holds the instrument, when the page instruments do not.
    bool found = false;
    // The first block in store order that holds the instrument replaces the page's block name.
    for (const BlockCategory& c : store->blocks) {
      for (const Block& b : c.blocks)
        if (std::find(b.instruments.begin(), b.instruments.end(), doc.instrument) != b.instruments.end()) {
          doc.blockName = b.name;
          found = true;
          break;
        }
      if (found) break;
    }
  }
  // The view kind is applied last, once the document is complete; SetPaneKind also shows the
  // instrument.
  SetPaneKind(pane, from.viewKind);
  // A later active leaf overwrites an earlier one.
  if (from.active) loadedActive_ = pane;
}

}  // namespace hx
