// Test support: the real program's widgets as an assistive tool sees them, so a test
// finds a control by the name a person reads (its text, accessible name or tooltip) in
// a window found by its title, and presses it with real input. `AccessibilityBus`
// starts the desktop's accessibility bus (at-spi-bus-launcher) on the test's private
// session bus, its socket in the test's home; a program started with `programEnv()`
// puts its widget tree there. `AccessibleWidgets` walks that tree over D-Bus.
// Run inside tests/desktop/with-xvfb.sh under scripts/with-test-services.sh (a
// private session bus). Main thread only; needs a QCoreApplication.
#pragma once

#include "support/Eventually.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarvel::testing {

struct ScreenBox {
    int x = 0, y = 0, width = 0, height = 0;
    int centreX() const { return x + width / 2; }
    int centreY() const { return y + height / 2; }
};

class AccessibilityBus {
public:
    // Starts the launcher; `address()` is empty when it did not come up.
    explicit AccessibilityBus(const std::filesystem::path& home) {
        const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (!session) return;
        std::filesystem::create_directories(home / "xdg");
        std::vector<std::string> env = {"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + (home / "xdg").string(),
                                        std::string("DBUS_SESSION_BUS_ADDRESS=") + session, "PATH=/usr/bin:/bin"};
        if (const char* display = std::getenv("DISPLAY")) env.push_back(std::string("DISPLAY=") + display);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = "/usr/libexec/at-spi-bus-launcher";
        char* argv[] = {program.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, (home / "a11y.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (posix_spawn(&launcher_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) launcher_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (launcher_ <= 0) return;
        QDBusConnection bus = QDBusConnection::connectToBus(QString::fromUtf8(session), "td-test-session");
        eventually(
            [&] {
                QDBusMessage reply = bus.call(QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus",
                                                                              "org.a11y.Bus", "GetAddress"));
                if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                    address_ = reply.arguments().first().toString().toStdString();
                return !address_.empty() || !launcherRunning();
            },
            std::chrono::seconds(30));
        QDBusConnection::disconnectFromBus("td-test-session");
        if (address_.empty()) return;
        // The bus's own process, ended with the launcher whatever the launcher does.
        QDBusConnection a11y = QDBusConnection::connectToBus(QString::fromStdString(address_), "td-test-a11y-bus");
        QDBusMessage pid = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                          "org.freedesktop.DBus", "GetConnectionUnixProcessID");
        pid.setArguments({QStringLiteral("org.freedesktop.DBus")});
        QDBusMessage reply = a11y.call(pid);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            busDaemon_ = pid_t(reply.arguments().first().toUInt());
        QDBusConnection::disconnectFromBus("td-test-a11y-bus");
    }
    ~AccessibilityBus() {
        if (launcher_ <= 0) return;
        ::kill(launcher_, SIGTERM);
        ::waitpid(launcher_, nullptr, 0);
        // Not a child of this process: waited for through its process entry.
        if (busDaemon_ > 0 && ::kill(busDaemon_, SIGTERM) == 0)
            eventually([&] { return ::kill(busDaemon_, 0) != 0; }, std::chrono::seconds(10));
    }
    AccessibilityBus(const AccessibilityBus&) = delete;
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;

    const std::string& address() const { return address_; }
    // What the program's environment needs to join it (the bus is found on the
    // session bus; Qt shows its widgets there only when told to).
    static std::vector<std::string> programEnv() {
        std::vector<std::string> env{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"};
        if (const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            env.push_back(std::string("DBUS_SESSION_BUS_ADDRESS=") + session);
        return env;
    }

private:
    bool launcherRunning() { return ::waitpid(launcher_, nullptr, WNOHANG) == 0; }

    pid_t launcher_ = -1;
    pid_t busDaemon_ = -1;
    std::string address_;
};

class AccessibleWidgets {
public:
    AccessibleWidgets(const std::string& address, pid_t program)
        : bus_(QDBusConnection::connectToBus(QString::fromStdString(address), "td-test-a11y")), program_(program) {}
    ~AccessibleWidgets() { QDBusConnection::disconnectFromBus("td-test-a11y"); }
    AccessibleWidgets(const AccessibleWidgets&) = delete;
    AccessibleWidgets& operator=(const AccessibleWidgets&) = delete;

    enum class By { name, tooltip };
    // The screen box of the first shown widget, in the shown window titled exactly
    // `window`, whose name (or, by tooltip, description) is exactly `name`: a
    // control before a label that reads the same (a switch is named by its row's
    // title).
    std::optional<ScreenBox> find(const std::string& window, const std::string& name, By by = By::name) {
        const std::optional<Node> node = findNode(window, name, by);
        if (!node) return std::nullopt;
        return extents(*node);
    }
    // The same, among the widgets inside the shown widget named `within` (a panel
    // whose controls read as others of the window do).
    std::optional<ScreenBox> findWithin(const std::string& window, const std::string& within, const std::string& name) {
        const std::optional<Node> panel = findNode(window, within, By::name);
        if (!panel) return std::nullopt;
        std::optional<Node> node;
        bool done = false;
        walk(*panel, By::name, done, [&](const Node& n, const Facts& facts) {
            if (facts.name != name || !showing(n)) return false;
            node = n;
            return true;
        });
        if (!node) return std::nullopt;
        return extents(*node);
    }
    // The text a text field found as `find` finds it holds (its Text interface); none
    // when it is not there.
    std::optional<std::string> fieldText(const std::string& window, const std::string& name, By by = By::name) {
        const std::optional<Node> node = findNode(window, name, by);
        if (!node) return std::nullopt;
        QDBusMessage reply = call(*node, "org.a11y.atspi.Text", "GetText", {0, -1});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
        return reply.arguments().first().toString().toStdString();
    }
    // The titles of the program's shown windows, quoted (for a failure's message).
    std::string windowTitles() {
        std::string out;
        forEachWindow([&](const Node& w) { out += (out.empty() ? "\"" : ", \"") + text(w, "Name") + "\""; });
        return out;
    }
    // Every name in the window (for a failure's message).
    std::string names(const std::string& window) {
        std::string out;
        forEachShown(window, By::name, [&](const Node&, const Facts& facts) {
            if (!facts.name.empty()) out += "[" + facts.name + "] ";
            return false;
        });
        return out;
    }

private:
    struct Node {
        QString service;
        QDBusObjectPath path;
    };
    struct Facts {
        std::string name, description;
        int children = 0;
    };

    // The first shown widget `find` describes: a control before a label.
    std::optional<Node> findNode(const std::string& window, const std::string& name, By by) {
        std::optional<Node> label, control;
        forEachShown(window, by, [&](const Node& node, const Facts& facts) {
            if ((by == By::name ? facts.name : facts.description) != name) return false;
            if (!showing(node)) return false;
            if (role(node) != "label") control = node;
            else if (!label) label = node;
            return control.has_value();
        });
        return control ? control : label;
    }
    QDBusMessage call(const Node& node, const char* interface, const char* method, const QVariantList& args = {}) {
        QDBusMessage message = QDBusMessage::createMethodCall(node.service, node.path.path(), interface, method);
        message.setArguments(args);
        return bus_.call(message, QDBus::Block, 5000);
    }
    std::string text(const Node& node, const char* property) {
        QDBusMessage reply = call(node, "org.freedesktop.DBus.Properties", "Get",
                                  {QStringLiteral("org.a11y.atspi.Accessible"), QString::fromLatin1(property)});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
        return reply.arguments().first().value<QDBusVariant>().variant().toString().toStdString();
    }
    // A node's name, description and count of children (Qt answers Get only).
    Facts facts(const Node& node, By by) {
        Facts out;
        if (by == By::name) out.name = text(node, "Name");
        else out.description = text(node, "Description");
        QDBusMessage reply = call(node, "org.freedesktop.DBus.Properties", "Get",
                                  {QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("ChildCount")});
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            out.children = reply.arguments().first().value<QDBusVariant>().variant().toInt();
        return out;
    }
    std::string role(const Node& node) {
        QDBusMessage reply = call(node, "org.a11y.atspi.Accessible", "GetRoleName");
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
        return reply.arguments().first().toString().toStdString();
    }
    std::vector<Node> children(const Node& node) {
        std::vector<Node> out;
        QDBusMessage reply = call(node, "org.a11y.atspi.Accessible", "GetChildren");
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return out;
        const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            Node child;
            list.beginStructure();
            list >> child.service >> child.path;
            list.endStructure();
            out.push_back(child);
        }
        list.endArray();
        return out;
    }
    // Shown on screen: the "showing" state (bit 25 of the first word).
    bool showing(const Node& node) {
        QDBusMessage reply = call(node, "org.a11y.atspi.Accessible", "GetState");
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
        QList<uint> words;
        const QVariant value = reply.arguments().first();
        if (value.canConvert<QDBusArgument>()) value.value<QDBusArgument>() >> words;
        else words = value.value<QList<uint>>();
        return !words.isEmpty() && (words.first() & (1u << 25)) != 0;
    }
    std::optional<ScreenBox> extents(const Node& node) {
        QDBusMessage reply = call(node, "org.a11y.atspi.Component", "GetExtents", {QVariant::fromValue(uint(0))});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
        ScreenBox box;
        const QDBusArgument rect = reply.arguments().first().value<QDBusArgument>();
        rect.beginStructure();
        rect >> box.x >> box.y >> box.width >> box.height;
        rect.endStructure();
        return box;
    }
    // The program's connections to the bus (it has one), once it has joined.
    std::vector<QString> programServices() {
        if (!services_.empty()) return services_;
        std::vector<QString> out;
        const Node daemon{"org.freedesktop.DBus", QDBusObjectPath("/org/freedesktop/DBus")};
        QDBusMessage reply = call(daemon, "org.freedesktop.DBus", "ListNames");
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return out;
        for (const QString& name : reply.arguments().first().toStringList()) {
            if (!name.startsWith(':')) continue;
            QDBusMessage pid = call(daemon, "org.freedesktop.DBus", "GetConnectionUnixProcessID", {name});
            if (pid.type() == QDBusMessage::ReplyMessage && !pid.arguments().isEmpty() &&
                pid.arguments().first().toUInt() == uint(program_))
                out.push_back(name);
        }
        services_ = out;
        return out;
    }
    void forEachWindow(const std::function<void(const Node&)>& visit) {
        for (const QString& service : programServices())
            for (const Node& window : children({service, QDBusObjectPath("/org/a11y/atspi/accessible/root")}))
                if (showing(window)) visit(window);
    }
    // Depth first through the shown windows titled `window`, into shown widgets
    // only, until `visit` says it is done. A leaf is visited without asking whether
    // it shows (a call for each would make the walk slow): `visit` asks.
    void forEachShown(const std::string& window, By by, const std::function<bool(const Node&, const Facts&)>& visit) {
        bool done = false;
        forEachWindow([&](const Node& w) {
            if (!done && text(w, "Name") == window) walk(w, by, done, visit);
        });
    }
    // Depth first below `node`, as forEachShown walks a window.
    void walk(const Node& node, By by, bool& done, const std::function<bool(const Node&, const Facts&)>& visit) {
        for (const Node& child : children(node)) {
            if (done) return;
            const Facts f = facts(child, by);
            if (f.children > 0 && !showing(child)) continue;
            if (visit(child, f)) {
                done = true;
                return;
            }
            if (f.children > 0) walk(child, by, done, visit);
        }
    }

    QDBusConnection bus_;
    pid_t program_;
    std::vector<QString> services_;
};

}  // namespace tarvel::testing
