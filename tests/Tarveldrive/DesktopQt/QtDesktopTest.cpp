#include "Tarveldrive/Desktop/Qt/QtDesktop.h"
#include "../RecordingSounds.h"

#include "support/Eventually.h"
#include "support/TempHome.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QGuiApplication>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <mutex>

using namespace tarvel::app;
namespace fs = std::filesystem;

namespace {

// A file manager on the session bus that records what it was asked to show.
class FakeFileManager final : public QDBusVirtualObject {
public:
    std::vector<QStringList> shown;
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QtDesktop::fileManagerService || message.member() != "ShowItems") return false;
        shown.push_back(message.arguments().value(0).toStringList());
        connection.send(message.createReply());
        return true;
    }
};

class QtDesktopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "test";
        static char* argv[] = {name, nullptr};
        app = new QGuiApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        delete app;
        app = nullptr;
    }
    static inline QGuiApplication* app = nullptr;
    tarvel::testing::RecordingSounds sounds;

    tarvel::testing::TempDir dir{"td-desktop"};
    fs::path opener = dir.path() / "opener";
    fs::path log = dir.path() / "opener.log";

    QtDesktopTest() {
        std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << log.string() << "'\n";
        fs::permissions(opener, fs::perms::owner_all);
    }
    std::string opened() {
        std::ifstream in(log);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    template <class F>
    static bool spinUntil(F done) {
        return tarvel::testing::eventually([&] {
            QCoreApplication::processEvents();
            return done();
        });
    }
};

TEST_F(QtDesktopTest, UrlsAndFilesGoToTheOpenerAsOneArgument) {
    QtDesktop desktop(sounds, QString::fromStdString(opener.string()));
    EXPECT_TRUE(desktop.openUrl("https://example.com/a b;$(touch x)"));
    EXPECT_TRUE(desktop.openPath("/tmp/-rf ä.txt"));
    // An option in disguise is refused.
    EXPECT_FALSE(desktop.openUrl("--help"));
    ASSERT_TRUE(spinUntil([&] { return opened().size() > 50; }));
    EXPECT_EQ(opened(), "https://example.com/a b;$(touch x)\nfile:///tmp/-rf%20%C3%A4.txt\n");
    EXPECT_FALSE(fs::exists("x"));
}

TEST_F(QtDesktopTest, RevealAsksTheFileManagerOrOpensTheFolder) {
    if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus";
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-file-manager");
    ASSERT_TRUE(bus.isConnected());
    FakeFileManager manager;
    ASSERT_TRUE(bus.registerVirtualObject(QtDesktop::fileManagerPath, &manager));
    ASSERT_TRUE(bus.registerService(QtDesktop::fileManagerService));

    QtDesktop desktop(sounds, QString::fromStdString(opener.string()));
    EXPECT_TRUE(desktop.reveal({"/data/one file.txt", "/data/two.txt"}));
    ASSERT_TRUE(spinUntil([&] { return !manager.shown.empty(); }));
    EXPECT_EQ(manager.shown[0], (QStringList{"file:///data/one%20file.txt", "file:///data/two.txt"}));

    // Without a file manager on the bus, the first item's folder opens.
    bus.unregisterService(QtDesktop::fileManagerService);
    bus.unregisterObject(QtDesktop::fileManagerPath);
    QDBusConnection::disconnectFromBus("fake-file-manager");
    desktop.reveal({"/data/sub/one.txt"});
    ASSERT_TRUE(spinUntil([&] { return !opened().empty(); }));
    EXPECT_EQ(opened(), "file:///data/sub\n");
    EXPECT_EQ(manager.shown.size(), 1u);
}

TEST_F(QtDesktopTest, ASoundGoesToTheSoundPlayer) {
    QtDesktop desktop(sounds, QString::fromStdString(opener.string()));
    desktop.playSound("Pop");
    EXPECT_EQ(sounds.played, std::vector<std::string>{"Pop"});
}

TEST_F(QtDesktopTest, CopiedTextIsOnTheClipboard) {
    QtDesktop desktop(sounds);
    desktop.copyText("https://link/a\nhttps://link/b");
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "https://link/a\nhttps://link/b");
}

}  // namespace
