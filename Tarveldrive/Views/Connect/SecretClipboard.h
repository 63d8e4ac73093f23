// Copies a secret (the recovery phrase) to the clipboard with care: the data carries
// the "x-kde-passwordManagerHint: secret" marker, so clipboard managers and history
// tools skip it; after 60 s it is cleared, but only while this process still owns the
// clipboard and nothing replaced it; and a clear still pending when the application
// quits happens at once (Qt would otherwise hand the text on to the clipboard manager).
//
// Main thread only. The delay is injected so tests run it by hand.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QClipboard;
class QMimeData;

namespace tarvel::app::views {

class SecretClipboard {
public:
    // Runs an action after the clipboard delay; the default is a 60-second timer.
    using After = std::function<void(std::function<void()>)>;
    explicit SecretClipboard(QClipboard* clipboard, After after = {});
    ~SecretClipboard();
    SecretClipboard(const SecretClipboard&) = delete;
    SecretClipboard& operator=(const SecretClipboard&) = delete;

    void copy(const QString& secret);
    // Clears a secret still on the clipboard (at quit).
    void clearNow();
    bool pending() const;

    static QMimeData* secretData(const QString& secret);

private:
    struct State;
    std::shared_ptr<State> state_;
    After after_;
};

}  // namespace tarvel::app::views
