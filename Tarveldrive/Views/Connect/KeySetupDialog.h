// The key set-up screen over a KeySetup model: the passphrase form, then the recovery
// phrase with "continue". It only shows the model and forwards input.
// Main thread only.
#pragma once

#include "Tarveldrive/Model/Connect/KeySetup.h"
#include "Tarveldrive/Views/Connect/ConnectWidgets.h"
#include "Tarveldrive/Views/Connect/RecoveryPhraseView.h"

#include <functional>
#include <memory>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QStackedLayout;

namespace tarvel::app::views {

class ErrorText;
class PrimaryButton;

class KeySetupDialog : public ConnectDialog {
public:
    KeySetupDialog(std::shared_ptr<KeySetup> keys, std::function<void()> next, SecretClipboard& clipboard,
                   std::filesystem::path mountPoint, FileChooser& files, QWidget* parent = nullptr);
    void refresh();

    QLineEdit* firstField() const { return pass1_; }
    QLineEdit* secondField() const { return pass2_; }
    QLabel* hintLine() const { return hint_; }
    PrimaryButton* createButton() const { return create_; }
    PrimaryButton* continueButton() const { return continue_; }
    RecoveryPhraseView* phraseView() const { return phrase_; }

private:
    void showPhrase();

    std::shared_ptr<KeySetup> keys_;
    std::function<void()> next_;
    SecretClipboard& clipboard_;
    std::filesystem::path mountPoint_;
    FileChooser& files_;
    QWidget* form_;
    QLineEdit* pass1_;
    QLineEdit* pass2_;
    QLabel* hint_;
    ErrorText* formError_;
    PrimaryButton* create_;
    QHBoxLayout* formRow_;
    RecoveryPhraseView* phrase_ = nullptr;
    ErrorText* phraseError_ = nullptr;
    PrimaryButton* continue_ = nullptr;
};

}  // namespace tarvel::app::views
