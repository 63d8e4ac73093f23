// The views' tests run inside one QApplication (offscreen unless a display is asked
// for), made before the first test.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

// Fontconfig keeps its caches for the life of the process: not a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

class QtApplication : public ::testing::Environment {
public:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "test_TarveldriveViews";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
    }

private:
    QApplication* app_ = nullptr;  // lives until the process ends, like the widgets' fonts
};

[[maybe_unused]] ::testing::Environment* const registered = ::testing::AddGlobalTestEnvironment(new QtApplication);

}  // namespace
