/*
 * Carries out desktop requests through Qt and the session bus. Opening anything ends in openUrl,
 * which starts the opener as a separate process: openPath gets there with a file URL, and reveal
 * falls back on openPath when the bus or the file manager fails it. A true result means the
 * request was handed on, not that anything has appeared on screen.
 */
#include "Tarveldrive/Desktop/Qt/QtDesktop.h"

#include "Tarveldrive/Model/Runtime/AppLog.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QUrl>

namespace tarvel::app {

namespace {

QString fileUrl(const std::filesystem::path& path) {
    std::filesystem::path absolute = path.is_absolute() ? path : std::filesystem::absolute(path);
    return QUrl::fromLocalFile(QString::fromStdString(absolute.lexically_normal().string())).toString(QUrl::FullyEncoded);
}

}  // namespace

QtDesktop::QtDesktop(SoundPlayer& sounds, QString opener) : sounds_(sounds), opener_(std::move(opener)) {}

bool QtDesktop::openUrl(const std::string& url) {
    // An argument starting with "-" would be an option of the opener, not a URL.
    if (url.empty() || url.front() == '-') return false;
    bool started = QProcess::startDetached(opener_, {QString::fromStdString(url)});
    if (!started) appLog().error("could not start the opener for a URL");
    return started;
}

bool QtDesktop::openPath(const std::filesystem::path& path) { return openUrl(fileUrl(path).toStdString()); }

bool QtDesktop::reveal(const std::vector<std::filesystem::path>& paths) {
    if (paths.empty()) return false;
    QStringList uris;
    for (const auto& p : paths) uris << fileUrl(p);
    QDBusMessage call = QDBusMessage::createMethodCall(fileManagerService, fileManagerPath, fileManagerService,
                                                       QStringLiteral("ShowItems"));
    // ShowItems takes the list of URIs and then a startup id; both must be sent for the call to
    // match its signature.
    call << uris << QString();
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Taken before the call and copied into the handler, because `paths` belongs to the caller and
    // may be gone when the reply arrives.
    std::filesystem::path folder = paths.front().parent_path();
    if (!bus.isConnected()) return openPath(folder);
    // Asynchronous: a file manager started on demand may take a while to answer, and
    // the main thread must not wait for it.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [this, folder](QDBusPendingCallWatcher* w) {
        if (w->isError()) openPath(folder);
        // The watcher has no parent to delete it, and it is still emitting its signal here, so
        // deletion waits for the event loop.
        w->deleteLater();
    });
    // Returned before any reply, so a later fallback to the folder isn't reported to the caller.
    return true;
}

void QtDesktop::copyText(const std::string& text) {
    // The clipboard takes ownership of the data in setMimeData, so it must not be deleted here.
    auto* data = new QMimeData;
    data->setText(QString::fromStdString(text));
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}

void QtDesktop::playSound(const std::string& name) {
    sounds_.play(name);
}

}  // namespace tarvel::app
