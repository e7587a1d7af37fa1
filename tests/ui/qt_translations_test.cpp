// Qt's standard buttons read Chinese once the terminal's start-up has
// installed Qt's own translation.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>

#include "qt_app.h"
#include "ui/qt_translations.h"

namespace hx::test {
namespace {

TEST(QtTranslations, StandardButtonsReadChinese) {
  QApplication& app = TestApp();
  std::string why;
  QTranslator* translator = InstallChineseQtTexts(app, &why);
  ASSERT_NE(translator, nullptr) << "Qt's Chinese translation is missing: " << why;

  QMessageBox box(QMessageBox::Question, "退出行情系统", "您确认退出系统吗?", QMessageBox::Ok | QMessageBox::Cancel);
  QDialogButtonBox buttons(QDialogButtonBox::Yes | QDialogButtonBox::No | QDialogButtonBox::Close);
  const struct {
    QAbstractButton* button;
    const char* text;
  } cases[] = {
      {box.button(QMessageBox::Ok), "确定"},
      {box.button(QMessageBox::Cancel), "取消"},
      {buttons.button(QDialogButtonBox::Yes), "是(&Y)"},
      {buttons.button(QDialogButtonBox::No), "否(&N)"},
      {buttons.button(QDialogButtonBox::Close), "关闭"},
  };
  for (const auto& c : cases) {
    ASSERT_NE(c.button, nullptr);
    EXPECT_EQ(c.button->text().toStdString(), c.text);
  }
  // The other widget tests keep Qt's own texts as they found them.
  QCoreApplication::removeTranslator(translator);
  delete translator;
}

}  // namespace
}  // namespace hx::test
