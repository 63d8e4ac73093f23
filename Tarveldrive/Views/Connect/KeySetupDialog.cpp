#include "Tarveldrive/Views/Connect/KeySetupDialog.h"

#include "Tarveldrive/Views/Controls/ErrorText.h"
#include "Tarveldrive/Views/Controls/PrimaryButton.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace tarvel::app::views {

KeySetupDialog::KeySetupDialog(std::shared_ptr<KeySetup> keys, std::function<void()> next, SecretClipboard& clipboard,
                               std::filesystem::path mountPoint, FileChooser& files,
                               QWidget* parent)
    : ConnectDialog(parent, 520),
      keys_(std::move(keys)),
      next_(std::move(next)),
      clipboard_(clipboard),
      mountPoint_(std::move(mountPoint)),
      files_(files) {
    form_ = new QWidget;
    auto* col = new QVBoxLayout(form_);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(14);
    col->addWidget(headerRow("lock.shield.fill", "encryption",
                             "your cloud stores only scrambled bytes. names and contents stay private.", 26));
    pass1_ = new QLineEdit;
    pass1_->setEchoMode(QLineEdit::Password);
    pass1_->setPlaceholderText("passphrase (8+ characters)");
    pass2_ = new QLineEdit;
    pass2_->setEchoMode(QLineEdit::Password);
    pass2_->setPlaceholderText("passphrase again");
    // A screen reader has only the placeholders to name the fields by.
    pass1_->setAccessibleName(pass1_->placeholderText());
    pass2_->setAccessibleName(pass2_->placeholderText());
    col->addWidget(pass1_);
    col->addWidget(pass2_);
    hint_ = themedLabel("", 12, colours::muted);
    hint_->setObjectName("passphrase-hint");
    col->addWidget(hint_);
    col->addWidget(themedLabel("you'll use this passphrase on other computers and the web. we can't reset it: if you "
                               "lose it and the recovery key, your files are gone for good.",
                               12, colours::muted));
    formError_ = new ErrorText("");
    col->addWidget(formError_);
    formRow_ = new QHBoxLayout;
    formRow_->setSpacing(10);
    formRow_->addStretch();
    create_ = new PrimaryButton("create my key", false, false, true, [this] {
        if (keys_->canCreate() && !keys_->busy()) keys_->makeKeys();
    });
    formRow_->addWidget(create_);
    col->addLayout(formRow_);
    column()->addWidget(form_);
    setButtonRow(formRow_);

    QObject::connect(pass1_, &QLineEdit::textEdited, this, [this](const QString& t) {
        keys_->pass1 = t.toStdString();
        refresh();
    });
    QObject::connect(pass2_, &QLineEdit::textEdited, this, [this](const QString& t) {
        keys_->pass2 = t.toStdString();
        refresh();
    });
    // The model may outlive the sheet (work it started still finishing): a sheet
    // that is gone is not called.
    keys_->changed = [sheet = QPointer<KeySetupDialog>(this)] {
        if (sheet) sheet->refresh();
    };
    refresh();
}

void KeySetupDialog::showPhrase() {
    phrase_ = new RecoveryPhraseView(keys_->recoveryPhrase(), [this](bool on) {
        keys_->saved = on;
        refresh();
    }, clipboard_, mountPoint_, files_);
    phraseError_ = new ErrorText("");
    continue_ = new PrimaryButton("continue", false, false, true, [this] { keys_->commitKeys(next_); });
    phrase_->actions()->addWidget(phraseError_, 0, Qt::AlignRight);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addStretch();
    row->addWidget(continue_);
    phrase_->actions()->addLayout(row);
    // In the form's place; an offered cancel moves beside "continue".
    column()->insertWidget(column()->indexOf(form_) + 1, phrase_);
    setButtonRow(row);
}

void KeySetupDialog::refresh() {
    const bool pending = keys_->pending().has_value();
    if (pending && !phrase_) showPhrase();
    if (!pending && phrase_) {
        // The keys were dropped (committed, or the cloud already had a key). The cancel
        // goes back to the form before its row goes.
        setButtonRow(formRow_);
        phrase_->deleteLater();
        phrase_ = nullptr;
        continue_ = nullptr;
        phraseError_ = nullptr;
    }
    form_->setVisible(!pending);
    const std::optional<std::string> hint = keys_->hint();
    hint_->setText(QString::fromStdString(hint.value_or("")));
    hint_->setVisible(!pending && hint.has_value());
    const QString error = QString::fromStdString(keys_->error().value_or(""));
    formError_->setText(error);
    formError_->setVisible(!pending && keys_->error());
    if (pass1_->text().toStdString() != keys_->pass1) pass1_->setText(QString::fromStdString(keys_->pass1));
    if (pass2_->text().toStdString() != keys_->pass2) pass2_->setText(QString::fromStdString(keys_->pass2));
    create_->setBusy(keys_->busy());
    create_->setEnabled(keys_->canCreate() && !keys_->busy());
    if (phrase_) {
        phrase_->setSaved(keys_->saved);
        phraseError_->setText(error);
        phraseError_->setVisible(keys_->error().has_value());
        continue_->setBusy(keys_->busy());
        continue_->setEnabled(keys_->saved && !keys_->busy());
    }
    adjustSize();
}

}  // namespace tarvel::app::views
