#include "Tarveldrive/Views/Connect/NewPhraseDialog.h"

#include "Tarveldrive/Views/Controls/PrimaryButton.h"

#include <QVBoxLayout>

namespace tarvel::app::views {

NewPhraseDialog::NewPhraseDialog(std::string phrase, std::function<void(bool)> savedChanged,
                                 std::function<void()> done, std::function<void()> dismissed,
                                 SecretClipboard& clipboard, std::filesystem::path mountPoint,
                                 FileChooser& files, QWidget* parent)
    : ConnectDialog(parent, 520) {
    column()->setContentsMargins(24, 0, 24, 0);
    phrase_ = new RecoveryPhraseView(
        std::move(phrase),
        [this, savedChanged](bool on) {
            if (done_) done_->setEnabled(on);
            if (savedChanged) savedChanged(on);
        },
        clipboard, std::move(mountPoint), files);
    done_ = new PrimaryButton("done", false, false, true, [this, done] {
        if (done) done();
        accept();
    });
    done_->setEnabled(false);
    phrase_->actions()->addWidget(done_, 0, Qt::AlignRight);
    column()->addWidget(phrase_);
    QObject::connect(this, &QDialog::rejected, this, [dismissed] {
        if (dismissed) dismissed();
    });
}

}  // namespace tarvel::app::views
