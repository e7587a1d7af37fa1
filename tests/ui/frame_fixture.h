#pragma once
// The main window's terminal for the page and split-window tests: a fresh
// root with three instruments of two markets and the shipped formulas.
#include <gtest/gtest.h>

#include <QAction>
#include <string>

#include "base/gbk.h"
#include "qt_app.h"
#include "support/temp_dir.h"
#include "ui/main_window.h"
#include "ui/split_window.h"

namespace hx::test {

inline uint32_t Key(uint32_t market, uint32_t serial) { return (market << 24) | serial; }

// The frame's menu command of that text, or null.
inline QAction* Command(MainWindow& w, const QString& text) {
  for (QAction* a : w.findChildren<QAction*>())
    if (a->text() == text) return a;
  return nullptr;
}

// The tree as text: "(d a b)" for a split, "kind:code" for a leaf, "*" on the active one.
inline std::string Shape(const SplitWindow& split, const SplitWindow::Node* n) {
  if (!n->leaf())
    return "(" + std::to_string(n->direction) + " " + Shape(split, n->first.get()) + " " +
           Shape(split, n->second.get()) + ")";
  std::string s = std::to_string(n->pane->kind());
  if (n->pane->doc().instrument && n->pane->kind() != kPaneEmpty)
    s += ":" + std::string(n->pane->doc().instrument->Code());
  if (n->pane == split.activePane()) s += "*";
  return s;
}

class FrameFixture : public testing::Test {
 protected:
  FrameFixture() : terminal(root.path(), root.path(), root / "settings.dat", root / "credentials") {
    TestApp();
    terminal.app.InitPathsAndSettings();
    InstrumentStore& store = *terminal.app.store;
    store.AddMarketsFromServer({{Utf8ToGbk("上海期货"), "SHFE", 0, 0, 0, 0}, {Utf8ToGbk("大连商品"), "DCE", 0, 0, 0, 0}});
    store.AddInstrumentsFromServer(1, {{Key(0, 1), "cu2409", "copper", 0, 1, 61000, 61000, 0},
                                       {Key(0, 2), "al2409", "alu", 0, 1, 19000, 19000, 0},
                                       {Key(1, 1), "m2409", "meal", 0, 0, 3000, 3000, 0}});
    terminal.CreateSession();
    // The charts' indicators; without them a chart says so in a box.
    formulasLoaded = terminal.app.formulas.Load(HX_FORMULA_SYS) > 0;
  }

  TempDir root;
  Terminal terminal;
  bool formulasLoaded = false;
};

}  // namespace hx::test
