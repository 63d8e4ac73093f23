#include "Tarveldrive/Views/Connect/SftpConnectDialog.h"

#include "Tarveldrive/Views/Connect/FileChooser.h"
#include "Tarveldrive/Views/Controls/ErrorText.h"
#include "Tarveldrive/Views/Controls/PrimaryButton.h"
#include "Tarveldrive/Views/Theme/Fonts.h"
#include "Tarveldrive/Views/Theme/Theme.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace tarvel::app::views {

namespace {

// A field under its title: the placeholder is gone once the field holds text (a
// prefilled port or user name), the title stays. Shown and hidden as one.
QLineEdit* field(const QString& title, const QString& placeholder, QLayout* into, bool secret = false) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    QLabel* label = themedLabel(title, 11.5, colours::muted);
    auto* f = new QLineEdit;
    f->setPlaceholderText(placeholder);
    f->setAccessibleName(title);
    if (secret) f->setEchoMode(QLineEdit::Password);
    label->setBuddy(f);
    column->addWidget(label);
    column->addWidget(f);
    into->addWidget(box);
    return f;
}

void showField(QLineEdit* f, bool visible) { f->parentWidget()->setVisible(visible); }

void bind(QLineEdit* f, QObject* context, std::function<void(std::string)> set) {
    QObject::connect(f, &QLineEdit::textEdited, context, [set](const QString& t) { set(t.toStdString()); });
}

void showText(QLineEdit* f, const std::string& value) {
    if (f->text().toStdString() != value) f->setText(QString::fromStdString(value));
}

}  // namespace

SftpConnectDialog::SftpConnectDialog(std::shared_ptr<SftpConnectModel> model, std::function<void()> cancel,
                                     FileChooser& files, QWidget* parent)
    : ConnectDialog(parent, 480), model_(std::move(model)) {
    auto* col = column();
    col->setSpacing(12);
    col->addWidget(headerRow("server.rack", QString::fromStdString(model_->title()),
                             "any server you can reach with ssh. files go straight between this computer and it.",
                             24));

    form_ = new QWidget;
    auto* f = new QVBoxLayout(form_);
    f->setContentsMargins(0, 0, 0, 0);
    f->setSpacing(10);
    name_ = field("name", "", f);
    // Editing keeps the server, port, user and folder: they are shown, not asked.
    edit_ = new QWidget;
    auto* e = new QVBoxLayout(edit_);
    e->setContentsMargins(0, 0, 0, 0);
    e->setSpacing(4);
    login_ = themedLabel(QString::fromStdString(model_->email().value_or("")), 12.5, colours::bodyText, nullptr, false);
    QFont loginFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    loginFont.setPixelSize(13);
    login_->setFont(loginFont);
    login_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    e->addWidget(login_);
    savedFolder_ = themedLabel("", 12, colours::muted, nullptr, false);
    e->addWidget(savedFolder_);
    addLike_ = new QPushButton("different user or server? add it as a new server");
    addLike_->setFlat(true);
    addLike_->setFont(textFont(12));
    addLike_->setCursor(Qt::PointingHandCursor);
    addLike_->setStyleSheet("QPushButton { text-align: left; padding: 0; border: none; }");
    QObject::connect(addLike_, &QPushButton::clicked, this, [this] { model_->addLike(); });
    e->addWidget(addLike_, 0, Qt::AlignLeft);
    f->addWidget(edit_);
    auto* server = new QHBoxLayout;
    host_ = field("server", "server, like nas.local", server);
    port_ = field("port", "port", server);
    port_->parentWidget()->setFixedWidth(64);
    // Only digits: a letter would be taken and then quietly disable "continue".
    port_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,5}"), port_));
    f->addLayout(server);
    user_ = field("user name", "user name", f);
    auto* modes = new QHBoxLayout;
    modes->setSpacing(0);
    keyMode_ = new QPushButton("ssh key");
    passwordMode_ = new QPushButton("password");
    for (QPushButton* b : {keyMode_, passwordMode_}) {
        b->setCheckable(true);
        modes->addWidget(b);
    }
    modes->addStretch();
    f->addLayout(modes);
    keyRow_ = new QWidget;
    auto* keyRow = new QHBoxLayout(keyRow_);
    keyRow->setContentsMargins(0, 0, 0, 0);
    keyName_ = themedLabel("", 13, colours::bodyText, nullptr, false);
    keyRow->addWidget(keyName_, 1);
    auto* chooseButton = new QPushButton("choose key\u2026");
    keyRow->addWidget(chooseButton);
    f->addWidget(keyRow_);
    passphrase_ = field("key passphrase", "key passphrase (if it has one)", f, true);
    password_ = field("password", "password", f, true);
    folder_ = field("folder", "", f);
    f->addWidget(themedLabel("your login stays in this computer's keyring. tarvel drive's servers never see it.", 11.5,
                             colours::muted));
    col->addWidget(form_);

    prompt_ = new QWidget;
    auto* p = new QVBoxLayout(prompt_);
    p->setContentsMargins(0, 0, 0, 0);
    p->setSpacing(8);
    heading_ = themedLabel("", 13, colours::bodyText);
    heading_->setTextFormat(Qt::MarkdownText);
    p->addWidget(heading_);
    keyLine_ = themedLabel("", 12, colours::bodyText);
    previousKeyLine_ = themedLabel("", 12, colours::bodyText);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    // Both keys alike, in body text on a wash of their own: the user compares them
    // character by character, and thin grey monospace on the sheet was hard to read.
    for (QLabel* line : {keyLine_, previousKeyLine_}) {
        line->setFont(mono);
        line->setTextInteractionFlags(Qt::TextSelectableByMouse);
        line->setMargin(8);
        line->setAutoFillBackground(true);
        setThemedColour(line, QPalette::Window, colours::wash);
        setThemedColour(line, QPalette::WindowText, colours::bodyText);
        p->addWidget(line);
    }
    checkText_ = themedLabel("", 12, colours::bodyText);
    checkText_->setTextFormat(Qt::MarkdownText);
    checkText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    p->addWidget(checkText_);
    p->addWidget(themedLabel("from then on, tarvel drive refuses any other key for this server.", 11.5, colours::muted));
    col->addWidget(prompt_);

    error_ = new ErrorText("");
    // The line keeps its place while empty: the sheet must not jump under the
    // pointer when a message comes or goes.
    QSizePolicy keepPlace = error_->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    error_->setSizePolicy(keepPlace);
    col->addWidget(error_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    cancel_ = new QPushButton("cancel");
    auto* cancelButton = cancel_;
    back_ = new QPushButton("back");
    buttons->addWidget(cancelButton);
    buttons->addWidget(back_);
    main_ = new PrimaryButton("continue", false, false, true, [this] {
        if (model_->trust()) model_->trustAndConnect();
        else if (model_->renameOnly()) model_->save();
        else if (model_->canContinue() && !model_->busy()) model_->connect();
    });
    buttons->addWidget(main_);
    col->addLayout(buttons);

    bind(name_, this, [this](std::string v) { model_->setName(std::move(v)); });
    bind(host_, this, [this](std::string v) { model_->setHost(std::move(v)); });
    bind(port_, this, [this](std::string v) { model_->setPort(std::move(v)); });
    bind(user_, this, [this](std::string v) { model_->setUser(std::move(v)); });
    bind(password_, this, [this](std::string v) { model_->setPassword(std::move(v)); });
    bind(passphrase_, this, [this](std::string v) { model_->setPassphrase(std::move(v)); });
    bind(folder_, this, [this](std::string v) { model_->setFolder(std::move(v)); });
    QObject::connect(keyMode_, &QPushButton::clicked, this, [this] { model_->setUseKey(true); });
    QObject::connect(passwordMode_, &QPushButton::clicked, this, [this] { model_->setUseKey(false); });
    QObject::connect(chooseButton, &QPushButton::clicked, this, [this, &files] {
        if (auto file = files.privateKey(this)) model_->chooseKeyFile(*file);
    });
    QObject::connect(back_, &QPushButton::clicked, this, [this] { model_->back(); });
    QObject::connect(cancelButton, &QPushButton::clicked, this, [cancel] {
        if (cancel) cancel();
    });
    QObject::connect(this, &QDialog::finished, this, [this] { model_->disappear(); });
    // The model may outlive the sheet (work it started still finishing): a sheet
    // that is gone is not called.
    model_->changed = [sheet = QPointer<SftpConnectDialog>(this)] {
        if (sheet) sheet->refresh();
    };
    model_->appear();
    refresh();
}

void SftpConnectDialog::refresh() {
    const bool trusting = model_->trust().has_value();
    const bool editing = model_->editing();
    form_->setVisible(!trusting);
    prompt_->setVisible(trusting);
    form_->setEnabled(!model_->busy());
    showText(name_, model_->name());
    name_->setPlaceholderText(QString::fromStdString(model_->namePlaceholder()));
    showText(host_, model_->host());
    showText(port_, model_->port());
    showText(user_, model_->user());
    showText(folder_, model_->folder());
    for (QLineEdit* w : {host_, port_, user_}) showField(w, !editing);
    edit_->setVisible(editing);
    savedFolder_->setText(QString::fromStdString(model_->folder()));
    savedFolder_->setVisible(model_->loaded() == true);
    addLike_->setEnabled(model_->canAddLike());
    keyMode_->setChecked(model_->useKey());
    passwordMode_->setChecked(!model_->useKey());
    keyRow_->setVisible(model_->useKey());
    showField(passphrase_, model_->useKey());
    showField(password_, !model_->useKey());
    keyName_->setText(model_->key() ? QString::fromStdString(model_->key()->first) : QString("no key chosen"));
    showField(folder_, !editing || model_->loaded() == false);
    folder_->setPlaceholderText(editing ? "its folder on the server, as before (~ for your home folder)"
                                        : "folder to show (blank: your home folder)");
    if (trusting) {
        heading_->setText(QString::fromStdString(model_->trustHeading()));
        setThemedColour(heading_, QPalette::WindowText, model_->changedKey() ? colours::clay : colours::bodyText);
        keyLine_->setText(QString::fromStdString(model_->trustKeyLine()));
        previousKeyLine_->setText(QString::fromStdString(model_->previousKeyLine()));
        checkText_->setText(QString::fromStdString(model_->trustCheckText()));
    }
    previousKeyLine_->setVisible(trusting && !model_->previousKeyLine().empty());
    checkText_->setVisible(trusting && !model_->trustCheckText().empty());
    // A changed key is trusted only by a deliberate click: Return cancels, keeping the old one.
    const bool guarded = trusting && model_->changedKey();
    main_->setDefault(!guarded);
    cancel_->setDefault(guarded);
    error_->setText(QString::fromStdString(model_->error().value_or("")));
    error_->setVisible(model_->error().has_value());
    back_->setVisible(trusting);
    back_->setEnabled(!model_->busy());
    main_->setText(trusting ? (model_->changedKey() ? "trust the new key" : "trust and connect")
                   : model_->renameOnly() ? "save"
                                          : "continue");
    main_->setBusy(model_->busy() && !model_->renameOnly());
    main_->setEnabled(trusting ? !model_->busy() : model_->renameOnly() || (model_->canContinue() && !model_->busy()));
    adjustSize();
}

}  // namespace tarvel::app::views
