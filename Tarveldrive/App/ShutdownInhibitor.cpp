#include "Tarveldrive/App/ShutdownInhibitor.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>

namespace tarvel::app {

namespace {
constexpr const char* kService = "org.freedesktop.login1";
constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
}  // namespace

ShutdownInhibitor::ShutdownInhibitor(QObject* parent) : QObject(parent) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return;
    QDBusInterface manager(kService, kPath, kManager, bus);
    if (!manager.isValid()) return;
    QDBusReply<QDBusUnixFileDescriptor> reply = manager.call(
        "Inhibit", QStringLiteral("shutdown"), QStringLiteral("Tarvel Drive"),
        QStringLiteral("unmounting the drive before the computer stops"), QStringLiteral("delay"));
    if (reply.isValid()) lock_ = reply.value();
    bus.connect(kService, kPath, kManager, "PrepareForShutdown", this, SLOT(prepareForShutdown(bool)));
}

void ShutdownInhibitor::release() { lock_ = QDBusUnixFileDescriptor(); }

void ShutdownInhibitor::prepareForShutdown(bool starting) {
    if (starting) Q_EMIT systemQuit();
}

}  // namespace tarvel::app
