#include "Tarveldrive/Views/Connect/UnlockDialog.h"

#include "Tarveldrive/Views/Controls/ErrorText.h"
#include "Tarveldrive/Views/Controls/PrimaryButton.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

namespace tarvel::app::views {

UnlockDialog::UnlockDialog(std::shared_ptr<UnlockModel> model, std::function<void()> next, QWidget* parent)
    : ConnectDialog(parent, 460), model_(std::move(model)) {
    auto* col = column();
    col->addWidget(headerRow("lock.fill", "unlock your files",
                             "this drive is encrypted. enter the passphrase you chose on your other computer.", 26));

    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    modes_ = new QButtonGroup(this);
    int id = 0;
    for (const char* title : {"passphrase", "recovery key"}) {
        auto* b = new QPushButton(title);
        b->setCheckable(true);
        modes_->addButton(b, id++);
        segments->addWidget(b);
    }
    segments->addStretch();
    col->addLayout(segments);

    passphrase_ = new QLineEdit;
    passphrase_->setEchoMode(QLineEdit::Password);
    passphrase_->setPlaceholderText("passphrase");
    col->addWidget(passphrase_);
    words_ = new QPlainTextEdit;
    words_->setPlaceholderText("the 24 words, separated by spaces");
    words_->setFixedHeight(4 * words_->fontMetrics().lineSpacing() + 12);
    col->addWidget(words_);

    col->addWidget(themedLabel(
        "lost both? then the files can't be opened by anyone, us included. that's the point of encryption.", 11.5,
        colours::muted));
    error_ = new ErrorText("");
    col->addWidget(error_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch();
    button_ = new PrimaryButton("unlock", false, false, true, [this, next] { model_->unlock(next); });
    buttons->addWidget(button_);
    col->addLayout(buttons);
    setButtonRow(buttons);

    QObject::connect(modes_, &QButtonGroup::idClicked, this, [this](int mode) { model_->setUseRecovery(mode == 1); });
    QObject::connect(passphrase_, &QLineEdit::textEdited, this,
                     [this](const QString& t) { model_->setText(t.toStdString()); });
    QObject::connect(words_, &QPlainTextEdit::textChanged, this, [this] {
        if (!refreshing_) model_->setText(words_->toPlainText().toStdString());
    });
    // The model may outlive the sheet (work it started still finishing): a sheet
    // that is gone is not called.
    model_->changed = [sheet = QPointer<UnlockDialog>(this)] {
        if (sheet) sheet->refresh();
    };
    refresh();
}

void UnlockDialog::refresh() {
    refreshing_ = true;
    const bool recovery = model_->useRecovery();
    modes_->button(recovery ? 1 : 0)->setChecked(true);
    passphrase_->setVisible(!recovery);
    words_->setVisible(recovery);
    const QString text = QString::fromStdString(model_->text());
    if (!recovery && passphrase_->text() != text) passphrase_->setText(text);
    if (recovery && words_->toPlainText() != text) words_->setPlainText(text);
    error_->setText(QString::fromStdString(model_->error().value_or("")));
    error_->setVisible(model_->error().has_value());
    // An error line needs room the open sheet may not have: grow rather than squeeze the header.
    if (isVisible() && height() < sizeHint().height()) resize(width(), sizeHint().height());
    button_->setBusy(model_->busy());
    button_->setEnabled(model_->canUnlock());
    passphrase_->setEnabled(!model_->busy());
    words_->setEnabled(!model_->busy());
    refreshing_ = false;
}

}  // namespace tarvel::app::views
