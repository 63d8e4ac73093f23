#include "Tarveldrive/Views/Connect/RecoveryPhraseView.h"

#include "Tarveldrive/Model/Connect/RecoveryKey.h"
#include "Tarveldrive/Views/Connect/ConnectWidgets.h"
#include "Tarveldrive/Views/Connect/FileChooser.h"
#include "Tarveldrive/Views/Connect/RecoveryPdf.h"
#include "Tarveldrive/Views/Connect/SecretClipboard.h"
#include "Tarveldrive/Views/Controls/ErrorText.h"
#include "Tarveldrive/Views/Controls/PillButton.h"
#include "Tarveldrive/Views/Theme/Fonts.h"
#include "Tarveldrive/Views/Theme/Theme.h"

#include <QCheckBox>
#include <QDate>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tarvel::app::views {

RecoveryPhraseView::RecoveryPhraseView(std::string phrase, std::function<void(bool)> savedChanged,
                                       SecretClipboard& clipboard, std::filesystem::path mountPoint,
                                       FileChooser& files, QWidget* parent)
    : QWidget(parent),
      phrase_(std::move(phrase)),
      clipboard_(clipboard),
      mountPoint_(std::move(mountPoint)),
      files_(files) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 16, 0, 16);
    col->setSpacing(12);
    QLabel* title = themedLabel("your recovery key", 20, colours::bodyText);
    col->addWidget(title);
    col->addWidget(themedLabel("if you forget your passphrase, these 24 words are the only way back in. write them "
                               "down or save the pdf somewhere safe, not in tarvel drive.",
                               12.5, colours::muted));

    auto* grid = new QWidget;
    grid->setAutoFillBackground(true);
    QPalette palette = grid->palette();
    palette.setColor(QPalette::Window, themed(colours::wash));
    grid->setPalette(palette);
    auto* cells = new QGridLayout(grid);
    cells->setContentsMargins(12, 12, 12, 12);
    cells->setVerticalSpacing(6);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    const auto words = RecoveryKey::words(phrase_);
    for (size_t i = 0; i < words.size(); ++i) {
        auto* cell = new QHBoxLayout;
        cell->setSpacing(4);
        QLabel* number = themedLabel(QString::number(i + 1), 12, colours::muted, nullptr, false);
        number->setFixedWidth(18);
        number->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        QLabel* word = themedLabel(QString::fromStdString(words[i]), 12, colours::bodyText, nullptr, false);
        word->setFont(mono);
        cell->addWidget(number);
        cell->addWidget(word, 1);
        cells->addLayout(cell, static_cast<int>(i / 4), static_cast<int>(i % 4));
    }
    col->addWidget(grid);

    auto* buttons = new QHBoxLayout;
    auto* copyButton = new PillButton("copy");
    auto* saveButton = new PillButton("save as pdf\u2026");
    QObject::connect(copyButton, &QAbstractButton::clicked, this, [this] { copy(); });
    QObject::connect(saveButton, &QAbstractButton::clicked, this, [this] { saveAsPdf(); });
    buttons->addWidget(copyButton);
    buttons->addWidget(saveButton);
    buttons->addStretch();
    col->addLayout(buttons);
    message_ = new ErrorText("");
    message_->setVisible(false);
    col->addWidget(message_);

    saved_ = new QCheckBox("i saved my recovery key");
    QObject::connect(saved_, &QCheckBox::toggled, this, [savedChanged](bool on) { savedChanged(on); });
    col->addWidget(saved_);

    auto* row = new QHBoxLayout;
    row->addStretch();
    actions_ = new QVBoxLayout;
    actions_->setSpacing(8);
    row->addLayout(actions_);
    col->addLayout(row);
}

void RecoveryPhraseView::setSaved(bool saved) {
    if (saved_->isChecked() != saved) saved_->setChecked(saved);
}

void RecoveryPhraseView::copy() { clipboard_.copy(QString::fromStdString(phrase_)); }

void RecoveryPhraseView::saveAsPdf() {
    const std::optional<std::filesystem::path> file = files_.recoveryPdf(this);
    if (!file) return;
    std::optional<std::string> problem;
    // A key kept in the drive is lost with the drive, and leaves this computer.
    if (RecoveryKey::insideDrive(*file, mountPoint_)) problem = RecoveryKey::insideDriveWarning();
    else problem = writeRecoveryPdf(*file, phrase_, QDate::currentDate());
    message_->setText(QString::fromStdString(problem.value_or("")));
    message_->setVisible(problem.has_value());
}

QString RecoveryPhraseView::message() const { return message_->isVisible() ? message_->text() : QString(); }

}  // namespace tarvel::app::views
