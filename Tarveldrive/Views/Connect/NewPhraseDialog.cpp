#include "Tarveldrive/Views/Connect/NewPhraseDialog.h"

#include "Tarveldrive/Views/Controls/PrimaryButton.h"

#include <QVBoxLayout>

namespace tarvel::app::views {

NewPhraseDialog::NewPhraseDialog(std::string phrase, std::weak_ptr<NewPhraseOwner> owner, SecretClipboard& clipboard,
                                 std::filesystem::path mountPoint, FileChooser& files, QWidget* parent)
    : ConnectDialog(parent, 520) {
    column()->setContentsMargins(24, 0, 24, 0);
    phrase_ = new RecoveryPhraseView(
        std::move(phrase),
        [this, owner](bool on) {
            if (done_) done_->setEnabled(on);
            if (auto o = owner.lock()) o->savedChanged(on);
        },
        clipboard, std::move(mountPoint), files);
    done_ = new PrimaryButton("done", false, false, true, [this, owner] {
        if (auto o = owner.lock()) o->phraseDone();
        accept();
    });
    done_->setEnabled(false);
    phrase_->actions()->addWidget(done_, 0, Qt::AlignRight);
    column()->addWidget(phrase_);
    QObject::connect(this, &QDialog::rejected, this, [owner] {
        if (auto o = owner.lock()) o->phraseDismissed();
    });
}

}  // namespace tarvel::app::views
