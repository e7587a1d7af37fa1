#pragma once
// The split window: one child window divided recursively into panes by
// splitter bars. Each pane holds its own small document (instrument, page
// instruments, block, period, news number) and one view at a time; the views
// it made stay hidden while another kind is shown.
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/page_file.h"
#include "ui/terminal.h"

class QSplitter;
class QStackedLayout;

namespace hx {

class SplitWindow;

// A pane's document.
struct PaneDocument {
  InstrumentInfo* instrument = nullptr;
  std::vector<InstrumentInfo*> pageInstruments;
  std::string blockName;  // empty: none
  int period = 0;         // 0: the settings' period
  int newsNumber = 0;
  CLayoutItem item{kPagePane};  // the file's other chart values, carried
  // The item's chart values came from a page: the pane's chart starts with
  // them rather than with the current chart settings.
  bool fromPage = false;
};

class SplitPaneWidget : public QWidget {
  Q_OBJECT
 public:
  SplitPaneWidget(SplitWindow& owner, QWidget* parent = nullptr);

  uint16_t kind() const { return kind_; }
  PaneDocument& doc() { return doc_; }
  // The view of a kind this pane made, nullptr when none yet.
  QWidget* view(uint16_t kind) const;
  QWidget* currentView() const { return view(kind_); }
  bool active() const { return active_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  // The keys of the views still to come (their panes take the keyboard).
  void keyPressEvent(QKeyEvent* event) override;

 private:
  friend class SplitWindow;
  SplitWindow& owner_;
  uint16_t kind_ = kPaneEmpty;
  bool active_ = false;
  PaneDocument doc_;
  std::map<uint16_t, QWidget*> views_;
  QStackedLayout* stack_ = nullptr;
};

class SplitWindow : public QWidget {
  Q_OBJECT
 public:
  explicit SplitWindow(Terminal& terminal, QWidget* parent = nullptr);
  ~SplitWindow() override;

  // A node of the pane tree: a leaf holds a pane, a split node a splitter bar
  // with its two children.
  struct Node {
    Node* parent = nullptr;
    SplitPaneWidget* pane = nullptr;
    QSplitter* splitter = nullptr;
    int direction = 0;  // 0 one above the other, 1 side by side
    std::unique_ptr<Node> first, second;
    bool leaf() const { return pane != nullptr; }
    QWidget* widget() const;
  };

  Node* root() const { return root_.get(); }
  SplitPaneWidget* activePane() const { return active_; }
  Node* NodeOf(SplitPaneWidget* pane) const;
  std::vector<SplitPaneWidget*> Panes() const;  // depth-first
  bool zoomed() const { return saved_ != nullptr; }

  void Activate(SplitPaneWidget* pane);
  void NextPane();
  // Divides a leaf: the first child keeps its pane, the second is a new
  // empty pane and becomes active. A ratio not strictly between 0 and 1 is 0.5.
  void SplitPane(Node* node, int direction, float ratio);
  // The active pane goes; its sibling takes the parent's place with its panes.
  void DeletePane();
  // The active pane alone in the window, or the tree back.
  bool ZoomPane();
  // -1 (or above 7): the next of the kinds 1–3; -2 the previous.
  void SetPaneKind(SplitPaneWidget* pane, int kind);
  // F2 with a quote list in the active pane: the chooser "设置页面品种"
  // fills the pane's page instruments. False when the pane shows no list.
  bool ChoosePageInstruments();

  // The pane tree as a page keeps it, and a page's tree built in place of this one.
  std::unique_ptr<PaneNode> SaveTree() const;
  void LoadTree(const PaneNode& tree);

  // Replaces the message box, for tests.
  std::function<void(const QString& text)> messageHook;

 protected:
  // F4 and F10 in a pane's chart or quote list.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::unique_ptr<PaneNode> SaveNode(const Node& node) const;
  void LoadNode(Node* node, const PaneNode& from);
  void PlaceWidget(Node* node, QWidget* old, QWidget* widget);
  void Collect(const Node* node, std::vector<SplitPaneWidget*>& out) const;
  QWidget* MakeView(SplitPaneWidget* pane, uint16_t kind);
  void ShowInstrument(SplitPaneWidget* pane);
  InstrumentInfo* FirstInstrument() const;

  Terminal& terminal_;
  QStackedLayout* layout_ = nullptr;
  std::unique_ptr<Node> root_;
  SplitPaneWidget* active_ = nullptr;
  // While zoomed: the whole tree, and its leaf whose pane is shown alone.
  std::unique_ptr<Node> saved_;
  Node* zoomedFrom_ = nullptr;
  QWidget* placeholder_ = nullptr;
  SplitPaneWidget* loadedActive_ = nullptr;  // while a tree is read
};

// The text of an empty or not yet provided pane view.
QString PaneViewText(uint16_t kind);

}  // namespace hx
