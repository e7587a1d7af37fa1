#pragma once
// Qt's own texts (standard buttons, message boxes, file dialogs) in Chinese,
// from the translations the system's Qt ships (package qt6-translations-l10n).
#include <string>

class QCoreApplication;
class QTranslator;

namespace hx {

// Installs the translation on `app` and returns it (owned by `app`); null,
// with the reason in `why`, when the translation files are not there.
QTranslator* InstallChineseQtTexts(QCoreApplication& app, std::string* why = nullptr);

}  // namespace hx
