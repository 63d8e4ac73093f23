// The general pane: the setup checklist while set-up is unfinished, appearance and
// start-up, the clouds, the drive card, the SFTP servers, encryption and privacy.
#include "Tarveldrive/Model/Onboarding/KeyScreens.h"
#include "Tarveldrive/Model/Settings/GeneralPrefs.h"
#include "Tarveldrive/Model/Settings/SetupChecklist.h"
#include "Tarveldrive/Model/Texts/PlatformTexts.h"
#include "Tarveldrive/Views/Controls/ErrorText.h"
#include "Tarveldrive/Views/Controls/PrimaryButton.h"
#include "Tarveldrive/Views/Controls/Segmented.h"
#include "Tarveldrive/Views/Connect/KeySetupDialog.h"
#include "Tarveldrive/Views/Connect/UnlockDialog.h"
#include "Tarveldrive/Views/Settings/CatDemoSheet.h"
#include "Tarveldrive/Views/Settings/LiveSection.h"
#include "Tarveldrive/Views/Settings/SettingsLayout.h"
#include "Tarveldrive/Views/Settings/SettingsPanes.h"
#include "Tarveldrive/Views/Theme/Fonts.h"
#include "Tarveldrive/Views/Theme/Theme.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tarvel::app::views {

namespace {

struct GeneralState {
    std::unique_ptr<GeneralPrefs> prefs;
    std::unique_ptr<DriveSwitch> drive;
    std::shared_ptr<EncryptionCard> card;
    Observed<std::optional<std::string>> encMessage;
    FileCounts counts;
    // The passphrase fields outlive the card's rebuilds.
    QString pass1;
    QString pass2;
    // Goes with the pane: late background results check it first.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    ~GeneralState() { *alive = false; }
};

QWidget* buttonFor(const RowButton& b, std::function<void()> action) {
    if (b.primary) {
        auto* button = new PrimaryButton(qs(b.title), b.busy, true, false, std::move(action));
        button->setEnabled(b.enabled);
        return button;
    }
    return plainButton(b.title, std::move(action), b.enabled);
}

QWidget* themePicker(SettingsContext& context) {
    static const std::vector<std::string> options{"light", "night", "system"};
    const std::string current = context.program.theme();
    const auto at = std::find(options.begin(), options.end(), current);
    return new Segmented(options, at == options.end() ? -1 : int(at - options.begin()), 200, "theme-",
                         [&context](int i) { context.program.setTheme(options[size_t(i)]); });
}

void confirmSignOut(SettingsContext& context, QWidget* window, const CloudFacts& cloud) {
    const SignOutDialog dialog = signOutDialog(cloud, context.clouds.unsynced(cloud.id));
    auto* box = new QMessageBox(QMessageBox::Warning, qs(dialog.title), qs(dialog.message), QMessageBox::NoButton, window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* yes = box->addButton(qs(dialog.button), QMessageBox::DestructiveRole);
    box->addButton("cancel", QMessageBox::RejectRole);
    QObject::connect(box, &QMessageBox::finished, box, [&context, box, yes, id = cloud.id] {
        if (box->clickedButton() == yes) context.connects.signOut(id);
    });
    box->open();
}

void askRename(SettingsContext& context, QWidget* window, const CloudFacts& cloud) {
    auto* dialog = new QInputDialog(window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(qs(renameTitle(cloud.name)));
    dialog->setLabelText(qs(std::string(kRenameMessage) + "\n\nname"));
    dialog->setTextValue(qs(cloud.name));
    dialog->setOkButtonText("save");
    dialog->setCancelButtonText("cancel");
    QObject::connect(dialog, &QInputDialog::textValueSelected, dialog, [&context, id = cloud.id](const QString& text) {
        const std::string name = text.toStdString();
        if (renameAccepted(name)) context.connects.rename(id, name);
    });
    dialog->open();
}

CloudFacts factsOf(const CloudsState& state, const CloudID& id) {
    for (const CloudFacts& c : state.clouds)
        if (c.id == id) return c;
    return {id, "", std::nullopt, false, false};
}

void addCloudCard(SettingsContext& context, QVBoxLayout* out, const CloudsState& state, const CloudCard& model,
                  QWidget* pane) {
    auto* card = new Card;
    for (const CloudRow& r : model.rows) {
        auto* row = new Row(r.title, r.detail.value_or(""), r.first, r.oneLine, r.tail);
        for (const RowButton& b : r.buttons) {
            const CloudID id = r.id;
            std::function<void()> act;
            switch (b.action) {
                case RowButton::Action::connect: act = [&context, id] { context.connects.connect(id); }; break;
                case RowButton::Action::rename:
                    act = [&context, pane, state, id] { askRename(context, pane->window(), factsOf(state, id)); };
                    break;
                case RowButton::Action::signOut:
                    act = [&context, pane, state, id] { confirmSignOut(context, pane->window(), factsOf(state, id)); };
                    break;
                default: break;
            }
            row->addTrailing(buttonFor(b, act));
        }
        card->add(row);
    }
    if (model.add || model.hint) {
        auto* foot = new Row(model.hint.value_or(""), "", !model.addDivider);
        if (model.add) {
            const RowButton add = *model.add;
            std::function<void()> act = add.action == RowButton::Action::addServer
                                            ? std::function<void()>([&context] { context.connects.addServer(); })
                                            : std::function<void()>([&context, p = model.rows.empty() ? CloudProvider::google : model.rows.front().id.provider] {
                                                  context.connects.addAccount(p);
                                              });
            foot->addTrailing(buttonFor(add, act));
        }
        card->add(foot);
    }
    out->addWidget(card);
}

// `message`: the pane's encryption message line, written when declining ends (while
// `alive` still holds).
QWidget* encryptionButtonsView(SettingsContext& context, const EncryptionStatus& status, bool section,
                               Observed<std::optional<std::string>>* message, std::weak_ptr<bool> alive) {
    auto* box = new QWidget;
    auto* line = new QHBoxLayout(box);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);
    const EncryptionButtons buttons = encryptionButtons(status, section);
    for (EncryptionAction a : buttons.actions) {
        switch (a) {
            case EncryptionAction::tryAgain:
                line->addWidget(plainButton("try again", [&context] { start(context.encryption->refresh()); }));
                break;
            case EncryptionAction::unlock:
                line->addWidget(new PrimaryButton("unlock…", false, true, true, [&context] { context.connects.unlock(); }));
                break;
            case EncryptionAction::keepOff:
                line->addWidget(plainButton(buttons.keepOffTitle, [&context, message, alive] {
                    context.connects.keepEncryptionOff([message, alive](std::optional<std::string> text) {
                        if (!alive.expired()) message->set(std::move(text));
                    });
                }));
                break;
            case EncryptionAction::turnOn:
                line->addWidget(new PrimaryButton("turn on…", false, true, true, [&context] { context.connects.turnOnEncryption(); }));
                break;
            case EncryptionAction::stateWord: {
                auto* word = new QLabel(qs(buttons.stateWord));
                word->setFont(textFont(13.5, QFont::Medium));
                line->addWidget(word);
                break;
            }
        }
    }
    return box;
}

// Under the clouds: the sign-in help while a connect runs, else the last failed
// connect's message.
void addSignInLine(SettingsContext& context, QVBoxLayout* out) {
    SignInHelp* help = context.connects.signInHelp();
    if (!help) {
        if (const auto message = context.connects.reconnectMessage()) {
            auto* error = new ErrorText(qs(*message));
            error->setObjectName("reconnect-message");
            error->setContentsMargins(4, 0, 4, 0);
            out->addWidget(error);
        }
        return;
    }
    const SignInHelp::Row r = help->row();
    auto* line = new QWidget;
    line->setObjectName("sign-in-help");
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(4, 0, 4, 0);
    row->setSpacing(10);
    if (r.settingUp) {
        auto* spinner = new QProgressBar;
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(48, 8);
        row->addWidget(spinner);
    }
    auto* text = new QLabel(qs(r.text));
    text->setFont(textFont(12.5));
    row->addWidget(text);
    if (!r.button.empty())
        row->addWidget(plainButton(r.button, [&context] {
            if (SignInHelp* h = context.connects.signInHelp()) h->openInBrowser();
        }));
    row->addWidget(plainButton("cancel", [&context] {
        if (SignInHelp* h = context.connects.signInHelp()) h->cancel();
    }));
    row->addStretch();
    // Hidden until revealed, keeping its room.
    QSizePolicy keep = line->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    line->setSizePolicy(keep);
    line->setVisible(r.visible);
    out->addWidget(line);
    if (!r.error.empty()) {
        out->addWidget(new ErrorText(qs(r.error)));
        auto* address = new QLabel(qs(r.addressToCopy));
        address->setObjectName("sign-in-address");
        address->setTextInteractionFlags(Qt::TextSelectableByMouse);
        address->setWordWrap(true);
        out->addWidget(address);
    }
}

void addChecklist(SettingsContext& context, QVBoxLayout* out, const CloudsState& clouds, GeneralState& state) {
    ChecklistInputs in;
    in.clouds = clouds;
    in.encryption = context.encryption;
    in.encMessage = state.encMessage.get();
    in.driveOn = state.drive->driveOn.get();
    in.driveError = state.drive->driveError.get();
    in.mounting = state.drive->mounting.get();
    const Checklist list = setupChecklist(in);
    auto* card = new Card;
    card->setObjectName("setup-checklist");
    auto* header = new Row("set up tarvel drive", list.countText(), true);
    card->add(header);
    for (const SetupStepSpec& step : list.steps) {
        auto* row = new Row(std::string(step.done ? "✓ " : std::to_string(step.n) + ". ") + step.title, step.detail, false);
        row->setAccessibleName(qs(step.accessibleLabel()));
        if (step.current) {
            // The step's buttons go under its text, which keeps the pane's width.
            for (const ChecklistButton& b : step.buttons) {
                switch (b.action) {
                    case ChecklistButton::Action::connect: {
                        auto* button = new PrimaryButton(qs(b.title), b.busy, true, false, [&context, id = *b.cloud] {
                            context.connects.connect(id);
                        });
                        row->addBelow(button);
                        break;
                    }
                    case ChecklistButton::Action::sftpServer:
                        row->addBelow(new PrimaryButton(qs(b.title), false, true, false, [&context] {
                            context.connects.addServer();
                        }));
                        break;
                    case ChecklistButton::Action::encryption:
                        row->addBelow(encryptionButtonsView(context, *context.encryption, false, &state.encMessage, state.alive));
                        break;
                    case ChecklistButton::Action::turnOn: {
                        auto* button = new PrimaryButton(qs(b.title), b.busy, true, true, [&state] { state.drive->turnDriveOn(); });
                        button->setEnabled(b.enabled);
                        row->addBelow(button);
                        break;
                    }
                }
            }
        } else {
            row->setEnabled(step.done);
        }
        card->add(row);
    }
    out->addWidget(card);
}

QLineEdit* secretField(const char* placeholder, const QString& text, const char* name) {
    auto* field = new QLineEdit(text);
    field->setObjectName(name);
    field->setEchoMode(QLineEdit::Password);
    field->setPlaceholderText(placeholder);
    // A screen reader has only the placeholder to name the field by.
    field->setAccessibleName(placeholder);
    field->setFixedHeight(40);
    field->setFont(textFont(13));
    return field;
}

QWidget* passphraseForm(GeneralState& state) {
    auto* card = new Card;
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(10);
    auto* first = secretField("new passphrase (8+ characters)", state.pass1, "pass1");
    auto* second = secretField("new passphrase again", state.pass2, "pass2");
    auto* hint = new QLabel;
    hint->setFont(textFont(11.5));
    auto* line = new QHBoxLayout;
    auto* note = new QLabel("only your key is re-wrapped; files aren't re-uploaded. other computers keep working.");
    note->setWordWrap(true);
    note->setFont(textFont(11.5));
    line->addWidget(note, 1);
    // The fields are rebuilt from the state (the card redraws on every change), so
    // clearing the state clears them.
    auto* change = new PrimaryButton("change", state.card->busy.get(), true, true, [&state] {
        state.card->changePassphrase(state.pass1.toStdString(), [&state] {
            state.pass1.clear();
            state.pass2.clear();
        });
    });
    change->setObjectName("change-passphrase");
    line->addWidget(change);
    auto refresh = [&state, hint, change] {
        const std::optional<std::string> text = passphraseHint(state.pass1.toStdString(), state.pass2.toStdString());
        hint->setText(qs(text.value_or("")));
        hint->setVisible(text.has_value());
        change->setEnabled(canChangePassphrase(state.pass1.toStdString(), state.pass2.toStdString(), state.card->busy.get()));
    };
    QObject::connect(first, &QLineEdit::textChanged, first, [&state, refresh](const QString& t) {
        state.pass1 = t;
        refresh();
    });
    QObject::connect(second, &QLineEdit::textChanged, second, [&state, refresh](const QString& t) {
        state.pass2 = t;
        refresh();
    });
    refresh();
    column->addWidget(first);
    column->addWidget(second);
    column->addWidget(hint);
    column->addLayout(line);
    card->add(body);
    return card;
}

// The new recovery words, shown once in the key set-up's recovery-phrase sheet; the
// card hears of it only while the pane lives.
void showNewPhrase(SettingsContext& context, GeneralState& state) {
    const std::optional<std::string> phrase = state.card->newPhrase.get();
    if (!phrase) return;
    context.connects.showRecoveryPhrase(*phrase, std::weak_ptr<NewPhraseOwner>(state.card));
}

}  // namespace

QWidget* generalPane(SettingsContext& context) {
    auto* pane = new Pane("general", "settings, *your way.*", "");
    auto* state = keep(pane, std::make_shared<GeneralState>());
    if (context.loginItem)
        state->prefs = std::make_unique<GeneralPrefs>(
            *context.loginItem, context.defaults,
            [&context](const std::string& title, const std::string& text) { context.services.showError(title, text); });
    state->drive = std::make_unique<DriveSwitch>(*context.queue, *context.background, context.defaults, context.drive);
    state->card = std::make_shared<EncryptionCard>(context.connects.keyOps());

    auto* section = new LiveSection([&context, state, pane](QVBoxLayout* out, LiveSection&) {
        const CloudsState clouds = context.clouds.clouds();
        const bool done = context.clouds.checklistDone();
        const bool setUp = clouds.connectedCount() > 0 && done;
        // Nothing else here works while the settings can't be read: said first.
        if (clouds.settingsDamage) {
            auto* card = new Card;
            card->setObjectName("settings-damage");
            auto* row = new Row(clouds.settingsDamage->title, clouds.settingsDamage->text, true);
            row->setLogo("exclamationmark.triangle.fill", std::nullopt);
            card->add(row);
            out->addWidget(card);
        }
        if (!setUp) addChecklist(context, out, clouds, *state);

        auto* looks = new Card;
        auto* appearance = new Row("appearance", "", true);
        appearance->addTrailing(themePicker(context));
        looks->add(appearance);
        if (state->prefs)
            looks->add(new SwitchRow("open when you log in", "", state->prefs->launchAtLogin.get(),
                                     [state](bool on) { state->prefs->setLaunchAtLogin(on); }));
        looks->add(new SwitchRow("also open with " + std::string(texts::searchHotKey),
                                 std::string(texts::paletteHotKey) + " always opens the palette.",
                                 context.settings && context.settings->searchHotkeyEnabled(), [&context](bool on) {
                                     context.program.setSearchHotkey(on);
                                 }));
        out->addWidget(looks);

        out->addWidget(sectionLabel("clouds"));
        addCloudCard(context, out, clouds, accountCard(clouds, CloudProvider::google), pane);
        addCloudCard(context, out, clouds, accountCard(clouds, CloudProvider::dropbox), pane);
        if (setUp) {
            auto* driveCard = new Card;
            driveCard->setObjectName("drive-card");
            auto* row = new Row("drive in " + std::string(texts::fileManager), state->drive->detail(), true);
            if (state->drive->driveOn.get()) {
                row->addTrailing(plainButton("open", [&context] { context.clouds.openDrive(); }));
            } else {
                auto* on = new PrimaryButton("turn it on", state->drive->mounting.get(), true, true,
                                             [state] { state->drive->turnDriveOn(); });
                on->setEnabled(!state->drive->mounting.get());
                row->addTrailing(on);
            }
            driveCard->add(row);
            if (state->drive->noExec.get()) {
                auto* fix = new Row(DriveSwitch::noExecTitle(), state->drive->fixMessage.get().value_or(""), false);
                fix->addTrailing(plainButton("fix", [state] { state->drive->fix(); }, !state->drive->fixing.get()));
                driveCard->add(fix);
            }
            out->addWidget(driveCard);
        }
        out->addWidget(sectionLabel("sftp servers"));
        addCloudCard(context, out, clouds, serverCard(clouds), pane);
        addSignInLine(context, out);

        if (setUp && context.encryption) {
            const EncryptionStatus& status = *context.encryption;
            out->addWidget(sectionLabel("encryption"));
            auto* enc = new Card;
            enc->setObjectName("encryption-card");
            auto* row = new Row("encryption",
                                encryptionStateText(status, state->counts,
                                                    context.clouds.defaultProvider()),
                                true);
            row->addTrailing(encryptionButtonsView(context, status, true, &state->encMessage, state->alive));
            enc->add(row);
            out->addWidget(enc);
            if (status.checkFailed.get() && status.loadError.get())
                out->addWidget(new ErrorText(qs(*status.loadError.get())));
            if (status.state.get() == EncryptionState::unlocked) {
                out->addWidget(sectionLabel("recovery key"));
                auto* keyCard = new Card;
                auto* key = new Row("make a new recovery key",
                                    "it was shown once at setup. if you've lost it, make a new one: the old words stop working.",
                                    true);
                key->addTrailing(plainButton("new key…", [state, pane] {
                    QMessageBox ask(QMessageBox::Warning, EncryptionCard::regenerateTitle,
                                    EncryptionCard::regenerateMessage, QMessageBox::NoButton, pane->window());
                    QPushButton* yes = ask.addButton("make new key", QMessageBox::DestructiveRole);
                    ask.addButton("cancel", QMessageBox::RejectRole);
                    ask.exec();
                    if (ask.clickedButton() == yes) state->card->makeNewKey();
                }, !state->card->busy.get()));
                keyCard->add(key);
                out->addWidget(keyCard);
            }
            if (status.state.get() == EncryptionState::unlocked) {
                out->addWidget(sectionLabel("passphrase"));
                out->addWidget(passphraseForm(*state));
            }
            if (const auto& message = state->encMessage.get()) {
                auto* line = new QLabel(qs(*message));
                line->setObjectName("encryption-message");
                line->setWordWrap(true);
                line->setFont(textFont(12.5));
                out->addWidget(line);
            }
            if (const auto& message = state->card->message.get()) {
                auto* line = new QLabel(qs(*message));
                line->setObjectName("key-change-message");
                line->setWordWrap(true);
                line->setFont(textFont(12.5));
                out->addWidget(line);
            }
        }

        out->addWidget(sectionLabel("privacy"));
        auto* privacy = new Card;
        if (state->prefs)
            privacy->add(new SwitchRow("share anonymous usage stats",
                                       "how often tarvel drive is used and which features. never file names, contents "
                                       "or your email.",
                                       state->prefs->shareStats.get(), [state](bool on) { state->prefs->setShareStats(on); }));
        out->addWidget(privacy);
    });
    section->follow(context.clouds.watchClouds([section] { section->schedule(); }));
    if (context.encryption) {
        section->follow(context.encryption->state);
        section->follow(context.encryption->checkFailed);
        section->follow(context.encryption->keyHolderOut);
    }
    section->follow(state->drive->driveOn);
    section->follow(state->drive->driveError);
    section->follow(state->drive->mounting);
    section->follow(state->drive->noExec);
    section->follow(state->drive->fixing);
    section->follow(state->card->busy);
    section->follow(state->card->newPhrase.observe([&context, state](const std::optional<std::string>& phrase) {
        if (phrase) showNewPhrase(context, *state);
    }));
    section->follow(state->card->message);
    section->follow(state->encMessage);
    pane->add(section);

    // The drive's state: mark the checklist done, offer the cat demo once.
    auto react = [&context, state, pane] {
        const CloudsState clouds = context.clouds.clouds();
        DriveStateInputs in;
        in.hasCloud = clouds.connectedCount() > 0;
        in.encryptionReady = context.encryption && encryptionReady(*context.encryption);
        in.driveOn = state->drive->driveOn.get();
        in.checklistDone = context.clouds.checklistDone();
        in.demoOffered = context.defaults.boolean("demoOffered");
        in.connectRunning = clouds.reconnecting.has_value();
        // The key set-up and unlock sheets stand on this window while open.
        auto sheetOpen = [pane](const char* name) {
            for (QDialog* sheet : pane->window()->findChildren<QDialog*>(name))
                if (sheet->isVisible()) return true;
            return false;
        };
        in.paletteShown = context.program.paletteShown();
        in.keySetupOpen = sheetOpen("key-setup-sheet");
        in.unlocking = sheetOpen("unlock-sheet");
        for (const CloudFacts& c : clouds.clouds)
            if (c.id == clouds.defaultCloud && c.signedOut) in.defaultCloudSignedOut = true;
        const DriveStateReaction reaction = driveStateReaction(in);
        if (reaction.markChecklistDone) context.clouds.markChecklistDone();
        if (reaction.offerDemo) {
            context.defaults.set("demoOffered", true);
            auto* sheet = new CatDemoSheet(context.services, context.program, pane->window());
            sheet->setAttribute(Qt::WA_DeleteOnClose);
            sheet->open();
        }
    };
    section->follow(state->drive->driveOn.observe([react](bool) { react(); }));
    if (context.encryption) section->follow(context.encryption->state.observe([react](const auto&) { react(); }));
    // The first start's palette goes first; the demo comes once it has gone.
    section->follow(context.program.watchPalette([react] { react(); }));
    // And once when the pane is shown, once it stands in its window.
    if (context.queue) context.queue->post([react, shown = QPointer<QWidget>(pane)] {
        if (shown) react();
    });

    state->drive->watchDrive();
    if (context.encryption) start(context.encryption->refresh());
    {
        auto counts = context.clouds.fileCounter();
        std::weak_ptr<bool> alive = state->alive;
        context.background->run(counts, [alive, state, section](Result<FileCounts> result) {
            if (alive.expired()) return;
            try {
                state->counts = result.get();
                section->schedule();
            } catch (const std::exception&) {
            }
        });
    }
    return pane;
}

}  // namespace tarvel::app::views
