// The unlock screen: passphrase or recovery words, the note, the message and the
// "unlock" button, over an UnlockModel. It only shows the model and forwards input.
// Main thread only.
#pragma once

#include "Tarveldrive/Model/Connect/UnlockModel.h"
#include "Tarveldrive/Views/Connect/ConnectWidgets.h"

#include <functional>
#include <memory>

class QButtonGroup;
class QLineEdit;
class QPlainTextEdit;

namespace tarvel::app::views {

class ErrorText;
class PrimaryButton;

class UnlockDialog : public ConnectDialog {
public:
    // `next` runs after a full success (the presenter closes the dialog then).
    UnlockDialog(std::shared_ptr<UnlockModel> model, std::function<void()> next, QWidget* parent = nullptr);
    void refresh();

    QLineEdit* passphraseField() const { return passphrase_; }
    QPlainTextEdit* wordsField() const { return words_; }
    PrimaryButton* unlockButton() const { return button_; }

private:
    std::shared_ptr<UnlockModel> model_;
    QButtonGroup* modes_;
    QLineEdit* passphrase_;
    QPlainTextEdit* words_;
    ErrorText* error_;
    PrimaryButton* button_;
    bool refreshing_ = false;
};

}  // namespace tarvel::app::views
