// "交易系统评价(&E)" in the frame's tools menu opens the evaluation dialog,
// modal, on the shipped trade systems.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QTimer>
#include <memory>

#include "base/gbk.h"
#include "qt_app.h"
#include "support/temp_dir.h"
#include "ui/main_window.h"
#include "ui/trade/evaluation_dialog.h"

namespace hx {
namespace {

TEST(TradeEvalMenu, ToolsMenuOpensTheEvaluationDialogModally) {
  test::TestApp();
  test::TempDir root;
  Terminal terminal(root.path(), root.path(), root / "settings.dat", root / "credentials");
  terminal.app.InitPathsAndSettings();
  ASSERT_GT(terminal.app.formulas.Load(HX_FORMULA_SYS), 0);
  terminal.CreateSession();
  auto window = std::make_unique<MainWindow>(terminal);
  window->show();
  QApplication::processEvents();
  QAction* command = nullptr;
  for (QAction* a : window->findChildren<QAction*>())
    if (a->text() == "交易系统评价(&E)") command = a;
  ASSERT_NE(command, nullptr);
  EXPECT_TRUE(command->isEnabled());

  // The dialog runs its own event loop: looked at from a timer, then closed.
  QStringList systems;
  bool modal = false;
  QString title;
  int tries = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* dialog = dynamic_cast<EvaluationDialog*>(QApplication::activeModalWidget());
    if (!dialog && ++tries < 400) return;
    timer.stop();
    if (!dialog) return;
    modal = dialog->isModal();
    title = dialog->windowTitle();
    for (int i = 0; i < dialog->systemList()->count(); ++i) systems << dialog->systemList()->itemText(i);
    dialog->reject();
  });
  timer.start(5);
  command->trigger();
  timer.stop();
  EXPECT_TRUE(modal);
  EXPECT_EQ(title, "交易系统质量评价");
  // The shipped trade systems, by name.
  EXPECT_TRUE(systems.filter("MACROSS - ").size() == 1) << systems.join("|").toStdString();
  EXPECT_TRUE(systems.filter("BREAKOUT - ").size() == 1) << systems.join("|").toStdString();
}

}  // namespace
}  // namespace hx
