// The uploads, storage, AI apps, about and help panes.
#include "Tarveldrive/Model/Settings/AgentCommands.h"

#include "Tarveldrive/Model/Onboarding/ReadableError.h"
#include "Tarveldrive/Model/Settings/StoragePaneModel.h"
#include "Tarveldrive/Model/Settings/UploadsPaneModel.h"
#include "Tarveldrive/Model/Texts/ByteCount.h"
#include "Tarveldrive/Views/Controls/PrimaryButton.h"
#include "Tarveldrive/Views/Controls/Segmented.h"
#include "Tarveldrive/Views/Controls/WrapLabel.h"
#include "Tarveldrive/Views/Settings/LiveSection.h"
#include "Tarveldrive/Views/Settings/SettingsLayout.h"
#include "Tarveldrive/Views/Settings/SettingsPanes.h"
#include "Tarveldrive/Views/Theme/Fonts.h"
#include "Tarveldrive/Views/Theme/StatTickets.h"
#include "Tarveldrive/Views/Theme/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

namespace tarvel::app::views {

namespace {

// The value's label, then "−" and "+".
QWidget* stepper(const QString& label, std::function<void()> down, std::function<void()> up, const char* name) {
    auto* box = new QWidget;
    box->setObjectName(name);
    auto* line = new QHBoxLayout(box);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto* value = new QLabel(label);
    value->setFont(textFont(13.5, QFont::Medium));
    line->addWidget(value);
    line->addWidget(plainButton("−", std::move(down)));
    line->addWidget(plainButton("+", std::move(up)));
    return box;
}

QLabel* figure(const QString& text) {
    auto* label = new QLabel(text);
    label->setFont(textFont(13.5, QFont::Medium));
    return label;
}

}  // namespace

QWidget* uploadsPane(SettingsContext& context) {
    auto* pane = new Pane("uploads", "uploads, *on your terms.*",
                          "big files upload in the background and pick up where they left off after sleep or a "
                          "dropped connection.");
    auto* model = keep(pane, std::make_shared<UploadsPaneModel>(*context.settings, *context.notices));
    pane->add(new LiveSection([model](QVBoxLayout* out, LiveSection& self) {
        // Each change redraws the card: the limit row comes and goes with the mode.
        auto then = [&self](std::function<void()> change) {
            return [&self, change = std::move(change)] {
                change();
                self.schedule();
            };
        };
        auto* card = new Card;
        auto* bandwidth = new Row("bandwidth", model->bandwidthDetail(), true);
        bandwidth->addTrailing(new Segmented({"no limit", "auto", "fixed"}, static_cast<int>(model->mode()), 210,
                                             "segment-", [model, &self](int i) {
                                                 model->setMode(static_cast<UploadsPaneModel::Mode>(i));
                                                 self.schedule();
                                             }));
        card->add(bandwidth);
        if (model->showsLimit()) {
            auto* limit = new Row("limit", "", false);
            limit->addTrailing(stepper(qs(model->limitLabel()), then([model] { model->stepMbpsDown(); }),
                                       then([model] { model->stepMbpsUp(); }), "limit-stepper"));
            card->add(limit);
        }
        auto* parallel = new Row("parallel uploads", "more at once helps on fast connections.", false);
        parallel->addTrailing(stepper(QString::number(model->parallel()),
                                      then([model] { model->setParallel(model->parallel() - 1); }),
                                      then([model] { model->setParallel(model->parallel() + 1); }), "parallel-stepper"));
        card->add(parallel);
        card->add(new SwitchRow("pause on metered networks", "personal hotspots and low data mode.",
                                model->pauseMetered(), [model](bool on) { model->setPauseMetered(on); }));
        out->addWidget(card);
    }));
    return pane;
}

QWidget* storagePane(SettingsContext& context) {
    auto* pane = new Pane("storage", "your drive, *weightless.*", "");
    auto* model = keep(pane, std::make_shared<StoragePaneModel>(*context.settings, context.paths, *context.notices,
                                                                 *context.background,
                                                                 [&services = context.services](auto done) {
                                                                     services.loadStats(std::move(done));
                                                                 }));
    // The tickets stay while the figures change, so they count from what they showed.
    auto* tickets = new StatTickets(model->stats().get(), false);
    tickets->setObjectName("storage-tickets");
    pane->add(tickets);
    auto* section = new LiveSection([model](QVBoxLayout* out, LiveSection& self) {
        auto* card = new Card;
        auto* limit = new Row("local cache limit",
                              "recently read pieces of files, so they open faster. the oldest go first when it's full.",
                              true);
        auto* label = figure(qs(model->capLabel()));
        label->setObjectName("cache-limit");
        limit->addTrailing(label);
        card->add(limit);
        auto* slider = new QSlider(Qt::Horizontal);
        slider->setObjectName("cache-slider");
        slider->setAccessibleName("local cache limit");
        slider->setRange(static_cast<int>(StoragePaneModel::minGB), static_cast<int>(StoragePaneModel::maxGB));
        slider->setValue(static_cast<int>(model->capGB()));
        QObject::connect(slider, &QSlider::valueChanged, slider, [model, label](int gb) {
            model->setCapGB(gb);
            label->setText(qs(model->capLabel()));
        });
        auto* sliderBox = new QWidget;
        auto* sliderLine = new QHBoxLayout(sliderBox);
        sliderLine->setContentsMargins(20, 0, 20, 14);
        sliderLine->addWidget(slider);
        card->add(sliderBox);
        auto* inUse = new Row(byteCountText(model->stats().get().cache) + " in use", "", false);
        auto* clear = plainButton(model->clearTitle(), [model] { model->clearCache(); }, !model->clearing().get());
        clear->setObjectName("clear-cache");
        inUse->addTrailing(clear);
        card->add(inUse);
        out->addWidget(card);
        (void)self;
    });
    section->follow(model->clearing());
    section->follow(model->stats());
    section->follow(model->stats().observe([tickets](const DriveStats& stats) { tickets->setStats(stats); }));
    pane->add(section);
    model->loadStats();
    return pane;
}

QWidget* aiPane(SettingsContext& context) {
    auto* pane = new Pane("ai apps", "your ai, *in your files.*",
                          "claude, codex, gemini, copilot, cursor and other ai apps already open and save files in "
                          "tarvel drive like any folder. connect the bundled mcp server so they can also search, "
                          "read, save and organise them. it runs on this computer; nothing goes to a tarvel drive "
                          "server.");
    auto* installers = new Card;
    struct Target {
        std::string title;
        MCPInstaller::Target target;
        std::string symbol;
        std::optional<uint32_t> tint;
    };
    const std::vector<Target> targets = {{"claude desktop", MCPInstaller::Target::claudeDesktop, "smart_toy", 0xD97757},
                                         {"cursor", MCPInstaller::Target::cursor, "ads_click", std::nullopt}};
    bool first = true;
    for (const Target& t : targets) {
        auto* row = new Row(t.title, "", first);
        first = false;
        row->setLogo(t.symbol, t.tint);
        const bool installed = context.services.mcpInstalled(t.target);
        QAbstractButton* button = nullptr;
        button = plainButton(installed ? "connected" : "connect", [&context, t, row] {
            try {
                context.services.mcpInstall(t.target);
                if (auto* b = row->findChild<QAbstractButton*>(qs("mcp-" + t.title))) {
                    b->setText("connected");
                    b->setEnabled(false);
                }
            } catch (const std::exception& e) {
                context.services.showError("couldn't connect " + t.title, readable(e));
            }
        });
        button->setObjectName(qs("mcp-" + t.title));
        button->setEnabled(!installed);
        row->addTrailing(button);
        installers->add(row);
    }
    pane->add(installers);

    auto* commands = new Card;
    const std::vector<AgentCommand> list = agentCommands(context.services.serverPath());
    for (const AgentCommand& agent : list) {
        auto* block = new QWidget;
        auto* column = new QVBoxLayout(block);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto* row = new Row(agent.title, agentCommandDetail(agent), agent.title == list.front().title);
        row->setLogo(agent.logo.kind == AgentLogo::Kind::symbol ? "code" : "terminal", agent.logo.tint);
        auto* copy = plainButton("copy", {}, agent.available());
        copy->setObjectName(qs("copy-" + agent.title));
        copy->setAccessibleName(qs("copy the command for " + agent.title));
        QObject::connect(copy, &QAbstractButton::clicked, copy, [&context, copy, command = agent.command] {
            context.services.copyText(command);
            copy->setText("copied");
            copy->setAccessibleName("copied");
        });
        row->addTrailing(copy);
        column->addWidget(row);
        if (agent.available()) {
            auto* box = new WrapLabel(qs(agent.command));
            box->setObjectName(qs("command-" + agent.title));
            box->setTextInteractionFlags(Qt::TextSelectableByMouse);
            // Matching the monospaced family is slow: once per process.
            static const QFont mono = [] {
                QFont font("monospace");
                font.setStyleHint(QFont::Monospace);
                font.setPixelSize(12);
                return font;
            }();
            box->setFont(mono);
            box->setContentsMargins(12, 8, 12, 8);
            box->setAutoFillBackground(true);
            setThemedColour(box, QPalette::Window, colours::canvas);
            setThemedColour(box, QPalette::WindowText, colours::bodyText);
            auto* inset = new QWidget;
            auto* line = new QHBoxLayout(inset);
            line->setContentsMargins(20, 0, 20, 14);
            line->addWidget(box);
            column->addWidget(inset);
        }
        commands->add(block);
    }
    pane->add(commands);
    return pane;
}

QWidget* aboutPane(SettingsContext& context) {
    auto* pane = new Pane("about", "tarvel drive, *always current.*",
                          context.updates
                              ? "updates download in the background and install themselves when your drive is idle."
                              : "updates come from your package manager, with the rest of your system.");
    auto* updates = new Card;
    auto* header = new Row("tarvel drive", "version " + (context.version.empty() ? std::string("?") : context.version),
                           true);
    if (SettingsUpdates* updater = context.updates) {
        const bool started = updater->updaterStarted();
        auto* check = new PrimaryButton("check for updates", false, true, true, [&context, updater] {
            updater->checkForUpdates();
            context.services.track("update_check_clicked", nlohmann::json::object());
        });
        check->setObjectName("check-updates");
        check->setEnabled(started);
        header->addTrailing(check);
    }
    updates->add(header);
    if (SettingsUpdates* updater = context.updates) {
        const std::optional<std::string> last = updater->lastCheck();
        const bool automatic = updater->autoUpdates();
        // Showing the pane writes what it shows into both of the updater's settings.
        updater->setAutoUpdates(automatic);
        updates->add(new SwitchRow("install updates automatically",
                                   last ? "last checked " + *last + "." : "checks every hour.", automatic,
                                   [updater](bool on) { updater->setAutoUpdates(on); }));
    }
    pane->add(updates);

    auto* links = new Card;
    auto open = [&context](const std::string& page) {
        return [&context, page] {
            context.services.openURL(context.services.siteURL(page));
        };
    };
    auto* news = new Row("what's new", "", true);
    news->addTrailing(plainButton("changelog", open("changelog")));
    links->add(news);
    auto* mail = new Row("questions or ideas", context.supportEmail, false);
    mail->addTrailing(plainButton("email us", [&context] {
        context.services.openURL("mailto:" + context.supportEmail);
    }));
    links->add(mail);
    auto* legal = new Row("privacy and terms", "", false);
    legal->addTrailing(plainButton("privacy", open("privacy")));
    legal->addTrailing(plainButton("terms", open("terms")));
    links->add(legal);
    pane->add(links);
    return pane;
}

QWidget* helpPane(SettingsContext& context) {
    auto* pane = new Pane("help", "learn it *by doing.*", "replay the tour, or let the cat walk you through a feature for real.");
    auto* section = new LiveSection([&context](QVBoxLayout* out, LiveSection&) {
        auto* card = new Card;
        auto* tour = new Row("the tour", "how tarvel drive works, in five pages.", true);
        const CloudsState clouds = context.clouds.clouds();
        tour->addTrailing(plainButton("replay", [&context] {
            context.services.track("feature_used", {{"feature", "replay_onboarding"}, {"source", "settings"}});
            context.program.replayTour();
        }, !clouds.reconnecting.has_value()));
        card->add(tour);
        for (const LessonOffer& lesson : context.program.lessons()) {
            auto* row = new Row("show me how: " + lesson.title, lesson.pitch, false);
            row->addTrailing(plainButton("start", [&context, id = lesson.id] {
                context.services.track("feature_used", {{"feature", "lesson"}, {"lesson", id}, {"source", "settings"}});
                context.program.startLesson(id);
            }));
            card->add(row);
        }
        out->addWidget(card);
    });
    section->follow(context.clouds.watchClouds([section] { section->schedule(); }));
    pane->add(section);
    return pane;
}

QWidget* paneFor(const std::string& id, SettingsContext& context) {
    if (id == "uploads") return uploadsPane(context);
    if (id == "storage") return storagePane(context);
    if (id == "ai") return aiPane(context);
    if (id == "about") return aboutPane(context);
    if (id == "help") return helpPane(context);
    return generalPane(context);
}

}  // namespace tarvel::app::views
