// A widget application drawn offscreen, for the program's host objects in tests. With
// `noDisplay`, DISPLAY is unset too, so nothing reaches for an X server (the hot keys
// find nothing to grab).
#pragma once

#include <QApplication>

#include <memory>

#include <stdlib.h>

namespace tarvel::app::testing {

inline std::unique_ptr<QApplication> offscreenApplication(bool noDisplay) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (noDisplay) ::unsetenv("DISPLAY");
    static int argc = 1;
    static char name[] = "test_TarveldriveApp";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QApplication>(argc, argv);
}

}  // namespace tarvel::app::testing
