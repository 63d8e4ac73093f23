// The sheet that shows recovery words made from the settings: the key set-up's
// recovery-phrase view with "done" below it, enabled once the words are marked saved.
// The sheet tells its owner of the "saved" toggle; "done" tells it and closes the
// sheet; any other close tells it the sheet was dismissed. An owner that is gone
// hears nothing. Main thread only.
#pragma once

#include "Tarveldrive/Model/Settings/EncryptionCard.h"
#include "Tarveldrive/Views/Connect/ConnectWidgets.h"
#include "Tarveldrive/Views/Connect/RecoveryPhraseView.h"

#include <memory>
#include <string>

namespace tarvel::app::views {

class PrimaryButton;

class NewPhraseDialog : public ConnectDialog {
public:
    NewPhraseDialog(std::string phrase, std::weak_ptr<NewPhraseOwner> owner, SecretClipboard& clipboard,
                    std::filesystem::path mountPoint, FileChooser& files, QWidget* parent = nullptr);

    RecoveryPhraseView* phraseView() const { return phrase_; }
    PrimaryButton* doneButton() const { return done_; }

private:
    RecoveryPhraseView* phrase_ = nullptr;
    PrimaryButton* done_ = nullptr;
};

}  // namespace tarvel::app::views
