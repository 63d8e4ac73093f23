// The program's file dialogs for the connect sheets, as a person meets them: what they
// say and where they start. Each is answered (cancelled) from the event loop.
#include "Tarveldrive/Views/Connect/FileChooser.h"

#include "support/TempHome.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTimer>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace tarvel::app::views {
namespace {

struct Seen {
    QString title;
    QString folder;
};

// The user's home for one test, so the real one is never touched.
class OwnHome {
public:
    OwnHome() {
        if (const char* h = std::getenv("HOME")) saved_ = h;
        ::setenv("HOME", dir_.path().c_str(), 1);
    }
    ~OwnHome() {
        if (saved_) ::setenv("HOME", saved_->c_str(), 1);
        else ::unsetenv("HOME");
    }

private:
    testing::TempDir dir_;
    std::optional<std::string> saved_;
};

TEST(QtFileChooser, TheKeyDialogSaysWhatToPickAndStartsInSsh) {
    OwnHome home;
    ASSERT_TRUE(QDir().mkpath(QDir::homePath() + "/.ssh"));
    auto seen = std::make_shared<Seen>();
    QTimer::singleShot(0, [seen] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible()) {
                seen->title = dialog->windowTitle();
                seen->folder = dialog->directory().absolutePath();
                dialog->reject();
            }
    });
    QtFileChooser files;
    EXPECT_EQ(files.privateKey(nullptr), std::nullopt) << "a cancelled dialog chooses nothing";
    EXPECT_EQ(seen->title.toStdString(), "choose your ssh private key (often id_ed25519 in .ssh)");
    EXPECT_EQ(seen->folder, QDir(QDir::homePath() + "/.ssh").absolutePath());
}

}  // namespace
}  // namespace tarvel::app::views
