#pragma once
// One QApplication for the widget tests, on the offscreen platform so that
// no display is needed.
#include <QApplication>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace hx::test {

inline QApplication& TestApp() {
  static int argc = 1;
  static char name[] = "test_ui";
  static char* argv[] = {name, nullptr};
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (!std::getenv("XDG_RUNTIME_DIR")) {
    static const std::string dir = "/tmp/hx-test-ui-runtime-" + std::to_string(::getuid());
    ::mkdir(dir.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 0);
  }
  // Never destroyed: at exit Qt's input devices would be torn down after the
  // globals they use, and a test that sent a key through the application
  // would crash there.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

}  // namespace hx::test
