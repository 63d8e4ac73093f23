#include "Tarveldrive/Views/Connect/SecretClipboard.h"

#include "Tarveldrive/Model/Connect/RecoveryKey.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QMimeData>
#include <QTimer>

namespace tarvel::app::views {

struct SecretClipboard::State {
    QClipboard* clipboard = nullptr;
    QString copied;         // what we put there; empty when nothing waits
    bool replaced = false;  // something changed the clipboard since
    uint64_t generation = 0;
    QMetaObject::Connection quitting;
    QMetaObject::Connection changes;

    // Ours and unchanged: nothing was copied since (by us or another program, which
    // takes the clipboard over) and it still holds the copied text.
    bool stillOurs() const {
        if (copied.isEmpty() || replaced) return false;
        const QMimeData* data = clipboard->mimeData(QClipboard::Clipboard);
        return data && data->text() == copied;
    }
    void clear() {
        if (stillOurs()) clipboard->clear(QClipboard::Clipboard);
        copied.clear();
    }
};

SecretClipboard::SecretClipboard(QClipboard* clipboard, After after) : state_(std::make_shared<State>()) {
    state_->clipboard = clipboard;
    after_ = std::move(after);
    if (!after_) {
        after_ = [](std::function<void()> action) {
            QTimer::singleShot(RecoveryKey::kClipboardSeconds * 1000, std::move(action));
        };
    }
    std::weak_ptr<State> weak = state_;
    state_->changes = QObject::connect(clipboard, &QClipboard::dataChanged, [weak] {
        if (auto s = weak.lock()) s->replaced = true;
    });
    if (QCoreApplication* app = QCoreApplication::instance())
        state_->quitting = QObject::connect(app, &QCoreApplication::aboutToQuit, [weak] {
            if (auto s = weak.lock()) s->clear();
        });
}

SecretClipboard::~SecretClipboard() {
    QObject::disconnect(state_->quitting);
    QObject::disconnect(state_->changes);
}

QMimeData* SecretClipboard::secretData(const QString& secret) {
    auto* data = new QMimeData;
    data->setText(secret);
    data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
    return data;
}

void SecretClipboard::copy(const QString& secret) {
    state_->clipboard->setMimeData(secretData(secret), QClipboard::Clipboard);
    state_->copied = secret;
    state_->replaced = false;
    const uint64_t generation = ++state_->generation;
    std::weak_ptr<State> weak = state_;
    after_([weak, generation] {
        auto s = weak.lock();
        // A later copy has its own clear.
        if (!s || s->generation != generation) return;
        s->clear();
    });
}

void SecretClipboard::clearNow() { state_->clear(); }

bool SecretClipboard::pending() const { return !state_->copied.isEmpty(); }

}  // namespace tarvel::app::views
