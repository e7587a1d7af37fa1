// Pages: the main window's child windows saved to and opened from ".pag"
// files, and "default.pag" of the user directory at start and exit.
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPointer>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/page_file.h"
#include "base/file_util.h"
#include "ui/chart_window.h"
#include "ui/main_window.h"
#include "ui/option/option_frame.h"
#include "ui/quote_list_window.h"
#include "ui/split_window.h"

namespace hx {

namespace {

// The rectangle a child window has when neither maximised nor minimised;
// Qt keeps its own only for top-level windows, so each child records it.
constexpr const char* kNormalRect = "hxNormalRect";

class PlacementKeeper : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::ChildAdded) {
      if (auto* sub = qobject_cast<QMdiSubWindow*>(static_cast<QChildEvent*>(event)->child()))
        sub->installEventFilter(this);
    } else if (event->type() == QEvent::Move || event->type() == QEvent::Resize ||
               event->type() == QEvent::WindowStateChange) {
      auto* sub = qobject_cast<QMdiSubWindow*>(watched);
      if (sub && !(sub->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized)) && sub->isVisible())
        sub->setProperty(kNormalRect, sub->geometry());
    }
    return false;
  }
};

std::string S(const QString& s) { return s.toStdString(); }

PagePlacement PlacementOf(QMdiSubWindow* sub) {
  PagePlacement p;
  p.showCmd = sub->isMaximized() ? kShowMaximized : sub->isMinimized() ? kShowMinimized : kShowNormal;
  QRect r = p.showCmd == kShowNormal ? sub->geometry() : sub->property(kNormalRect).toRect();
  // A window that was never shown normal has no rectangle of its own yet.
  if (!r.isValid())
    if (QWidget* area = sub->parentWidget())
      r = QRect(0, 0, std::max(200, area->width() * 2 / 3), std::max(150, area->height() * 2 / 3));
  p.left = r.left();
  p.top = r.top();
  p.right = r.left() + r.width();
  p.bottom = r.top() + r.height();
  return p;
}

void ApplyPlacement(QMdiSubWindow* sub, const PagePlacement& p) {
  sub->showNormal();
  // A damaged rectangle must not make a window vanish or swallow the screen.
  const int w = std::clamp(p.right - p.left, 60, 10000);
  const int h = std::clamp(p.bottom - p.top, 40, 10000);
  const int x = std::clamp(p.left, -w + 40, 10000);
  const int y = std::clamp(p.top, 0, 10000);
  sub->setGeometry(x, y, w, h);
  sub->setProperty(kNormalRect, sub->geometry());
  if (p.showCmd == kShowMinimized) sub->showMinimized();
}

void FillQuoteList(QuoteListWindow& list, CLayoutItem& item) {
  item.kind = kPageQuoteList;
  item.columns = list.list().columns();
  if (const Block* b = list.list().block()) item.blockName = b->name;
}

}  // namespace

void MainWindow::TrackPlacements() {
  mdi_->viewport()->installEventFilter(new PlacementKeeper(this));
}

void MainWindow::PageMessage(const QString& text) {
  if (messageHook)
    messageHook("行情系统", text);
  else
    QMessageBox::warning(this, "行情系统", text);
}

QString MainWindow::DefaultPagePath() const {
  return QString::fromStdString(terminal_.app.paths.userDir + "default.pag");
}

std::string MainWindow::EncodeCurrentPage() const {
  CLayout page;
  page.reserved = pageReserved_;
  page.narrowWindow = pageNarrow_;
  for (QMdiSubWindow* sub : mdi_->subWindowList(QMdiArea::CreationOrder)) {
    if (sub->isHidden()) continue;  // closed, kept for reuse
    CLayoutItem item;
    if (auto* split = qobject_cast<SplitWindow*>(sub->widget())) {
      // Its pane tree follows the items.
      item.kind = kPageSplit;
      if (!page.paneTree) page.paneTree = split->SaveTree();
    } else if (auto* list = qobject_cast<QuoteListWindow*>(sub->widget())) {
      FillQuoteList(*list, item);
    } else if (auto* option = qobject_cast<CChildOptionFrame*>(sub->widget())) {
      // The column set and the chain's underlying.
      item.kind = kPageOption;
      item.columns = option->listView()->list().columns();
      const OptionChain* chain = option->listView()->list().chain();
      if (chain && chain->underlying) {
        item.instrument.code = std::string(chain->underlying->Code());
        if (terminal_.app.store)
          if (const MarketInfo* m = terminal_.app.store->MarketOf(*chain->underlying)) item.instrument.dirCode = m->dirCode;
      }
    } else if (auto* chart = qobject_cast<ChartWindow*>(sub->widget())) {
      chart->FillLayoutItem(item);
      item.instrument.code = std::string(chart->instrument().Code());
      if (terminal_.app.store)
        if (const MarketInfo* m = terminal_.app.store->MarketOf(chart->instrument())) item.instrument.dirCode = m->dirCode;
    } else {
      continue;
    }
    item.placement = PlacementOf(sub);
    page.items.push_back(std::move(item));
  }
  return EncodePage(page);
}

bool MainWindow::SavePage(const QString& path) {
  if (!WriteFileAtomic(S(path), EncodeCurrentPage())) {
    PageMessage(QString("无法写入文件 %1：%2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    return false;
  }
  return true;
}

bool MainWindow::OpenPage(const QString& path) {
  InstrumentStore* store = terminal_.app.store.get();
  if (!store || store->instrumentCount == 0) {
    PageMessage("当前品种个数为0，不能调入页面！");
    return false;
  }
  std::string bytes;
  if (ReadWholeFile(S(path), bytes) != ReadResult::kOk) return false;  // nothing happens
  CLayout page;
  std::string error;
  if (!DecodePage(bytes, page, error)) {
    PageMessage(QString("文件 %1 已损坏，不能调入：%2").arg(path, QString::fromStdString(error)));
    return false;
  }
  pageReserved_ = page.reserved;
  pageNarrow_ = page.narrowWindow;

  // Every window of the kinds a page holds goes; the caller may be one of
  // them (the keyboard wizard of a chart), so they are deleted later.
  for (QMdiSubWindow* sub : mdi_->subWindowList()) {
    if (!qobject_cast<QuoteListWindow*>(sub->widget()) && !qobject_cast<ChartWindow*>(sub->widget()) &&
        !qobject_cast<SplitWindow*>(sub->widget()) && !qobject_cast<CChildOptionFrame*>(sub->widget()))
      continue;
    sub->hide();
    mdi_->removeSubWindow(sub);
    // Taken out of the area it has no parent; kept under the frame it cannot
    // outlive the frame (and the terminal its views watch).
    sub->setParent(this);
    sub->hide();
    sub->deleteLater();
  }

  QPointer<QMdiSubWindow> lastMaximised;
  RegistrySettings& settings = terminal_.app.settings;
  for (const CLayoutItem& item : page.items) {
    QWidget* opened = nullptr;
    if (item.kind == kPageQuoteList) {
      QuoteListWindow* list = OpenQuoteList(false);
      if (!list) continue;
      if (!item.columns.empty())
        list->tableModel()->Reset([&] { list->list().SetColumns(item.columns); });
      for (size_t c = 0; c < store->blocks.size() && !item.blockName.empty(); ++c) {
        const auto& blocks = store->blocks[c].blocks;
        auto it = std::find_if(blocks.begin(), blocks.end(), [&](const Block& b) { return b.name == item.blockName; });
        if (it != blocks.end()) {
          list->ShowBlockAt(static_cast<int>(c), static_cast<int>(it - blocks.begin()));
          break;
        }
      }
      opened = list;
    } else if (item.kind == kPageChart) {
      InstrumentInfo* inst = nullptr;
      if (const MarketInfo* m = store->FindMarketByDirCode(item.instrument.dirCode))
        for (InstrumentInfo* i : m->instruments)
          if (i->Code() == item.instrument.code) inst = i;
      if (!inst) continue;  // no longer there
      ChartItemToSettings(item, settings);
      opened = OpenChart(inst, 0, true);
    } else if (item.kind == kPageSplit) {
      opened = OpenSplitWindow();
    } else if (item.kind == kPageOption) {
      CChildOptionFrame* option = OpenOptionWindow(*this, terminal_);
      option->listView()->SetColumns(item.columns);  // 1..41 specs, others ignored
      if (const MarketInfo* m = store->FindMarketByDirCode(item.instrument.dirCode))
        for (InstrumentInfo* i : m->instruments)
          if (i->Code() == item.instrument.code) option->listView()->ShowChainOf(i);
      opened = option;
    }
    // The other kinds are windows this terminal does not have yet.
    if (!opened) continue;
    for (QMdiSubWindow* sub : mdi_->subWindowList())
      if (sub->widget() == opened) {
        ApplyPlacement(sub, item.placement);
        if (item.placement.showCmd == kShowMaximized) lastMaximised = sub;
      }
  }
  if (lastMaximised) {
    lastMaximised->showNormal();
    mdi_->setActiveSubWindow(lastMaximised);
    lastMaximised->showMaximized();
  }
  // The panes last, in the sizes the window now has.
  if (SplitWindow* split = splitWindow(); split && page.paneTree) split->LoadTree(*page.paneTree);
  return true;
}

void MainWindow::SavePageCommand() {
  QString path = pageFileHook ? pageFileHook(true)
                              : QFileDialog::getSaveFileName(this, "保存布局",
                                                             QString::fromStdString(terminal_.app.paths.userDir + "01.pag"),
                                                             "页面设置文件(*.pag)");
  if (path.isEmpty()) return;
  if (QFileInfo(path).suffix().isEmpty()) path += ".pag";  // the default extension
  SavePage(path);
}

void MainWindow::OpenPageCommand() {
  if (!terminal_.app.store || terminal_.app.store->instrumentCount == 0) {
    PageMessage("当前品种个数为0，不能调入页面！");
    return;
  }
  const QString path = pageFileHook ? pageFileHook(false)
                                    : QFileDialog::getOpenFileName(this, "调入布局",
                                                                   QString::fromStdString(terminal_.app.paths.userDir),
                                                                   "页面文件(*.pag)");
  if (!path.isEmpty()) OpenPage(path);
}

void MainWindow::OpenDefaultPage() {
  const QString path = DefaultPagePath();
  std::string bytes;
  CLayout page;
  std::string error;
  if (ReadWholeFile(S(path), bytes) == ReadResult::kOk && !DecodePage(bytes, page, error)) {
    // Said once; the file is kept aside before the exit writes a new one.
    defaultPageDamaged_ = true;
    PageMessage(QString("文件 %1 已损坏，不能调入：%2").arg(path, QString::fromStdString(error)));
  } else if (!bytes.empty() && OpenPage(path) && !mdi_->subWindowList().isEmpty()) {
    return;
  }
  OpenQuoteList(true);
}

bool MainWindow::SaveDefaultPage() {
  const std::string path = S(DefaultPagePath());
  if (defaultPageDamaged_) {
    if (!SetAsideDamaged(path)) return false;
    defaultPageDamaged_ = false;
  }
  return WriteFileAtomic(path, EncodeCurrentPage());
}

}  // namespace hx
