/*
 * Loads the qtbase translation for Chinese in China from Qt's translations directory and installs
 * it on the application, which owns it through the parent link.
 */
#include "ui/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace hx {

QTranslator* InstallChineseQtTexts(QCoreApplication& app, std::string* why) {
  const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  auto* translator = new QTranslator(&app);
  // On failure the translator is deleted here and null returned, with the reason only when `why`
  // is given.
  if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), "qtbase", "_", dir)) {
    if (why)
      *why = "no qtbase_zh_CN.qm in " + dir.toStdString() + " (package qt6-translations-l10n)";
    delete translator;
    return nullptr;
  }
  app.installTranslator(translator);
  return translator;
}

}  // namespace hx
