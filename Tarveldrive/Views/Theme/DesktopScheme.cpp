#include "Tarveldrive/Views/Theme/DesktopScheme.h"

#include "Tarveldrive/Views/Theme/Theme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>

namespace tarvel::app::views {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kGroup = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// The portal wraps the value once or twice in variants depending on its version.
std::optional<uint32_t> unwrap(QVariant value) {
    for (int i = 0; i < 3 && value.canConvert<QDBusVariant>(); ++i) value = value.value<QDBusVariant>().variant();
    bool ok = false;
    const uint32_t number = value.toUInt(&ok);
    if (!ok) return std::nullopt;
    return number;
}

}  // namespace

DesktopScheme::DesktopScheme(QObject* parent) : QObject(parent) {}

std::optional<bool> DesktopScheme::darkFrom(uint32_t scheme) {
    if (scheme == 1) return true;
    if (scheme == 2) return false;
    return std::nullopt;
}

void DesktopScheme::start() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
    call << kGroup << kKey;
    const QDBusMessage reply = bus.call(call, QDBus::Block, 500);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
        if (auto scheme = unwrap(reply.arguments().first())) Theme::shared().setSystemDark(darkFrom(*scheme));
    }
    bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                SLOT(settingChanged(QString, QString, QDBusVariant)));
}

void DesktopScheme::settingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
    if (group != kGroup || key != kKey) return;
    if (auto scheme = unwrap(value.variant())) Theme::shared().setSystemDark(darkFrom(*scheme));
}

}  // namespace tarvel::app::views
