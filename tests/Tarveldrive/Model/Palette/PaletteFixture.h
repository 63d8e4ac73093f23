// The palette over a real model (real stores, FakeClock) and a host that records
// every request and answers the cloud actions as a test scripts them.
#pragma once

#include "../App/ModelFixture.h"

#include "Tarveldrive/Model/Palette/Palette.h"
#include "Tarveldrive/Model/Palette/PillController.h"
#include "Tarveldrive/Model/Runtime/Sleep.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace tarvel::app::testing {

class FakePaletteHost final : public PaletteHost {
public:
    explicit FakePaletteHost(MainQueue& queue, const bool& mounted) : queue_(queue), mounted_(mounted) {}

    // Every request, one line each ("openItem f1 a.txt", "hidePalette restore", ...).
    std::vector<std::string> calls;
    bool dock = true;
    bool reconnecting = false;
    bool relaunch = false;
    bool relaunchHeld = false;
    bool locked = false;
    std::vector<std::string> addFromKeys;
    std::vector<RecentFolder> folders;
    std::vector<LessonOffer> lessonList;
    std::vector<std::string> clipboard;
    std::vector<std::pair<std::string, nlohmann::json>> events;

    // Scripted answers; each may throw.
    std::function<CancelAnswer(const Upload&)> cancelAnswer = [](const Upload&) { return CancelAnswer{true, true}; };
    Duration cancelWaitDelay = std::chrono::seconds(3);
    CancelWait cancelWaitAnswer = CancelWait::gone;
    std::function<CancelCount(const std::vector<Upload>&)> cancelCount = [](const std::vector<Upload>& u) {
        return CancelCount{int(u.size()), true, 0};
    };
    std::function<std::string(const Item&)> link = [](const Item& i) { return "https://share.example/" + i.driveId; };

    bool has(const std::string& call) const { return std::find(calls.begin(), calls.end(), call) != calls.end(); }
    int count(const std::string& call) const { return int(std::count(calls.begin(), calls.end(), call)); }

    bool isMounted() override { return mounted_; }
    bool showInDock() override { return dock; }
    std::vector<std::string> addFromClouds() override { return addFromKeys; }
    std::vector<RecentFolder> folderRows() override { return folders; }
    std::vector<LessonOffer> lessons() override { return lessonList; }
    bool reconnectRunning() override { return reconnecting; }
    Task<bool> encryptionLocked() override { co_return locked; }
    DriveStats stats;
    void loadStats(std::function<void(DriveStats)> done) override {
        queue_.post([done, s = stats] { done(s); });
    }

    void showPalette(std::optional<Anchor> anchor) override {
        calls.push_back(anchor ? "showPalette anchored" : "showPalette");
    }
    void hidePalette(bool restoreFocus) override {
        calls.push_back(restoreFocus ? "hidePalette restore" : "hidePalette");
    }
    void showPill(bool visible) override { calls.push_back(visible ? "showPill" : "hidePill"); }
    void showQuittingPill() override { calls.push_back("showQuittingPill"); }
    std::optional<Anchor> trayAnchor() override { return Anchor{100, 0, 24, 24}; }

    void openSettings(const std::string& pane) override { calls.push_back("openSettings " + pane); }
    void showOnboarding() override { calls.push_back("showOnboarding"); }
    void setShowInDock(bool show) override {
        calls.push_back(show ? "setShowInDock on" : "setShowInDock off");
        dock = show;
    }
    void startLesson(const std::string& id) override { calls.push_back("startLesson " + id); }
    void checkForUpdates() override { calls.push_back("checkForUpdates"); }
    void openUrl(const std::string& url) override { calls.push_back("openUrl " + url); }
    void copyText(const std::string& text) override { clipboard.push_back(text); }
    void chooseFilesToAdd() override { calls.push_back("chooseFilesToAdd"); }

    void openItem(const std::string& id, const std::string& name) override { calls.push_back("openItem " + id + " " + name); }
    void revealItem(const std::string& id) override { calls.push_back("revealItem " + id); }
    void openDrive(const std::optional<std::string>& key) override {
        calls.push_back("openDrive" + (key ? " " + *key : std::string()));
    }
    void addFrom(const std::string& key) override { calls.push_back("addFrom " + key); }
    void reconnect(const std::string& key) override { calls.push_back("reconnect " + key); }
    void addAccount(CloudProvider p) override { calls.push_back("addAccount " + Provider::rawValue(p)); }
    Task<CancelAnswer> cancelUpload(Upload upload) override {
        calls.push_back("cancelUpload " + upload.id);
        co_return cancelAnswer(upload);
    }
    Task<CancelWait> cancelAndWait(std::string id) override {
        calls.push_back("cancelAndWait " + id);
        co_await sleepFor(queue_, cancelWaitDelay);
        co_return cancelWaitAnswer;
    }
    Task<CancelCount> cancelUploads(std::vector<Upload> uploads) override {
        std::string line = "cancelUploads";
        for (auto& u : uploads) line += " " + u.id;
        calls.push_back(line);
        co_return cancelCount(uploads);
    }
    Task<std::string> shareLink(Item item) override {
        calls.push_back("shareLink " + item.driveId);
        co_return link(item);
    }
    void postSignal() override { calls.push_back("postSignal"); }
    void terminate() override { calls.push_back("terminate"); }
    void setQuitConfirmed() override { calls.push_back("setQuitConfirmed"); }
    bool runPostponedRelaunch() override {
        if (!relaunch) return false;
        calls.push_back("relaunch");
        relaunch = false;
        return true;
    }
    bool relaunchWaiting() override { return relaunch; }
    void refreshQuotas() override { calls.push_back("refreshQuotas"); }
    void track(const std::string& event, const nlohmann::json& properties) override {
        events.emplace_back(event, properties);
    }

private:
    MainQueue& queue_;
    const bool& mounted_;
};

class PaletteTest : public ModelTest {
protected:
    FakePaletteHost host{queue, mounted};
    Background searchPool{queue, 0};
    std::unique_ptr<Palette> palette;
    std::unique_ptr<PillController> pill;

    ~PaletteTest() override {
        // Lets the sequences a test started run out before their owners go.
        clock.advance(std::chrono::minutes(1));
        pill.reset();
        palette.reset();
    }

    Palette& makePalette() {
        if (!model) build();
        palette = std::make_unique<Palette>(*model, host, searchPool);
        pill = std::make_unique<PillController>(*model, host, *palette);
        return *palette;
    }

    // Puts files and folders into a cloud's store.
    static void addItem(MetadataStore& store, const std::string& id, const std::string& name, bool folder = false,
                        int64_t size = 0, std::optional<int64_t> openedAt = {},
                        const std::string& parent = "root") {
        std::optional<SystemTime> opened;
        if (openedAt) opened = SystemTime(std::chrono::seconds(*openedAt));
        Item i(id, parent, name, std::nullopt, folder, size, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
               false, false, opened, std::nullopt);
        store.pool().write([&](db::WriteTx& tx) { i.insert(tx.db); });
    }

    std::vector<std::string> ids(const std::vector<PaletteRow>& rows) const {
        std::vector<std::string> out;
        for (auto& r : rows) out.push_back(r.id);
        return out;
    }
    std::vector<std::string> rowIds() const { return ids(palette->rows()); }
    std::optional<PaletteRow> rowById(const std::string& id) const {
        for (auto& r : palette->rows())
            if (r.id == id) return r;
        return std::nullopt;
    }
    void type(const std::string& text) {
        palette->setQuery(text);
        queue.drain();
    }
    static PaletteKey key(PaletteKey::Code code, bool ctrl = false, bool shift = false, bool repeat = false) {
        return PaletteKey{code, ctrl, shift, repeat};
    }
};

}  // namespace tarvel::app::testing
