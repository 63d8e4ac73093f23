// The sheet that shows recovery words made from the settings: the key set-up's
// recovery-phrase view with "done" below it, enabled once the words are marked saved.
// "done" runs its action and closes the sheet; any other close runs `dismissed`.
// Main thread only.
#pragma once

#include "Tarveldrive/Views/Connect/ConnectWidgets.h"
#include "Tarveldrive/Views/Connect/RecoveryPhraseView.h"

#include <functional>
#include <string>

namespace tarvel::app::views {

class PrimaryButton;

class NewPhraseDialog : public ConnectDialog {
public:
    NewPhraseDialog(std::string phrase, std::function<void(bool)> savedChanged, std::function<void()> done,
                    std::function<void()> dismissed, SecretClipboard& clipboard, std::filesystem::path mountPoint,
                    FileChooser& files, QWidget* parent = nullptr);

    RecoveryPhraseView* phraseView() const { return phrase_; }
    PrimaryButton* doneButton() const { return done_; }

private:
    RecoveryPhraseView* phrase_ = nullptr;
    PrimaryButton* done_ = nullptr;
};

}  // namespace tarvel::app::views
