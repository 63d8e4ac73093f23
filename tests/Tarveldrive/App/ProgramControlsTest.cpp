// The real `tarveldrive` program as a person uses it, on a real mount of the local
// Google Drive, in a private X session with a window manager and a tray host
// (tests/desktop/with-xvfb.sh --tray with TD_TRAY_SESSION=1, under
// scripts/with-test-services.sh; skipped elsewhere). One table: a row per control of
// the tray icon, the palette's action rows and bar, the settings panes,
// the onboarding's pages and the help pane; each says how the control is reached, how
// it is pressed (real keys and clicks, the control found by the name a person reads
// through the desktop's accessibility bus) and what the press does in the running
// program: a window shows, a setting is stored and takes effect, a lesson starts, a
// page opens, a file lands, the program quits. The rows run in order on one program;
// a row that ends it, or fails, has the next row start it again. A picture of the
// screen after each press goes to the screenshot folder.
#include "AccessibleWidgets.h"
#include "AccountBootstrap/AccountBootstrap.h"
#include "CloudAccess/Keychain.h"
#include "CloudAccess/TDConfig.h"
#include "ChunkedReads/ChunkCache.h"
#include "FileSystem/GoogleCloudSetup.h"
#include "MountedProgram.h"
#include "Program.h"
#include "SFTP/SshdFixture.h"
#include "Store/MetadataStore.h"
#include "Store/Paths.h"
#include "Store/Settings.h"
#include "Tarveldrive/Model/Runtime/Defaults.h"
#include "Tarveldrive/Model/Texts/PlatformTexts.h"
#include "Tarveldrive/Model/Theme/ThemeColour.h"
#include "Tarveldrive/Model/Theme/ThemeSetting.h"
#include "Tarveldrive/Screenshot.h"
#include "X11Tools.h"

#include <QCoreApplication>
#include <QProcess>
#include <QUrl>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <set>

namespace tarvel::testing {
namespace {

namespace fs = std::filesystem;
namespace texts = app::texts;
using namespace std::chrono_literals;

// Words of the program's own that the rows press or look for.
std::string text(std::string_view s) { return std::string(s); }

class ProgramControls;
using By = AccessibleWidgets::By;

// One control: how it is reached, how it is pressed and what the press must do.
// `reach` and `press` answer whether they could (a control not found fails the row);
// `check` adds the failures of the effect. `ends` marks a control that ends the
// program: the next row starts it again.
struct ControlRow {
    std::string name;
    std::function<bool(ProgramControls&)> reach;
    std::function<bool(ProgramControls&)> press;
    std::function<void(ProgramControls&)> check;
    bool ends = false;
    // Why the row is not yet among those that must pass: "gap: " and what the
    // program lacks, or "unproven: " and what keeps the row itself from pressing
    // the control yet. Such rows run only in the disabled test of known gaps.
    std::string gap;
};

class ProgramControls : public MountedProgram {
public:
    // ---- The session

    void SetUp() override {
        if (!inTraySession()) GTEST_SKIP() << kTraySessionNeeded;
        MountedProgram::SetUp();
        if (IsSkipped()) return;
        // The table takes long: the watchdog waits for the whole of it.
        watchdog = std::make_unique<MountWatchdog>(mountPoint, *MountedProgram::control, std::chrono::seconds(1700));
        static int argc = 1;
        static char name[] = "test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) qt_ = std::make_unique<QCoreApplication>(argc, argv);
        log = home() / "app.log";
        opened = home() / "opened.txt";
        cloud_ = std::make_unique<LocalGoogleCloud>(home() / "config.json");
        app::Defaults::standard().set("encryptionChosen." + CloudID::google.key() + "." + cloud_->rootId(), true);
        app::Defaults::standard().set("onboarded", true);
        app::Defaults::standard().set("popoverShownOnce", true);
        app::Defaults::standard().set("demoOffered", true);
        {
            // A failed upload without a retry time: the engine leaves it where it is,
            // and no quit asks about it (it carries on at the next start).
            MetadataStore store(Paths::forAppGroup(Paths::bundleAppGroup()).dbURL(CloudID::google));
            Upload failed(std::nullopt, cloud_->rootId(), std::nullopt, "stuck.bin", 10, std::nullopt, std::nullopt,
                          false, "U-failed", std::chrono::system_clock::now());
            failed.state = UploadState::failed;
            store.enqueue(failed);
        }
        folder = mountPoint / Settings::forAppGroup(Paths::bundleAppGroup()).folderName(CloudID::google);
        // A file of the drive the palette finds and acts on.
        notesId = cloud_->server().addFile({.name = "palette notes.txt", .parent = cloud_->rootId(), .content = "notes"});
        // The program opens URLs and folders with xdg-open, found in its PATH: this
        // one writes down what it was given.
        fs::create_directories(home() / "bin");
        {
            std::ofstream opener(home() / "bin/xdg-open");
            opener << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << opened.string() << "'\n";
        }
        fs::permissions(home() / "bin/xdg-open", fs::perms::owner_all);
        // Claude Desktop and Cursor have been opened once: their folders are there.
        fs::create_directories(home() / ".config/Claude");
        fs::create_directories(home() / ".cursor");
        a11y_ = std::make_unique<AccessibilityBus>(home());
        ASSERT_FALSE(a11y_->address().empty()) << "no accessibility bus: " << readFile(home() / "a11y.log");
    }

    void TearDown() override {
        endDragSource();
        widgets_.reset();
        if (app_ && app_->running()) ::kill(app_->pid(), SIGTERM);
        if (app_) app_->exitStatus();
        app_.reset();
        sshd_.reset();
        a11y_.reset();
        cloud_.reset();
        MountedProgram::TearDown();
        qt_.reset();
    }

    // Starts the program and waits until it is ready to be used: the drive mounted,
    // the icon docked, the palette's hot key held.
    bool start() {
        widgets_.reset();
        app_.reset();
        ::truncate(log.c_str(), 0);
        std::vector<std::string> env = environment();
        env.insert(env.end(), {std::string("DISPLAY=") + std::getenv("DISPLAY"), "QT_QPA_PLATFORM=xcb",
                               "PATH=" + (home() / "bin").string() + ":" +
                                   fs::path(TD_FS_PROGRAM).parent_path().string() + ":/usr/bin:/bin"});
        if (const char* lsan = std::getenv("LSAN_OPTIONS")) env.push_back(std::string("LSAN_OPTIONS=") + lsan);
        for (auto& e : AccessibilityBus::programEnv()) env.push_back(e);
        app_ = std::make_unique<Program>(home(), std::vector<std::string>{"--autostart"}, log, env);
        widgets_ = std::make_unique<AccessibleWidgets>(a11y_->address(), app_->pid());
        return waitFor([&] { return fs::is_directory(folder); }, 90s) && waitFor([&] { return icon().has_value(); }) &&
               waitFor([&] { return logged("hot key Ctrl+Alt+F registered"); });
    }

    // Ends the program however it stands: asked first, then killed, the mount cleared.
    void stop() {
        widgets_.reset();
        if (app_ && app_->running()) {
            ::kill(app_->pid(), SIGTERM);
            if (!eventually([&] { return !app_->running(); }, 30s)) ::kill(app_->pid(), SIGKILL);
        }
        if (app_) app_->exitStatus();
        app_.reset();
        watchdog->clearUp();
    }

    bool running() { return app_ && app_->running(); }

    // Waits for `done`; false at once when the program has ended.
    template <class F>
    bool waitFor(F done, std::chrono::milliseconds limit = 30s) {
        return eventually([&] { return done() || !app_->running(); }, limit) && done();
    }

    bool logged(const std::string& line) { return readFile(log).find(line) != std::string::npos; }
    // Waits for a line the program logs after a mark taken before the press.
    size_t mark() { return readFile(log).size(); }
    bool loggedSince(size_t at, const std::string& line) {
        return waitFor([&] {
            const std::string all = readFile(log);
            return all.size() > at && all.find(line, at) != std::string::npos;
        });
    }
    // What the opener was given, one argument a line.
    std::string openedText() { return readFile(opened); }
    bool openedSince(size_t at, const std::string& part) {
        return eventually([&] {
            const std::string all = openedText();
            return all.size() > at && all.find(part, at) != std::string::npos;
        });
    }

    // ---- Windows and controls

    std::set<std::string> windows() {
        std::set<std::string> ids;
        std::istringstream in(runTool("xdotool search --onlyvisible --pid " + std::to_string(app_->pid())));
        for (std::string id; in >> id;) ids.insert(id);
        return ids;
    }
    // The shown windows, each with its title and box (for a failure's message).
    std::string describeWindows() {
        std::string out;
        for (const std::string& id : windows()) {
            std::string title = runTool("xdotool getwindowname " + id);
            title.erase(title.find_last_not_of('\n') + 1);
            const Geometry g = geometry(id);
            out += "\n  " + id + " \"" + title + "\" at " + std::to_string(g.x) + "," + std::to_string(g.y) + " " +
                   std::to_string(g.width) + "x" + std::to_string(g.height);
        }
        return out;
    }
    // The tray icon: a small window of the program in the tray host's strip at the
    // bottom of the 900-pixel screen.
    std::optional<std::string> icon() {
        for (const std::string& id : windows()) {
            const Geometry g = geometry(id);
            if (g.width > 0 && g.width <= 48 && g.height <= 48 && g.y >= 900 - 24 - 2) return id;
        }
        return std::nullopt;
    }
    bool shown(const std::string& title) { return !shownWindow(title).empty(); }
    bool waitShown(const std::string& title) { return waitFor([&] { return shown(title); }); }
    bool waitGone(const std::string& title) { return waitFor([&] { return !shown(title); }); }
    // Asks the window manager to give the window the keyboard until it has it (not
    // --sync: that waits for good when the manager declines once).
    bool activate(const std::string& title) {
        return waitFor([&] {
            const std::string w = shownWindow(title);
            if (w.empty()) return false;
            if (focused(title)) return true;
            runTool("xdotool windowactivate " + w);
            return eventually([&] { return focused(title); }, 2s);
        });
    }
    // Whether the window has the keyboard, as the window manager says (its ids are
    // written as the window list writes them).
    bool focused(const std::string& title) {
        const std::string w = shownWindow(title);
        return !w.empty() && runTool("xprop -root _NET_ACTIVE_WINDOW | sed -n 's/.*# //p'") == w + "\n";
    }

    void clickIcon(int button) {
        if (const std::optional<std::string> id = icon()) clickCentre(*id, button);
    }
    // The control named `name` (its text, accessible name or tooltip) in the window
    // titled `window`, once it shows.
    std::optional<ScreenBox> control(const std::string& window, const std::string& name, By by = By::name) {
        std::optional<ScreenBox> box;
        waitFor([&] { return (box = widgets_->find(window, name, by)).has_value(); });
        return box;
    }
    // Whether the control shows now, without waiting for it.
    bool controlNow(const std::string& window, const std::string& name, By by = By::name) {
        return widgets_->find(window, name, by).has_value();
    }
    bool controlShown(const std::string& window, const std::string& name, By by = By::name) {
        return control(window, name, by).has_value();
    }
    // Clicks the control; false (with the window's names in the failure) when it is
    // not there.
    bool click(const std::string& window, const std::string& name, By by = By::name) {
        std::optional<ScreenBox> box = control(window, name, by);
        // A control below or above what a scrolled pane shows: the wheel over the
        // window brings it in, as a person would scroll to it.
        // A sheet, untitled, has no window of that title to scroll (and needs none).
        const std::string scrolled = shownWindow(window);
        const Geometry w = scrolled.empty() ? Geometry{} : geometry(scrolled);
        for (int turns = 0; box && !scrolled.empty() && turns < 30; ++turns) {
            const int up = box->y < w.y ? 4 : box->y + box->height > w.y + w.height ? 5 : 0;
            if (!up) break;
            // A pixel aside on every other turn: --sync waits for good for a move
            // to where the pointer already is.
            runTool("xdotool mousemove --sync " + std::to_string(w.x + w.width / 2 + turns % 2) + " " +
                    std::to_string(w.y + w.height / 2) + " click " + std::to_string(up));
            box = control(window, name, by);
        }
        if (!box) {
            ADD_FAILURE() << "no control \"" << name << "\" in \"" << window << "\"; it shows: "
                          << (running() ? widgets_->names(window) + "\n  in windows titled " + widgets_->windowTitles()
                                        : std::string("(the program ended)"));
            return false;
        }
        clickAt(box->centreX(), box->centreY());
        return true;
    }

    // ---- The palette

    static constexpr const char* palette = "tarvel drive palette";
    static constexpr const char* settings = "tarvel drive settings";
    static constexpr const char* onboarding = "tarvel drive";
    // The program's sheets carry no title of their own: the accessibility bus names
    // them "".
    static constexpr const char* sheet = "";

    // Opens the palette with its hot key (the settings window under it, so the
    // keyboard comes back to a window of the program when it closes) and waits until
    // it has the keyboard: typed before, the words would go elsewhere.
    // Under load the window manager now and then hands the keyboard back to the
    // settings window just after the key opened the palette (a late activation of the
    // window that has just shown): the palette says it lost the keyboard and closes,
    // and the key is pressed again, as a person would.
    bool openPalette() {
        for (int press = 0; press < 3; ++press) {
            if (shown(palette)) break;
            if (!openSettingsWindow()) return false;
            if (!activate(settings)) {
                ADD_FAILURE() << "the settings window did not get the keyboard:" << describeWindows();
                return false;
            }
            const size_t at = mark();
            runTool("xdotool key --clearmodifiers ctrl+alt+f");
            auto lost = [&] {
                const std::string all = readFile(log);
                const size_t opened = all.find("hot key Ctrl+Alt+F: opening the palette", at);
                return opened != std::string::npos && all.find("the palette lost the keyboard", opened) != std::string::npos;
            };
            waitFor([&] { return focused(palette) || lost(); });
            if (!lost()) break;
            std::cerr << "  the palette lost the keyboard as it opened; the key again" << std::endl;
        }
        if (waitFor([&] { return focused(palette); })) return true;
        ADD_FAILURE() << "the palette did not get the keyboard";
        return false;
    }
    // What the palette's search field holds, as an assistive tool reads it.
    std::optional<std::string> query() {
        return widgets_->fieldText(palette, "search your drive or type a command\u2026", By::tooltip);
    }
    // Types `words` into the palette and clicks the row titled `title` that they list.
    bool paletteRow(const std::string& words, const std::string& title) {
        // Opened afresh: the query kept from before is selected, and typing replaces it.
        if (!closePalette() || !openPalette()) return false;
        // Typed at once, as a person types after the hot key: every key reaches the
        // field.
        runTool("xdotool type --delay 20 '" + words + "'");
        if (!waitFor([&] {
                const auto q = query();
                return q == words;
            })) {
            const auto q = query();
            ADD_FAILURE() << "the palette's search field holds \"" << q.value_or("(none)")
                          << "\", typed \"" << words << "\"";
            return false;
        }
        // The list settles on the query (the stores' hits come in after the typing):
        // the row is clicked where it stands, not where it stood before a rebuild.
        if (!waitFor([&] {
                const auto first = widgets_->find(palette, title), second = widgets_->find(palette, title);
                return first && second && first->x == second->x && first->y == second->y;
            })) {
            ADD_FAILURE() << "the row \"" << title << "\" did not settle in the palette";
            return false;
        }
        return click(palette, title);
    }
    // Escape closes the palette when it has the keyboard; one that lost it gets it
    // back first, or the key would go to the window under it. With a row's action
    // panel open, the first Escape closes only that.
    bool closePalette() {
        for (int press = 0; press < 2 && shown(palette); ++press) {
            if (activate(palette)) runTool("xdotool key --clearmodifiers Escape");
            eventually([&] { return !shown(palette); }, 2s);
        }
        if (waitGone(palette)) return true;
        ADD_FAILURE() << "the palette did not close";
        return false;
    }

    // ---- The palette's panels

    // The palette searching for `words`, the file row `name` its first hit and so
    // selected, with the row's action panel opened by its key.
    bool fileRowActions(const std::string& words, const std::string& name) {
        // Looked at once through the drive: the folder's listing is in the store.
        if (!fs::exists(folder / name)) {
            ADD_FAILURE() << name << " is not in the drive";
            return false;
        }
        if (!closePalette() || !openPalette()) return false;
        runTool("xdotool type --delay 20 '" + words + "'");
        if (!waitFor([&] { return query() == words && controlNow(palette, name) && controlNow(palette, "actions"); })) {
            ADD_FAILURE() << "no file row \"" << name << "\" with actions for \"" << words << "\" (the field holds \""
                          << query().value_or("(none)") << "\"); the palette shows: " << widgets_->names(palette);
            return false;
        }
        return openActions("copy tarvel drive link");
    }
    // Opens the selected row's action panel with its key; true once it offers `action`.
    bool openActions(const std::string& action) {
        runTool("xdotool key --clearmodifiers ctrl+k");
        if (waitFor([&] { return actionShown(action); })) return true;
        ADD_FAILURE() << "the action panel did not open with \"" << action << "\"; the palette shows: "
                      << widgets_->names(palette);
        return false;
    }
    bool actionShown(const std::string& action) { return widgets_->findWithin(palette, "actions", action).has_value(); }
    // Clicks the line `action` of the open action panel.
    bool clickAction(const std::string& action) { return clickWithin("actions", action); }
    // Clicks the control `name` inside the palette's part named `within` (the
    // palette's rows have controls named as the panels' ones).
    bool clickWithin(const std::string& within, const std::string& name) {
        std::optional<ScreenBox> box;
        if (!waitFor([&] { return (box = widgets_->findWithin(palette, within, name)).has_value(); })) {
            ADD_FAILURE() << "no \"" << name << "\" in \"" << within << "\"; " << paletteNames();
            return false;
        }
        clickAt(box->centreX(), box->centreY());
        return true;
    }
    // The cancel question about the held upload, as it is read out.
    static std::string cancelQuestion() { return "cancel uploading " + std::string(held) + "?"; }

    // A file written into the drive whose upload the server holds: it stays in
    // flight, uploading, until `letUploadsGo`; on a new start it holds again.
    static constexpr const char* held = "held upload.bin";
    static constexpr const char* uploadPath = "/upload/drive/v3/files";
    bool uploadHolding() {
        FakeServer& server = cloud_->server().server();
        if (!fs::exists(folder / held)) {
            server.stallNext(uploadPath, 1000);
            std::ofstream(folder / held) << std::string(100000, 'u');
        }
        if (server.waitForStalled(1, 60s)) return true;
        ADD_FAILURE() << "the upload of " << held << " never reached the server";
        return false;
    }
    void letUploadsGo() {
        cloud_->server().server().clearFaults(uploadPath);
        cloud_->server().server().releaseStalls();
    }
    // Whether the store still has the held file's upload to finish.
    bool heldInFlight() {
        MetadataStore store(Paths::forAppGroup(Paths::bundleAppGroup()).dbURL(CloudID::google));
        for (const Upload& u : store.pendingUploads())
            if (u.name == held && !u.cancelRequested) return true;
        return false;
    }
    // The palette, opened afresh, with the held upload's row selected (the arrows
    // move down the list until the bar offers that row's main button).
    bool heldRowSelected() {
        if (!uploadHolding() || !closePalette() || !openPalette()) return false;
        for (int step = 0; step < 12; ++step) {
            if (eventually([&] { return controlNow(palette, "show progress"); }, 1s)) return true;
            runTool("xdotool key --clearmodifiers Down");
        }
        ADD_FAILURE() << "no upload row of " << held << "; the palette shows: " << widgets_->names(palette);
        return false;
    }
    // The cancel question about the held upload, asked from its row's action panel.
    bool cancelAsked() {
        if (controlNow(palette, "keep uploading  esc")) return true;
        // The row's own cross (found before the action panel's line of that name).
        return heldRowSelected() && click(palette, "cancel upload") && controlShown(palette, "keep uploading  esc");
    }
    // The quit question, asked by the palette's quit row while the held upload goes on.
    bool quitAsked() {
        if (controlNow(palette, quitAnyway())) return true;
        return uploadHolding() && paletteRow("quit", "quit tarvel drive") && controlShown(palette, quitAnyway());
    }
    static std::string quitAnyway() { return "quit anyway  " + text(texts::quitShortcut); }
    // The quit question, as it is read out.
    static std::string quitQuestion() { return "quit tarvel drive while files are uploading?"; }

    FakeGoogleDrive& server() { return cloud_->server(); }
    LocalGoogleCloud& cloud() { return *cloud_; }
    std::string paletteNames() { return "the palette shows: " + widgets_->names(palette); }

    // The dragging program stays to hand its data over until it is ended.
    void endDragSource() {
        if (!dragSource_) return;
        dragSource_->kill();
        dragSource_->waitForFinished();
        dragSource_.reset();
    }

    // Drags `file` from another program (its window at 200,200) up toward the tray
    // icon, as a hand would, until the drop panel opens, onto the panel's card, and
    // lets go there.
    bool dragOntoDropCard(const fs::path& file) {
        const std::optional<std::string> at = icon();
        if (!at) return false;
        const Geometry i = geometry(*at);
        dragSource_ = std::make_unique<QProcess>();
        dragSource_->start(QString::fromUtf8(TD_DRAG_SOURCE), {QString::fromStdString(file.string())});
        if (!dragSource_->waitForStarted()) return false;
        std::string source;
        if (!eventually([&] { return !(source = shownWindow("drag source")).empty(); })) return false;
        runTool("xdotool windowmove --sync " + source + " 200 200");
        runTool("xdotool windowactivate --sync " + source);
        runTool("xdotool mousemove --sync 300 260 mousedown 1");
        auto moveInSteps = [](int fromX, int fromY, int toX, int toY, int steps) {
            for (int n = 1; n <= steps; ++n)
                runTool("xdotool mousemove --sync " + std::to_string(fromX + (toX - fromX) * n / steps) + " " +
                        std::to_string(fromY + (toY - fromY) * n / steps));
        };
        const int zoneX = i.x + i.width / 2 - 80, zoneY = i.y - 20;
        moveInSteps(300, 260, zoneX, zoneY, 8);
        // The panel's card stands at its top, above any rows of other targets: aimed
        // at its upper part.
        std::string panel;
        if (!waitFor([&] { return !(panel = shownWindow("tarvel drive drop")).empty(); })) {
            runTool("xdotool mouseup 1");
            ADD_FAILURE() << "the drag toward the icon opened no drop panel:" << describeWindows();
            return false;
        }
        const Geometry g = geometry(panel);
        const int cardX = g.x + g.width / 2, cardY = g.y + 10 + 50;
        moveInSteps(zoneX, zoneY, cardX, cardY, 6);
        // A few small moves over the card: the drag's target answers each.
        moveInSteps(cardX, cardY, cardX + 6, cardY + 4, 3);
        runTool("xdotool mouseup 1");
        return true;
    }

    // ---- Settings

    // The settings window, from the bar of the palette a click on the tray icon opens
    // (an XEmbed tray gives the icon no menu).
    bool openSettingsWindow() {
        if (shown(settings)) return true;
        if (!closePalette()) return false;
        // Waited for: the tray host docks the icon again when its picture changes.
        if (!waitFor([&] { return icon().has_value(); })) {
            ADD_FAILURE() << "no tray icon:" << describeWindows();
            return false;
        }
        clickIcon(1);
        if (!waitFor([&] { return focused(palette); })) {
            ADD_FAILURE() << "a click on the icon gave the palette no keyboard:" << describeWindows();
            return false;
        }
        return click(palette, "settings (" + text(texts::settingsShortcut) + ")", By::tooltip) && waitShown(settings);
    }
    // The settings window on the pane `pane` (its sidebar title).
    bool settingsPane(const std::string& pane) {
        closePalette();
        if (!openSettingsWindow()) return false;
        activate(settings);
        return click(settings, pane);
    }

    // Clicks the field named `name` and types `words` into it, as a person does.
    bool typeInto(const std::string& window, const std::string& name, const std::string& words) {
        if (!click(window, name)) return false;
        // What the field held (a port filled in) goes with the first key.
        runTool("xdotool key --clearmodifiers ctrl+a");
        runTool("xdotool type --delay 20 '" + words + "'");
        return true;
    }
    // The drive's key bundle in the cloud; none while encryption was never turned on.
    std::optional<std::string> keyFile() {
        for (const FakeGoogleDrive::File& f : cloud_->server().children(cloud_->rootId()))
            if (f.name == AccountBootstrap::keyFileName && !f.trashed) return f.content;
        return std::nullopt;
    }
    // The files in the drive's folder in the cloud, by id.
    std::map<std::string, FakeGoogleDrive::File> cloudFiles() {
        std::map<std::string, FakeGoogleDrive::File> out;
        for (const FakeGoogleDrive::File& f : cloud_->server().children(cloud_->rootId())) out.emplace(f.id, f);
        return out;
    }

    // A real sshd on 127.0.0.1, started when a row first needs it; its password user
    // owns the folder `served` with one file in it.
    SshdFixture& sshd() {
        if (!sshd_) {
            sshd_ = std::make_unique<SshdFixture>();
            served = sshd_->folder() / "served";
            fs::create_directories(served);
            { std::ofstream(served / "from-the-server.txt") << "served"; }
            SshdFixture::run("chown -R " + std::string(SshdFixture::kUser) + " '" + served.string() + "'");
        }
        return *sshd_;
    }
    // The Google Drive account's sign-in (its refresh token) in the secret store.
    std::optional<std::string> googleSignIn() {
        const std::string group = TDConfig::fromMainBundle().keychainGroup;
        return Keychain("com.tarveldrive.google", group.empty() ? std::nullopt : std::optional<std::string>(group),
                        Paths::forAppGroup(Paths::bundleAppGroup()).secretsDir())
            .get("google.refreshToken");
    }
    // The SFTP servers the settings list.
    std::vector<CloudID> servers() {
        std::vector<CloudID> out;
        for (const CloudID& id : shared().clouds())
            if (id.provider == CloudProvider::sftp) out.push_back(id);
        return out;
    }

    Settings shared() { return Settings::forAppGroup(Paths::bundleAppGroup()); }
    std::string theme() {
        return app::ThemeSetting(&app::Defaults::standard().suite(), &shared().defaults()).currentTheme();
    }
    // A pixel of the settings window's sidebar, drawn in the theme's colours.
    std::optional<uint32_t> sidebarPixel() {
        const std::string w = shownWindow(settings);
        if (w.empty()) return std::nullopt;
        const std::vector<uint32_t> all = pixels(w);
        const Geometry g = geometry(w);
        // Halfway down the sidebar, whatever the window's height.
        const size_t at = size_t(g.width) * size_t(g.height / 2) + 20;
        if (all.size() <= at) return std::nullopt;
        return all[at];
    }

    void screenshot(const std::string& name) {
        std::string file;
        for (char c : name) file += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
        fs::create_directories(screenshotFolder());
        runTool(std::string("'") + TD_SCREEN_GRAB + "' '" + (screenshotFolder() / ("program-controls-" + file + ".png")).string() +
                "'");
    }

    // Runs the rows in order, each on a running program.
    void run(const std::vector<ControlRow>& rows);

    using MountedProgram::home;
    using MountedProgram::listed;
    using MountedProgram::mountPoint;

    std::unique_ptr<Program> app_;
    fs::path log, opened, folder, served;
    std::string notesId;

private:
    std::unique_ptr<QCoreApplication> qt_;
    std::unique_ptr<LocalGoogleCloud> cloud_;
    std::unique_ptr<AccessibilityBus> a11y_;
    std::unique_ptr<AccessibleWidgets> widgets_;
    std::unique_ptr<SshdFixture> sshd_;
    std::unique_ptr<QProcess> dragSource_;
};

// ---- The table's pieces

auto always = [](ProgramControls&) { return true; };

// A window near the tray icon: its box within `reach` pixels of the icon's centre.
void standsAtTheIcon(ProgramControls& t, const std::string& title) {
    const std::optional<std::string> icon = t.icon();
    ASSERT_TRUE(icon);
    const Geometry i = geometry(*icon);
    const Geometry w = geometry(shownWindow(title));
    const int cx = i.x + i.width / 2, cy = i.y + i.height / 2;
    const int dx = cx < w.x ? w.x - cx : cx > w.x + w.width ? cx - (w.x + w.width) : 0;
    const int dy = cy < w.y ? w.y - cy : cy > w.y + w.height ? cy - (w.y + w.height) : 0;
    EXPECT_LE(std::max(dx, dy), 60) << title << " stands at " << w.x << "," << w.y << " " << w.width << "x" << w.height
                                    << ", the icon at " << cx << "," << cy;
}

void quits(ProgramControls& t) {
    EXPECT_EQ(t.app_->exitStatus(), std::optional<int>(0)) << readFile(t.log);
    EXPECT_NE(readFile(t.log).find("quitting now"), std::string::npos) << readFile(t.log);
    EXPECT_FALSE(t.listed()) << "the quit unmounts the drive";
}

// ---- The general pane's encryption card, on a cloud whose encryption is off. Its
// rows run in order: turned on, the card offers a new recovery key and a new
// passphrase.
void encryptionCardRows(std::vector<ControlRow>& rows) {
    using T = ProgramControls;
    static const std::string passphrase = "correct horse battery", newPassphrase = "staple battery horse";
    rows.push_back({"general: encryption turn on… cancel",
                    [](T& t) { return t.settingsPane("general") && t.controlShown(T::settings, "turn on…"); },
                    [](T& t) { return t.click(T::settings, "turn on…"); },
                    [](T& t) {
                        ASSERT_TRUE(t.controlShown(T::sheet, "create my key")) << "no key set-up sheet";
                        ASSERT_TRUE(t.click(T::sheet, "cancel"));
                        EXPECT_TRUE(t.waitFor([&] { return !t.controlNow(T::sheet, "create my key"); }));
                        EXPECT_FALSE(t.keyFile()) << "a key landed in the cloud";
                        EXPECT_TRUE(t.controlShown(T::settings, "turn on…"));
                    }});
    rows.push_back({"general: encryption turn on… create my key",
                    [](T& t) { return t.settingsPane("general") && t.controlShown(T::settings, "turn on…"); },
                    [](T& t) {
                        if (!t.click(T::settings, "turn on…") ||
                            !t.typeInto(T::sheet, "passphrase (8+ characters)", passphrase) ||
                            !t.typeInto(T::sheet, "passphrase again", passphrase) || !t.click(T::sheet, "create my key"))
                            return false;
                        // The recovery words, once saved, let the key go to the cloud.
                        return t.click(T::sheet, "i saved my recovery key") && t.click(T::sheet, "continue");
                    },
                    [](T& t) {
                        EXPECT_TRUE(t.waitFor([&] { return !t.controlNow(T::sheet, "continue"); })) << "the sheet stayed";
                        EXPECT_TRUE(t.waitFor([&] { return t.keyFile().has_value(); })) << "no key in the cloud";
                        EXPECT_TRUE(t.controlShown(T::settings, "make a new recovery key")) << "the card does not say on";
                        // Applied at once: a file written now leaves this computer locked.
                        const auto before = t.cloudFiles();
                        const std::string words = "words only this computer may read";
                        { std::ofstream(t.folder / "locked.txt") << words; }
                        std::optional<FakeGoogleDrive::File> landed;
                        EXPECT_TRUE(t.waitFor([&] {
                            for (const auto& [id, f] : t.cloudFiles())
                                if (!before.count(id) && !f.content.empty()) landed = f;
                            return landed.has_value();
                        }, 60s)) << "the file did not land";
                        if (landed) {
                            EXPECT_EQ(landed->content.find(words), std::string::npos) << "it left in the clear";
                        }
                        EXPECT_EQ(readFile(t.folder / "locked.txt"), words);
                    }});
    auto keyBefore = std::make_shared<std::optional<std::string>>();
    rows.push_back({"general: encryption new key… make new key",
                    [](T& t) { return t.settingsPane("general") && t.controlShown(T::settings, "new key…"); },
                    [keyBefore](T& t) {
                        *keyBefore = t.keyFile();
                        return t.click(T::settings, "new key…") && t.click("make a new recovery key?", "make new key");
                    },
                    [keyBefore](T& t) {
                        const std::optional<std::string> old = *keyBefore;
                        ASSERT_TRUE(t.controlShown(T::sheet, "i saved my recovery key")) << "no new words shown";
                        EXPECT_TRUE(t.waitFor([&] { return t.keyFile() != old; })) << "the key in the cloud stayed";
                        ASSERT_TRUE(t.click(T::sheet, "i saved my recovery key"));
                        ASSERT_TRUE(t.click(T::sheet, "done"));
                        EXPECT_TRUE(t.waitFor([&] { return !t.controlNow(T::sheet, "done"); })) << "the words stayed";
                    }});
    rows.push_back({"general: encryption change passphrase",
                    [](T& t) { return t.settingsPane("general") && t.controlShown(T::settings, "change"); },
                    [keyBefore](T& t) {
                        *keyBefore = t.keyFile();
                        return t.typeInto(T::settings, "new passphrase (8+ characters)", newPassphrase) &&
                               t.typeInto(T::settings, "new passphrase again", newPassphrase) &&
                               t.click(T::settings, "change");
                    },
                    [keyBefore](T& t) {
                        EXPECT_TRUE(t.controlShown(T::settings,
                                                   "passphrase changed. use the new one on other computers and the web."));
                        // The key is wrapped anew in the cloud's bundle.
                        EXPECT_TRUE(t.waitFor([&] { return t.keyFile() != *keyBefore; })) << "the bundle stayed";
                    }});
}

// ---- The general pane's SFTP servers: the sheet that adds one, then a server added
// through it (password login) against a real sshd.
void serverRows(std::vector<ControlRow>& rows) {
    using T = ProgramControls;
    rows.push_back({"general: add server… cancel", [](T& t) { return t.settingsPane("general"); },
                    [](T& t) { return t.click(T::settings, "add server…"); },
                    [](T& t) {
                        // A new server: asked for its address, not shown an old one.
                        ASSERT_TRUE(t.controlShown(T::sheet, "connect an sftp server")) << "no sftp sheet";
                        for (const char* field : {"server", "port", "user name"})
                            EXPECT_TRUE(t.controlNow(T::sheet, field, By::name)) << "no field " << field;
                        EXPECT_FALSE(t.controlNow(T::sheet, "different user or server? add it as a new server"));
                        ASSERT_TRUE(t.click(T::sheet, "cancel"));
                        EXPECT_TRUE(t.waitFor([&] { return !t.controlNow(T::sheet, "connect an sftp server"); }));
                        EXPECT_TRUE(t.servers().empty()) << "a server was added";
                    }});
    rows.push_back({"general: add server… continue (password)",
                    [](T& t) {
                        t.sshd();
                        return t.settingsPane("general");
                    },
                    [](T& t) {
                        if (!t.click(T::settings, "add server…") || !t.typeInto(T::sheet, "name", "test server") ||
                            !t.typeInto(T::sheet, "server", "127.0.0.1") ||
                            !t.typeInto(T::sheet, "port", std::to_string(t.sshd().port())) ||
                            !t.typeInto(T::sheet, "user name", SshdFixture::kUser) || !t.click(T::sheet, "password"))
                            return false;
                        // The password field, named as its mode's button is, is the next stop.
                        runTool("xdotool key --clearmodifiers Tab");
                        runTool(std::string("xdotool type --delay 20 '") + SshdFixture::kPassword + "'");
                        if (!t.typeInto(T::sheet, "folder", t.served.string()) || !t.click(T::sheet, "continue"))
                            return false;
                        // The server's key, first seen: trusted by the person.
                        return t.click(T::sheet, "trust and connect");
                    },
                    [](T& t) {
                        EXPECT_TRUE(t.waitFor([&] { return !t.controlNow(T::sheet, "trust and connect"); }, 60s))
                            << "the sheet stayed";
                        ASSERT_TRUE(t.waitFor([&] { return t.servers().size() == 1; })) << "no server in the settings";
                        const fs::path folder = t.mountPoint / t.shared().folderName(t.servers().front());
                        EXPECT_TRUE(t.waitFor([&] { return fs::exists(folder / "from-the-server.txt"); }, 60s))
                            << "the server's folder does not show its file at " << folder;
                        EXPECT_EQ(readFile(folder / "from-the-server.txt"), "served");
                        EXPECT_TRUE(t.controlShown(T::settings, "test server")) << "no row for the server";
                    }});
}

// ---- Signing out of the Google Drive account from its row: last, for every row
// before needs the account. Its failed upload, left from the start, holds the first
// sign-out back; once it is gone the second signs out.
void signOutRows(std::vector<ControlRow>& rows) {
    using T = ProgramControls;
    static const std::string question = "sign out of google drive?", refused = "can't sign out of google drive yet";
    auto stillSignedIn = [](T& t) {
        EXPECT_TRUE(fs::is_directory(t.folder)) << "the drive's folder went";
        EXPECT_TRUE(t.googleSignIn()) << "the sign-in went";
        EXPECT_TRUE(t.controlShown(T::settings, "sign out…"));
    };
    rows.push_back({"general: sign out… cancel", [](T& t) { return t.settingsPane("general"); },
                    [](T& t) { return t.click(T::settings, "sign out…") && t.click(question, "cancel"); },
                    [stillSignedIn](T& t) {
                        EXPECT_TRUE(t.waitGone(question));
                        // Not even tried: a sign-out would be refused for the waiting upload.
                        EXPECT_FALSE(eventually([&] { return t.controlNow(T::onboarding, refused); }, 2s))
                            << "cancel signed out";
                        stillSignedIn(t);
                    }});
    rows.push_back({"general: sign out… while an upload waits", [](T& t) { return t.settingsPane("general"); },
                    [](T& t) { return t.click(T::settings, "sign out…") && t.click(question, "sign out"); },
                    [stillSignedIn](T& t) {
                        EXPECT_TRUE(t.waitGone(question));
                        ASSERT_TRUE(t.controlShown(T::onboarding, refused))
                            << "no refusal shown";
                        EXPECT_TRUE(t.click(T::onboarding, "OK"));
                        stillSignedIn(t);
                    }});
    rows.push_back({"general: sign out… sign out",
                    [](T& t) {
                        // The waiting upload let go, as its cancel would.
                        MetadataStore(Paths::forAppGroup(Paths::bundleAppGroup()).dbURL(CloudID::google))
                            .removeUpload("U-failed");
                        return t.settingsPane("general");
                    },
                    [](T& t) { return t.click(T::settings, "sign out…") && t.click(question, "sign out"); },
                    [](T& t) {
                        EXPECT_TRUE(t.waitGone(question));
                        EXPECT_TRUE(t.waitFor([&] { return !fs::exists(t.folder); })) << "the drive's folder stayed";
                        EXPECT_TRUE(t.waitFor([&] { return !t.googleSignIn(); })) << "the sign-in stayed";
                        EXPECT_TRUE(t.waitFor([&] {
                            return !t.controlNow(T::settings, "sign out…") &&
                                   !t.controlNow(T::settings, "add another account…");
                        })) << "the row still shows the account signed in";
                    }});
}

std::vector<ControlRow> table() {
    using T = ProgramControls;
    const std::string fm = text(texts::fileManager);
    std::vector<ControlRow> rows;

    // ---- The tray icon
    rows.push_back({"tray icon: click opens the palette at the icon", always,
                    [](T& t) {
                        t.closePalette();
                        t.clickIcon(1);
                        return true;
                    },
                    [](T& t) {
                        ASSERT_TRUE(t.waitShown(T::palette)) << "a click on the icon opened nothing";
                        standsAtTheIcon(t, T::palette);
                        EXPECT_TRUE(t.closePalette());
                    }});
    // ---- The settings window: each pane from the sidebar
    struct PaneShows {
        std::string pane, id, control;
    };
    for (const PaneShows& p : std::vector<PaneShows>{{"uploads", "uploads", "pause on metered networks"},
                                                     {"storage", "storage", "clear cache now"},
                                                     {"ai apps", "ai", "copy the command for claude code"},
                                                     {"about", "about", "changelog"},
                                                     {"help", "help", "replay"},
                                                     {"general", "general", "appearance"}}) {
        rows.push_back({"settings sidebar: " + p.pane, always, [p](T& t) { return t.settingsPane(p.pane); },
                        [p](T& t) {
                            EXPECT_TRUE(t.controlShown(T::settings, p.control)) << "the pane " << p.pane << " did not show";
                        }});
    }

    // ---- General pane
    for (const char* look : {"night", "light"}) {
        rows.push_back({std::string("general: appearance ") + look, [](T& t) { return t.settingsPane("general"); },
                        [look](T& t) {
                            if (!t.click(T::settings, look)) return false;
                            // Applied at once: the sidebar takes the look's colour.
                            const uint32_t wash = app::colours::wash.resolve(std::string(look) == "night"
                                                                                 ? app::Appearance::night
                                                                                 : app::Appearance::light);
                            EXPECT_TRUE(eventually([&] { return t.sidebarPixel() == wash; }))
                                << "the sidebar is " << std::hex << t.sidebarPixel().value_or(0) << ", not " << wash;
                            return true;
                        },
                        [look](T& t) { EXPECT_TRUE(eventually([&] { return t.theme() == look; })) << t.theme(); }});
    }
    rows.push_back({"general: open when you log in", [](T& t) { return t.settingsPane("general"); },
                    [](T& t) {
                        const fs::path entry = t.home() / ".config/autostart/tarveldrive.desktop";
                        const bool before = fs::exists(entry);
                        if (!t.click(T::settings, "open when you log in")) return false;
                        EXPECT_TRUE(eventually([&] { return fs::exists(entry) != before; }))
                            << "the autostart entry stayed " << (before ? "there" : "away");
                        return true;
                    },
                    [](T&) {}});
    // The search key: off, the program gives its grab back and the key no longer
    // opens the palette; on, it takes the key again and the key does. The palette's
    // own key, pressed after it, shows that the first key has been handled: the
    // program handles the presses in order and logs each with its key.
    for (const bool on : {false, true}) {
        rows.push_back({"general: also open with " + text(texts::searchHotKey) + (on ? " on" : " off"),
                        [](T& t) { return t.settingsPane("general"); },
                        [on](T& t) {
                            const size_t at = t.mark();
                            if (!t.click(T::settings, "also open with " + text(texts::searchHotKey))) return false;
                            EXPECT_TRUE(eventually([&] {
                                return t.shared().defaults().boolean("searchHotkeyEnabled").value_or(true) == on;
                            }));
                            EXPECT_TRUE(t.loggedSince(at, on ? "hot key Ctrl+Alt+O registered" : "hot key Ctrl+Alt+O released"))
                                << "the switch left the key's grab as it was\n" << readFile(t.log).substr(at);
                            return true;
                        },
                        [on](T& t) {
                            const size_t at = t.mark();
                            runTool("xdotool key --clearmodifiers ctrl+alt+o");
                            runTool("xdotool key --clearmodifiers ctrl+alt+f");
                            ASSERT_TRUE(t.loggedSince(at, "hot key Ctrl+Alt+F: ")) << readFile(t.log).substr(at);
                            const std::string since = readFile(t.log).substr(at);
                            if (on) {
                                EXPECT_NE(since.find("hot key Ctrl+Alt+O: opening the palette"), std::string::npos)
                                    << "the key did not open the palette\n" << since;
                                EXPECT_NE(since.find("hot key Ctrl+Alt+F: closing the palette"), std::string::npos) << since;
                            } else {
                                EXPECT_EQ(since.find("hot key Ctrl+Alt+O: "), std::string::npos)
                                    << "the key still opens the palette\n" << since;
                                EXPECT_NE(since.find("hot key Ctrl+Alt+F: opening the palette"), std::string::npos) << since;
                            }
                            t.closePalette();
                        }});
    }
    // The drive's card shows once set-up is done: its checklist finishes on its own
    // here (a cloud connected, encryption chosen, the drive on), as a person sees it
    // tick its last step and make way for the card.
    rows.push_back({"general: drive open",
                    [](T& t) {
                        return t.settingsPane("general") &&
                               t.waitFor([&] { return !t.controlNow(T::settings, "set up tarvel drive"); }) &&
                               t.controlShown(T::settings, "drive in " + text(texts::fileManager));
                    },
                    [](T& t) {
                        const size_t at = t.openedText().size();
                        if (!t.click(T::settings, "open")) return false;
                        EXPECT_TRUE(t.openedSince(at, "file://")) << t.openedText();
                        return true;
                    },
                    [](T&) {}});
    rows.push_back({"general: share anonymous usage stats", [](T& t) { return t.settingsPane("general"); },
                    [](T& t) {
                        const bool before = app::Defaults::standard().boolean("analyticsOff");
                        if (!t.click(T::settings, "share anonymous usage stats")) return false;
                        EXPECT_TRUE(eventually([&] { return app::Defaults::standard().boolean("analyticsOff") != before; }));
                        return true;
                    },
                    [](T&) {}});

    encryptionCardRows(rows);
    serverRows(rows);

    // ---- Uploads pane
    rows.push_back({"uploads: bandwidth fixed", [](T& t) { return t.settingsPane("uploads"); },
                    [](T& t) { return t.click(T::settings, "fixed"); },
                    [](T& t) {
                        EXPECT_TRUE(eventually([&] { return t.shared().bandwidthMode().kind() == BandwidthMode::Kind::fixed; }));
                    }});
    rows.push_back({"uploads: limit +", [](T& t) { return t.settingsPane("uploads"); },
                    [](T& t) {
                        const double before = t.shared().bandwidthMode().mbps();
                        if (!t.click(T::settings, "+")) return false;
                        EXPECT_TRUE(eventually([&] { return t.shared().bandwidthMode().mbps() > before; }));
                        return true;
                    },
                    [](T&) {}});
    rows.push_back({"uploads: bandwidth no limit", [](T& t) { return t.settingsPane("uploads"); },
                    [](T& t) { return t.click(T::settings, "no limit"); },
                    [](T& t) {
                        EXPECT_TRUE(eventually([&] { return t.shared().bandwidthMode().kind() == BandwidthMode::Kind::off; }));
                    }});
    // With no limit the first stepper is the parallel uploads'.
    for (const auto& [sign, count] : std::vector<std::pair<std::string, int>>{{"+", 5}, {"−", 4}}) {
        rows.push_back({"uploads: parallel uploads " + sign, [](T& t) { return t.settingsPane("uploads"); },
                        [sign](T& t) { return t.click(T::settings, sign); },
                        [count](T& t) {
                            EXPECT_TRUE(eventually([&] { return t.shared().parallelUploads() == count; }))
                                << t.shared().parallelUploads();
                        }});
    }
    rows.push_back({"uploads: pause on metered networks", [](T& t) { return t.settingsPane("uploads"); },
                    [](T& t) { return t.click(T::settings, "pause on metered networks"); },
                    [](T& t) { EXPECT_TRUE(eventually([&] { return t.shared().pauseOnMetered(); })); }});

    // ---- Storage pane
    rows.push_back({"storage: clear cache now", [](T& t) { return t.settingsPane("storage"); },
                    [](T& t) {
                        // A piece of a file read earlier, in the cloud's chunk cache.
                        fs::path chunk;
                        {
                            ChunkCache::Options options;
                            options.dir = Paths::forAppGroup(Paths::bundleAppGroup()).chunksDir(CloudID::google);
                            options.diskReserve = 0;
                            ChunkCache cache(options);
                            const ChunkKey key{"F-read", "1", 0};
                            cache.write(key, std::string(4096, 'c'));
                            chunk = cache.fileURL(key);
                        }
                        EXPECT_TRUE(fs::exists(chunk));
                        if (!t.click(T::settings, "clear cache now")) return false;
                        EXPECT_TRUE(eventually([&] { return !fs::exists(chunk); })) << "the cache kept its pieces";
                        return true;
                    },
                    [](T&) {}});

    rows.push_back({"storage: local cache limit", [](T& t) { return t.settingsPane("storage"); },
                    [](T& t) {
                        const int64_t before = t.shared().cacheCapBytes();
                        // A click on the slider's groove, right of its knob near the
                        // low end, moves the limit up.
                        if (!t.click(T::settings, "local cache limit")) return false;
                        EXPECT_TRUE(eventually([&] { return t.shared().cacheCapBytes() > before; }))
                            << "the limit stayed at " << before;
                        return true;
                    },
                    [](T&) {}});

    // ---- AI apps pane
    rows.push_back({"ai apps: connect claude desktop", [](T& t) { return t.settingsPane("ai apps"); },
                    [](T& t) { return t.click(T::settings, "connect"); },
                    [](T& t) {
                        const fs::path config = t.home() / ".config/Claude/claude_desktop_config.json";
                        EXPECT_TRUE(eventually([&] { return fs::exists(config); })) << "no configuration landed";
                        EXPECT_NE(readFile(config).find("tarveldrive"), std::string::npos) << readFile(config);
                    }});
    rows.push_back({"ai apps: connect cursor", [](T& t) { return t.settingsPane("ai apps"); },
                    [](T& t) { return t.click(T::settings, "connect"); },
                    [](T& t) {
                        const fs::path config = t.home() / ".cursor/mcp.json";
                        EXPECT_TRUE(eventually([&] { return fs::exists(config); })) << "no configuration landed";
                    }});

    rows.push_back({"ai apps: copy the command for claude code", [](T& t) { return t.settingsPane("ai apps"); },
                    [](T& t) { return t.click(T::settings, "copy the command for claude code"); },
                    [](T& t) {
                        // Read by another X client, as a terminal would paste it.
                        EXPECT_TRUE(eventually([] {
                            return runTool("xclip -o -selection clipboard").find("claude mcp add") != std::string::npos;
                        })) << runTool("xclip -o -selection clipboard");
                        EXPECT_TRUE(t.controlShown(T::settings, "copied"));
                    }});

    // ---- About pane: its links open in the browser
    for (const auto& [button, part] : std::vector<std::pair<std::string, std::string>>{
             {"changelog", "changelog"}, {"email us", "mailto:"}, {"privacy", "privacy"}, {"terms", "terms"}}) {
        rows.push_back({"about: " + button, [](T& t) { return t.settingsPane("about"); },
                        [button, part](T& t) {
                            const size_t at = t.openedText().size();
                            if (!t.click(T::settings, button)) return false;
                            EXPECT_TRUE(t.openedSince(at, part)) << t.openedText();
                            return true;
                        },
                        [](T&) {}});
    }

    // ---- Help pane
    rows.push_back({"help: replay", [](T& t) { return t.settingsPane("help"); },
                    [](T& t) { return t.click(T::settings, "replay"); },
                    [](T& t) { EXPECT_TRUE(t.waitShown(T::onboarding)) << "the tour did not open"; }});

    // ---- The onboarding's pages (opened by the row above)
    for (int page = 2; page <= 5; ++page) {
        rows.push_back({"onboarding: next to page " + std::to_string(page),
                        [](T& t) { return t.waitShown(T::onboarding); },
                        [](T& t) { return t.click(T::onboarding, "next"); },
                        [page](T& t) {
                            EXPECT_TRUE(t.controlShown(T::onboarding, std::to_string(page) + " / 5"));
                        }});
    }
    rows.push_back({"onboarding: back", [](T& t) { return t.waitShown(T::onboarding); },
                    [](T& t) { return t.click(T::onboarding, "back"); },
                    [](T& t) { EXPECT_TRUE(t.controlShown(T::onboarding, "4 / 5")); }});
    for (const bool mute : {true, false}) {
        rows.push_back({mute ? "onboarding: mute music" : "onboarding: play music",
                        [](T& t) { return t.waitShown(T::onboarding); },
                        [mute](T& t) { return t.click(T::onboarding, mute ? "mute music" : "play music", By::tooltip); },
                        [mute](T& t) {
                            EXPECT_TRUE(eventually([&] { return app::Defaults::standard().boolean("onboardingMuted") == mute; }));
                            EXPECT_TRUE(t.controlShown(T::onboarding, mute ? "play music" : "mute music", By::tooltip));
                        }});
    }
    for (const bool dark : {true, false}) {
        rows.push_back({dark ? "onboarding: dark mode" : "onboarding: light mode",
                        [](T& t) { return t.waitShown(T::onboarding); },
                        [dark](T& t) { return t.click(T::onboarding, dark ? "dark mode" : "light mode", By::tooltip); },
                        [dark](T& t) {
                            EXPECT_TRUE(eventually([&] { return t.theme() == (dark ? "night" : "light"); })) << t.theme();
                            EXPECT_TRUE(t.controlShown(T::onboarding, dark ? "light mode" : "dark mode", By::tooltip));
                        }});
    }
    rows.push_back({"onboarding: close", [](T& t) { return t.waitShown(T::onboarding); },
                    [](T& t) { return t.click(T::onboarding, "close (esc)", By::tooltip); },
                    [](T& t) { EXPECT_TRUE(t.waitGone(T::onboarding)); }});

    // ---- The palette's action rows
    rows.push_back({"palette: open tarvel drive in " + fm, always,
                    [fm](T& t) {
                        const size_t at = t.openedText().size();
                        if (!t.paletteRow("open tarvel drive", "open tarvel drive in " + fm)) return false;
                        EXPECT_TRUE(t.openedSince(at, "file://")) << t.openedText();
                        return true;
                    },
                    [](T&) {}});
    rows.push_back({"palette: pause syncing", always, [](T& t) { return t.paletteRow("pause", "pause syncing"); },
                    [](T& t) {
                        EXPECT_TRUE(eventually([&] { return t.shared().syncPaused(); }));
                        EXPECT_TRUE(t.shown(T::palette)) << "the palette stays open";
                    }});
    rows.push_back({"palette: resume syncing", always, [](T& t) { return t.paletteRow("resume", "resume syncing"); },
                    [](T& t) { EXPECT_TRUE(eventually([&] { return !t.shared().syncPaused(); })); }});
    rows.push_back({"palette: show upload progress", always,
                    [](T& t) { return t.paletteRow("upload progress", "show upload progress"); },
                    [](T& t) {
                        ASSERT_TRUE(t.waitShown("tarvel drive uploads"));
                        standsAtTheIcon(t, "tarvel drive uploads");
                        // Nothing is uploading: the pill goes once its few seconds are up.
                        EXPECT_TRUE(t.waitGone("tarvel drive uploads")) << "the pill stayed up with nothing uploading";
                    }});
    rows.push_back({"palette: hide from " + text(texts::taskbar), always,
                    [](T& t) { return t.paletteRow("taskbar", "hide from " + text(texts::taskbar)); },
                    [](T&) {
                        EXPECT_TRUE(eventually([&] { return !app::Defaults::standard().boolean("showInDock", true); }));
                    }});
    rows.push_back({"palette: show in " + text(texts::taskbar), always,
                    [](T& t) { return t.paletteRow("taskbar", "show in " + text(texts::taskbar)); },
                    [](T&) {
                        EXPECT_TRUE(eventually([&] { return app::Defaults::standard().boolean("showInDock", false); }));
                    }});
    rows.push_back({"palette: send feedback", always,
                    [](T& t) {
                        const size_t at = t.openedText().size();
                        if (!t.paletteRow("feedback", "send feedback")) return false;
                        EXPECT_TRUE(t.openedSince(at, "?subject=tarveldrive%20feedback")) << t.openedText();
                        return true;
                    },
                    [](T&) {}});
    rows.push_back({"palette: your google drive account", always,
                    [](T& t) {
                        const size_t at = t.openedText().size();
                        if (!t.paletteRow("account", "your google drive account")) return false;
                        EXPECT_TRUE(t.openedSince(at, "https://")) << t.openedText();
                        return true;
                    },
                    [](T&) {}});
    rows.push_back({"palette: take the tour again", always,
                    [](T& t) { return t.paletteRow("tour", "take the tour again"); },
                    [](T& t) {
                        EXPECT_TRUE(t.waitShown(T::onboarding));
                        EXPECT_TRUE(t.controlShown(T::onboarding, "1 / 5"));
                        t.click(T::onboarding, "close (esc)", By::tooltip);
                        EXPECT_TRUE(t.waitGone(T::onboarding));
                    }});
    rows.push_back({"palette: settings", always, [](T& t) { return t.paletteRow("settings", "settings"); },
                    [](T& t) {
                        EXPECT_TRUE(t.waitGone(T::palette));
                        EXPECT_TRUE(t.waitShown(T::settings));
                        EXPECT_TRUE(t.controlShown(T::settings, "appearance")) << "not on the general pane";
                    }});

    // ---- The palette's bar
    rows.push_back({"palette bar: help", [](T& t) { return t.settingsPane("general") && t.openPalette(); },
                    [](T& t) { return t.click(T::palette, "help: the tour and show me how", By::tooltip); },
                    [](T& t) {
                        EXPECT_TRUE(t.waitGone(T::palette));
                        EXPECT_TRUE(t.controlShown(T::settings, "replay")) << "not on the help pane";
                    }});
    rows.push_back({"palette bar: settings", [](T& t) { return t.openPalette(); },
                    [](T& t) { return t.click(T::palette, "settings (" + text(texts::settingsShortcut) + ")", By::tooltip); },
                    [](T& t) {
                        EXPECT_TRUE(t.waitGone(T::palette));
                        EXPECT_TRUE(t.controlShown(T::settings, "appearance")) << "not on the general pane";
                    }});

    // ---- The drop panel: a file dragged from another program toward the icon opens
    // the panel; dropped on its card, the file lands in the drive's default cloud.
    rows.push_back({"drop panel: a file dropped on its card lands in the drive",
                    [](T& t) { return t.closePalette(); },
                    [](T& t) {
                        const fs::path from = t.home() / "to drop" / "dropped notes.txt";
                        fs::create_directories(from.parent_path());
                        std::ofstream(from) << "dropped";
                        return t.dragOntoDropCard(from);
                    },
                    [](T& t) {
                        EXPECT_TRUE(eventually([&] { return readFile(t.folder / "dropped notes.txt") == "dropped"; }))
                            << "the dropped file is not in the drive";
                        EXPECT_TRUE(t.waitGone("tarvel drive drop")) << "the drop panel stayed";
                        EXPECT_TRUE(fs::exists(t.home() / "to drop" / "dropped notes.txt")) << "a drop copies";
                        t.endDragSource();
                    }});

    // ---- "add files from this computer…": its chooser takes a folder, which lands whole.
    rows.push_back({"palette: add files from this computer… takes a folder", always,
                    [](T& t) {
                        const fs::path from = t.home() / "to add" / "holiday";
                        fs::create_directories(from);
                        std::ofstream(from / "beach.txt") << "sand";
                        if (!t.paletteRow("add files", "add files from this computer\u2026")) return false;
                        // The chooser opens over the palette with the keyboard in its name field.
                        if (!t.waitFor([&] { return !t.focused(T::palette) && !t.focused(T::settings); })) {
                            ADD_FAILURE() << "no chooser took the keyboard:" << t.describeWindows();
                            return false;
                        }
                        runTool("xdotool type --delay 20 '" + from.string() + "'");
                        runTool("xdotool key --clearmodifiers Return");
                        return true;
                    },
                    [](T& t) {
                        EXPECT_TRUE(eventually([&] { return readFile(t.folder / "holiday" / "beach.txt") == "sand"; }))
                            << "the chosen folder is not in the drive";
                        EXPECT_TRUE(fs::exists(t.home() / "to add" / "holiday" / "beach.txt")) << "adding copies";
                    }});

    // ---- The palette's action panel on a file row (its key), and each action it offers
    rows.push_back({"palette file row: " + text(texts::actionsShortcut) + " opens its actions", always,
                    [](T& t) { return t.fileRowActions("palette notes", "palette notes.txt"); },
                    [](T& t) {
                        EXPECT_TRUE(t.actionShown("open"));
                        EXPECT_TRUE(t.actionShown("reveal in " + text(texts::fileManager)));
                        EXPECT_TRUE(t.actionShown("copy tarvel drive link"));
                    },
                    false, "unproven: passes on its own (TD_CONTROL_ROWS) but not after the rows before it in the whole table, where the open action panel is listed yet not found by its name"});
    rows.push_back({"palette file row action: open", [](T& t) { return t.fileRowActions("palette notes", "palette notes.txt"); },
                    [](T& t) {
                        const size_t at = t.openedText().size();
                        if (!t.clickAction("open")) return false;
                        EXPECT_TRUE(t.openedSince(at, "palette%20notes.txt")) << "the file was not opened: " << t.openedText();
                        return true;
                    },
                    [](T& t) { EXPECT_TRUE(t.waitGone(T::palette)); },
                    false, "unproven: passes on its own (TD_CONTROL_ROWS) but not after the rows before it in the whole table, where the open action panel is listed yet not found by its name"});
    rows.push_back({"palette file row action: reveal in " + text(texts::fileManager),
                    [](T& t) { return t.fileRowActions("palette notes", "palette notes.txt"); },
                    [](T& t) {
                        const size_t at = t.openedText().size();
                        if (!t.clickAction("reveal in " + text(texts::fileManager))) return false;
                        // No file manager answers on the test's bus: the file's folder opens.
                        const std::string shown =
                            QUrl::fromLocalFile(QString::fromStdString(t.folder.string())).toString(QUrl::FullyEncoded).toStdString();
                        EXPECT_TRUE(t.openedSince(at, shown + "\n")) << t.openedText();
                        EXPECT_EQ(t.openedText().find("palette%20notes.txt", at), std::string::npos)
                            << "the file was opened, not revealed";
                        return true;
                    },
                    [](T& t) { EXPECT_TRUE(t.waitGone(T::palette)); },
                    false, "unproven: passes on its own (TD_CONTROL_ROWS) but not after the rows before it in the whole table, where the open action panel is listed yet not found by its name"});
    rows.push_back({"palette file row action: copy tarvel drive link",
                    [](T& t) {
                        // xclip stays to serve the selection: nothing of it may hold the output pipe.
                        runTool("printf before | xclip -selection clipboard -i >/dev/null");
                        return t.fileRowActions("palette notes", "palette notes.txt");
                    },
                    [](T& t) { return t.clickAction("copy tarvel drive link"); },
                    [](T& t) {
                        std::string link;
                        EXPECT_TRUE(eventually([&] { return (link = runTool("xclip -o -selection clipboard")) != "before"; }));
                        EXPECT_NE(link.find("/s/" + t.notesId + "#"), std::string::npos) << link;
                        const auto file = t.server().file(t.notesId);
                        EXPECT_TRUE(file && !file->permissions.empty()) << "the file is not readable by the link";
                        EXPECT_TRUE(t.controlShown(T::palette, "link copied"));
                        EXPECT_FALSE(t.actionShown("open")) << "the action panel stayed open";
                    },
                    false, "unproven: passes on its own (TD_CONTROL_ROWS) but not after the rows before it in the whole table, where the open action panel is listed yet not found by its name"});

    // ---- The palette's questions, each answered both ways: quitting while a file
    // uploads (the upload held at the server), and cancelling that upload.
    rows.push_back({"palette quit question: keep uploading", [](T& t) { return t.quitAsked(); },
                    [](T& t) { return t.clickWithin(T::quitQuestion(), "keep uploading"); },
                    [](T& t) {
                        EXPECT_TRUE(t.waitFor([&] { return !t.controlNow(T::palette, T::quitAnyway()); }))
                            << "the question stayed";
                        EXPECT_TRUE(t.running());
                        EXPECT_TRUE(t.heldInFlight()) << "the upload went";
                    },
                    false, "unproven: passes on its own (TD_CONTROL_ROWS) but not yet after the rows before it in the whole table; the upload it holds must be gone before the later quit rows"});
    rows.push_back({"palette quit question: quit anyway", [](T& t) { return t.quitAsked(); },
                    [](T& t) { return t.clickWithin(T::quitQuestion(), T::quitAnyway()); },
                    [](T& t) {
                        quits(t);
                        EXPECT_TRUE(t.heldInFlight()) << "the upload carries on next time";
                    },
                    true, "unproven: passes on its own (TD_CONTROL_ROWS) but not yet after the rows before it in the whole table; the upload it holds must be gone before the later quit rows"});
    rows.push_back({"palette upload row action: cancel upload asks", [](T& t) { return t.heldRowSelected(); },
                    [](T& t) { return t.openActions("cancel upload") && t.clickAction("cancel upload"); },
                    [](T& t) {
                        EXPECT_TRUE(t.controlShown(T::palette, T::cancelQuestion())) << t.paletteNames();
                        EXPECT_FALSE(t.actionShown("cancel upload")) << "the action panel stayed open";
                    },
                    false, "unproven: passes on its own (TD_CONTROL_ROWS) but not after the rows before it in the whole table, where the open action panel is listed yet not found by its name"});
    rows.push_back({"palette upload row: its cancel button asks", [](T& t) { return t.heldRowSelected(); },
                    [](T& t) { return t.click(T::palette, "cancel upload"); },
                    [](T& t) { EXPECT_TRUE(t.controlShown(T::palette, T::cancelQuestion())) << t.paletteNames(); },
                    false, "unproven: passes on its own (TD_CONTROL_ROWS) but not yet after the rows before it in the whole table; the upload it holds must be gone before the later quit rows"});
    rows.push_back({"palette cancel question: keep uploading", [](T& t) { return t.cancelAsked(); },
                    [](T& t) { return t.clickWithin(T::cancelQuestion(), "keep uploading  esc"); },
                    [](T& t) {
                        EXPECT_TRUE(t.waitFor([&] { return !t.controlNow(T::palette, "keep uploading  esc"); }))
                            << "the question stayed";
                        EXPECT_TRUE(t.heldInFlight()) << "the upload went";
                        EXPECT_TRUE(fs::exists(t.folder / T::held));
                    },
                    false, "unproven: passes on its own (TD_CONTROL_ROWS) but not yet after the rows before it in the whole table; the upload it holds must be gone before the later quit rows"});
    rows.push_back({"palette cancel question: cancel upload", [](T& t) { return t.cancelAsked(); },
                    [](T& t) { return t.clickWithin(T::cancelQuestion(), "cancel upload"); },
                    [](T& t) {
                        EXPECT_TRUE(t.waitFor([&] { return !t.heldInFlight(); }, 60s)) << "the upload goes on";
                        // The request the server held answers now: the upload stops at
                        // its next step, as one the cloud is slow to take would.
                        t.letUploadsGo();
                        EXPECT_TRUE(t.waitFor([&] { return !fs::exists(t.folder / T::held); }))
                            << "the cancelled file stays in the drive";
                        EXPECT_TRUE(t.controlShown(T::palette, "upload cancelled")) << t.paletteNames();
                        const auto landed = t.server().children(t.cloud().rootId());
                        EXPECT_TRUE(std::none_of(landed.begin(), landed.end(), [](const auto& f) { return f.name == T::held; }))
                            << "the cancelled file reached the cloud";
                    },
                    false, "unproven: passes on its own (TD_CONTROL_ROWS) but not yet after the rows before it in the whole table; the upload it holds must be gone before the later quit rows"});

    // ---- Lessons, from the palette and from the help pane
    rows.push_back({"palette: show me how: show me around", always,
                    [](T& t) {
                        const size_t at = t.mark();
                        if (!t.paletteRow("show me around", "show me how: show me around")) return false;
                        EXPECT_TRUE(t.loggedSince(at, "lesson started: basics"));
                        return true;
                    },
                    [](T&) {}});

    // ---- Hiding: Ctrl+H in the palette
    rows.push_back({"palette: Ctrl+H hides tarvel drive", [](T& t) { return t.openPalette(); },
                    [](T&) {
                        runTool("xdotool key --clearmodifiers ctrl+h");
                        return true;
                    },
                    [](T& t) {
                        const std::optional<std::string> icon = t.icon();
                        ASSERT_TRUE(icon);
                        EXPECT_TRUE(t.waitFor([&] { return t.logged("command hide"); }));
                        EXPECT_TRUE(t.waitFor([&] { return t.windows() == std::set<std::string>{*icon}; }))
                            << "the windows stay, or the icon went with them:" << t.describeWindows();
                        // The lesson started above goes on: its guide, placing its
                        // panels every half second, keeps them away while hidden.
                        EXPECT_FALSE(eventually([&] { return t.windows() != std::set<std::string>{*icon}; }, 2s))
                            << "a window came back by itself:" << t.describeWindows();
                        EXPECT_EQ(t.icon(), icon);
                        t.clickIcon(1);
                        EXPECT_TRUE(t.waitFor([&] { return t.windows().size() > 1; })) << "the icon no longer opens anything";
                    }});

    // ---- Quitting from the palette, its bar and the keyboard (each on a new start)
    rows.push_back({"help: start (show me around)", [](T& t) { return t.settingsPane("help"); },
                    [](T& t) {
                        const size_t at = t.mark();
                        if (!t.click(T::settings, "start")) return false;
                        EXPECT_TRUE(t.loggedSince(at, "lesson started: basics"));
                        return true;
                    },
                    [](T&) {}});
    rows.push_back({"palette: quit tarvel drive", always,
                    [](T& t) { return t.paletteRow("quit", "quit tarvel drive"); }, [](T& t) { quits(t); }, true});
    rows.push_back({"palette: show me how: add another account", always,
                    [](T& t) {
                        const size_t at = t.mark();
                        if (!t.paletteRow("add another account", "show me how: add another account")) return false;
                        EXPECT_TRUE(t.loggedSince(at, "lesson started: accounts"));
                        return true;
                    },
                    [](T&) {}});
    rows.push_back({"palette: add another google drive account…", always,
                    [](T& t) {
                        const size_t at = t.openedText().size();
                        if (!t.paletteRow("another google", "add another google drive account…")) return false;
                        // The sign-in opens in the browser, at the local sign-in server.
                        EXPECT_TRUE(t.openedSince(at, "http://127.0.0.1")) << t.openedText();
                        return true;
                    },
                    [](T&) {}});
    rows.push_back({"palette bar: quit (⏻)", [](T& t) { return t.openPalette(); },
                    [](T& t) { return t.click(T::palette, "quit tarvel drive (" + text(texts::quitShortcut) + ")", By::tooltip); },
                    [](T& t) { quits(t); }, true});
    rows.push_back({"settings window: Ctrl+Q", [](T& t) { return t.settingsPane("general"); },
                    [](T& t) {
                        if (!t.waitFor([&] { return t.focused(T::settings); })) return false;
                        runTool("xdotool key --clearmodifiers ctrl+q");
                        return true;
                    },
                    [](T& t) {
                        quits(t);
                        EXPECT_TRUE(t.logged("command quit"));
                    },
                    true});
    signOutRows(rows);
    return rows;
}

void ProgramControls::run(const std::vector<ControlRow>& rows) {
    std::vector<std::string> failed;
    for (const ControlRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::cerr << "row: " << row.name << std::endl;
        const int before = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
        if (!running()) {
            stop();
            ASSERT_TRUE(start()) << "the program did not start\n" << readFile(log);
        }
        const size_t at = mark();
        const bool reached = row.reach(*this);
        EXPECT_TRUE(reached) << "could not reach the control";
        if (reached) {
            const bool pressed = row.press(*this);
            EXPECT_TRUE(pressed) << "could not press the control";
            screenshot(row.name);
            if (pressed) row.check(*this);
        }
        const bool ok = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() == before;
        if (!ok) {
            failed.push_back(row.name);
            // What the program said while the row ran: the next start clears the log.
            const std::string all = readFile(log);
            std::cerr << "--- the program's log since the row began\n" << all.substr(std::min(at, all.size())) << std::endl;
        }
        // After a failure the program's state is unknown: the next row starts afresh.
        if (!ok || row.ends) stop();
    }
    EXPECT_TRUE(failed.empty()) << [&] {
        std::string all;
        for (auto& f : failed) all += "\n  " + f;
        return "rows that failed:" + all + "\n--- last program log\n" + readFile(log);
    }();
}

// The rows with (or without) a gap; TD_CONTROL_ROWS="words|other words" keeps those
// whose name holds one of the words (to look at a few rows).
std::vector<ControlRow> rowsWhere(bool gap) {
    std::vector<std::string> only;
    if (const char* words = std::getenv("TD_CONTROL_ROWS")) {
        std::istringstream in(words);
        for (std::string w; std::getline(in, w, '|');) only.push_back(w);
    }
    auto wanted = [&](const std::string& name) {
        return only.empty() ||
               std::any_of(only.begin(), only.end(), [&](const std::string& w) { return name.find(w) != std::string::npos; });
    };
    std::vector<ControlRow> out;
    for (ControlRow& row : table())
        if (row.gap.empty() != gap && wanted(row.name)) out.push_back(std::move(row));
    return out;
}

TEST_F(ProgramControls, EachControlDoesWhatItSays) { run(rowsWhere(false)); }

// The rows of controls the program does not wire yet, each naming what is missing
// (`ControlRow::gap`): run with --gtest_also_run_disabled_tests; a row that passes
// has had its wire mended and moves to the table above by dropping its gap.
TEST_F(ProgramControls, DISABLED_KnownGaps) { run(rowsWhere(true)); }

}  // namespace
}  // namespace tarvel::testing
