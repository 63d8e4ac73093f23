// The desktop's light or dark preference, read from the appearance portal
// ("org.freedesktop.appearance" "color-scheme": 1 dark, 2 light, 0 none) and followed
// while it changes; it is handed to the theme, which uses it while the setting is
// "system". No portal, or no preference: the theme falls back to the toolkit's
// palette. Main thread only; the session bus must be reachable for it to say anything.
#pragma once

#include <QObject>

#include <optional>

class QDBusVariant;

namespace tarvel::app::views {

class DesktopScheme : public QObject {
    Q_OBJECT
public:
    explicit DesktopScheme(QObject* parent = nullptr);
    // Reads the preference now (a short blocking call) and starts following it.
    void start();

    // The portal's number as a preference: 1 dark, 2 light, anything else none.
    static std::optional<bool> darkFrom(uint32_t scheme);

private Q_SLOTS:
    void settingChanged(const QString& group, const QString& key, const QDBusVariant& value);
};

}  // namespace tarvel::app::views
