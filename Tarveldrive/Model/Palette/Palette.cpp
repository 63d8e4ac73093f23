#include "Tarveldrive/Model/Palette/Palette.h"

#include "Platform/UnicodeText.h"
#include "Store/MetadataStore.h"
#include "Store/NameIndex.h"
#include "Tarveldrive/Model/App/AppModel.h"
#include "Tarveldrive/Model/Onboarding/ReadableError.h"
#include "Tarveldrive/Model/Palette/PaletteTexts.h"
#include "Tarveldrive/Model/Palette/PillController.h"
#include "Tarveldrive/Model/Runtime/Sleep.h"
#include "Tarveldrive/Model/Texts/PlatformTexts.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <future>
#include <type_traits>

namespace tarvel::app {

using namespace std::chrono_literals;

Palette::Palette(AppModel& model, PaletteHost& host, Background& search) : model_(model), host_(host), search_(search) {}

Palette::~Palette() { *alive_ = false; }

// ---- Opening and closing

void Palette::open(std::optional<Anchor> anchor) {
    host_.track("palette_opened", nlohmann::json::object());
    refresh();
    host_.refreshQuotas();
    appeared.set(false);
    selectedId.set("");
    visible.set(true);
    host_.showPalette(anchor);
    appeared.set(true);
}

void Palette::close(bool restoreFocus) {
    if (!visible.get()) return;
    appeared.set(false);
    actionsOpen.set(false);
    pendingCancel.set(std::nullopt);
    pendingQuit.set(false);
    visible.set(false);
    host_.hidePalette(restoreFocus);
}

// Through the controller, so the pill's hide follows as it does for any show.
void Palette::showPill() {
    if (pill_) pill_->show();
}

void Palette::deactivated(bool modalOpen) {
    if (!modalOpen) close(false);
}

void Palette::askQuit(std::optional<Anchor> anchor) {
    if (!visible.get()) open(anchor);
    actionsOpen.set(false);
    pendingCancel.set(std::nullopt);
    pendingQuit.set(true);
}

void Palette::toggle() {
    if (visible.get()) close(true);
    else open(std::nullopt);
}

void Palette::setQuery(std::string text) {
    if (text == query.get()) return;
    query.set(std::move(text));
    selectedId.set("");
    actionsOpen.set(false);
    refreshResults();
}

void Palette::refresh() {
    refreshResults();
    refreshRecent();
    start(refreshLock());
    host_.loadStats([this, alive = std::weak_ptr<bool>(alive_)](DriveStats measured) {
        if (auto a = alive.lock(); a && *a) stats.set(measured);
    });
}

Task<void> Palette::refreshLock() {
    std::weak_ptr<bool> alive = alive_;
    bool locked = false;
    try {
        locked = co_await host_.encryptionLocked();
    } catch (const std::exception&) {
        locked = false;  // a state that cannot be read counts as not locked
    }
    if (auto a = alive.lock(); a && *a) encryptionLocked.set(locked);
}

void Palette::refreshResults() {
    uint64_t generation = ++generation_;
    latest_->store(generation);
    std::vector<std::shared_ptr<MetadataStore>> stores;
    for (auto& c : model_.connectedClouds())
        if (c->store()) stores.push_back(c->store());
    std::string text = query.get();
    search_.run(
        [stores = std::move(stores), text, latest = latest_, generation] {
            // Typing faster than the stores answer: a query already replaced by the
            // time its turn comes is not searched at all (its answer would be dropped).
            if (latest->load() != generation) return std::vector<Item>{};
            // A blank query (the palette opening) reads the names ahead of the first
            // keystroke, so that one does not wait for them.
            if (trimBlanks(text).empty()) NameIndex::warm(stores);
            return searchStores(stores, text);
        },
        [this, alive = std::weak_ptr<bool>(alive_), generation](Result<std::vector<Item>> answer) {
            auto a = alive.lock();
            if (!a || !*a || generation != generation_ || !answer.ok()) return;
            results.set(answer.get());
        });
}

std::vector<Item> Palette::searchStores(const std::vector<std::shared_ptr<MetadataStore>>& stores,
                                       const std::string& text) {
    const auto searchOne = [&text](const std::shared_ptr<MetadataStore>& store) {
        try {
            return NameIndex::of(store)->search(text, kResultLimit);
        } catch (const std::exception&) {
            return std::vector<Item>{};  // a cloud whose search fails is left out
        }
    };
    // Each store scans its own names (and may have to read them again), so the clouds are searched side by side (the
    // answer waits for the slowest store, not for their sum); the first on this thread.
    std::vector<std::future<std::vector<Item>>> later;
    for (size_t i = 1; i < stores.size(); ++i)
        later.push_back(std::async(std::launch::async, searchOne, std::cref(stores[i])));
    std::vector<Item> found = stores.empty() ? std::vector<Item>{} : searchOne(stores.front());
    // Earlier clouds fill the list first: once it is full, later ones add nothing.
    for (auto& part : later) {
        std::vector<Item> items = part.get();
        for (auto& item : items) {
            if (int64_t(found.size()) >= kResultLimit) break;
            found.push_back(std::move(item));
        }
    }
    if (int64_t(found.size()) > kResultLimit) found.resize(size_t(kResultLimit));
    return found;
}

void Palette::refreshRecent() {
    std::vector<Item> all;
    for (auto& c : model_.connectedClouds()) {
        if (!c->store()) continue;
        try {
            auto part = c->store()->recentItems(kRecentLimit);
            all.insert(all.end(), part.begin(), part.end());
        } catch (const std::exception&) {
        }
    }
    std::stable_sort(all.begin(), all.end(), [](const Item& a, const Item& b) {
        auto at = a.lastOpenedAt.value_or(SystemTime::min());
        auto bt = b.lastOpenedAt.value_or(SystemTime::min());
        return at > bt;
    });
    if (int64_t(all.size()) > kRecentLimit) all.resize(size_t(kRecentLimit));
    recent.set(std::move(all));
}

void Palette::showFlash(const std::string& message, std::chrono::milliseconds duration) {
    flash.set(message);
    model_.queue().postAfter(duration, [this, alive = std::weak_ptr<bool>(alive_), message] {
        auto a = alive.lock();
        if (a && *a && flash.get() == message) flash.set(std::nullopt);
    });
}

// ---- Selection

size_t Palette::selection(const std::vector<PaletteRow>& list) const {
    const auto& id = selectedId.get();
    if (id.empty()) return 0;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].id == id) return i;
    return 0;
}

size_t Palette::selection() const { return selection(rows()); }

void Palette::select(size_t index) {
    auto list = rows();
    if (index >= list.size()) return;
    selectedId.set(index == 0 ? std::string() : list[index].id);
}

std::optional<PaletteRow> Palette::selectedRow() const {
    auto list = rows();
    size_t index = selection(list);
    if (index >= list.size()) return std::nullopt;
    return list[index];
}

void Palette::move(int delta) {
    if (actionsOpen.get()) {
        auto count = int(rowActions().size());
        int target = std::min(std::max(count - 1, 0), std::max(actionSelection.get() + delta, 0));
        actionSelection.set(target);
        return;
    }
    auto list = rows();
    auto count = int(list.size());
    int target = std::min(std::max(count - 1, 0), std::max(int(selection(list)) + delta, 0));
    if (target < count) selectedId.set(target == 0 ? std::string() : list[size_t(target)].id);
}

std::vector<PaletteAction> Palette::rowActions() const {
    auto row = selectedRow();
    if (!row) return {};
    if (row->cancel)
        return {{"cancel upload", "xmark.circle", std::string(texts::cancelUploadShortcut), true, *row->cancel}};
    if (!row->item) return {};
    const Item& item = *row->item;
    return {
        {item.isFolder ? "open in " + std::string(texts::fileManager) : std::string("open"), "arrow.up.forward.app",
         std::string(texts::returnKey), false, row->run},
        {"reveal in " + std::string(texts::fileManager), "folder", std::string(texts::revealShortcut), false,
         row::RevealItem{item.driveId}},
        {"copy tarvel drive link", "link", std::string(texts::copyLinkShortcut), false, row::CopyLink{item}},
    };
}

void Palette::toggleActions() {
    actionsOpen.set(!actionsOpen.get());
    actionSelection.set(0);
}

void Palette::click(size_t index) {
    auto list = rows();
    if (index >= list.size()) return;
    select(index);
    perform(list[index].run);
}

// ---- Keys

bool Palette::handleKey(const PaletteKey& key) {
    using Code = PaletteKey::Code;
    bool confirm = key.code == Code::returnKey || key.code == Code::enter;
    if (pendingQuit.get()) {
        if (confirm || key.code == Code::escape) answerQuit(false);
        else if (key.code == Code::q && key.ctrl && !key.repeat) answerQuit(true);
        return true;
    }
    if (pendingCancel.get()) {
        if (confirm && !key.repeat) answerCancel(true);
        else if (key.code == Code::escape) answerCancel(false);
        return true;
    }
    switch (key.code) {
    case Code::c:
        if (!key.ctrl || !key.shift) return false;
        if (auto row = selectedRow(); row && row->item) copyLink(*row->item);
        return true;
    case Code::q:
        if (!key.ctrl) return false;
        host_.terminate();
        return true;
    case Code::o:
        if (!key.ctrl) return false;
        close(false);
        host_.openDrive(std::nullopt);
        return true;
    case Code::returnKey:
    case Code::enter: {
        if (actionsOpen.get()) {
            auto actions = rowActions();
            int index = actionSelection.get();
            if (index >= 0 && size_t(index) < actions.size()) perform(actions[size_t(index)].run);
            return true;
        }
        auto row = selectedRow();
        if (key.ctrl && row && row->item) perform(row::RevealItem{row->item->driveId});
        else if (row) perform(row->run);
        return true;
    }
    case Code::k:
        if (!key.ctrl) return false;
        if (!rowActions().empty()) toggleActions();
        return true;
    case Code::comma:
        if (!key.ctrl) return false;
        perform(row::OpenSettings{"general"});
        return true;
    case Code::backspace: {
        if (!key.ctrl) return false;
        auto row = selectedRow();
        if (!row || !row->cancel) return false;
        perform(*row->cancel);
        return true;
    }
    case Code::escape:
        if (actionsOpen.get()) actionsOpen.set(false);
        else close(true);
        return true;
    case Code::down:
        move(1);
        return true;
    case Code::up:
        move(-1);
        return true;
    case Code::other:
        return false;
    }
    return false;
}

// ---- Questions

void Palette::answerQuit(bool quit) {
    if (!pendingQuit.get()) return;
    pendingQuit.set(false);
    if (quit) {
        host_.setQuitConfirmed();
        if (!host_.runPostponedRelaunch()) host_.terminate();
    } else if (host_.relaunchWaiting()) {
        showFlash("the update installs once nothing is uploading", 4s);
    }
}

void Palette::answerCancel(bool cancel) {
    auto asked = pendingCancel.get();
    if (!asked) return;
    pendingCancel.set(std::nullopt);
    if (!cancel) return;
    auto all = model_.allUploads();
    bool inFlight = std::any_of(all.begin(), all.end(),
                                [&](const Upload& u) { return u.id == asked->id && u.state != UploadState::done; });
    if (inFlight) start(performCancel(*asked));
    else showFlash("it finished uploading meanwhile", 2s);
}

void Palette::copyLink(const Item& item) {
    actionsOpen.set(false);
    showFlash("making a link\u2026", 2s);
    start(makeLink(item));
}

void Palette::checkQuestions() {
    if (auto asked = pendingCancel.get()) {
        auto all = model_.allUploads();
        if (std::none_of(all.begin(), all.end(), [&](const Upload& u) { return u.id == asked->id; })) cancelGone();
    }
    if (pendingQuit.get() && !palette::quitQuestion(model_)) quitGone();
}

void Palette::cancelGone() {
    if (!pendingCancel.get()) return;
    pendingCancel.set(std::nullopt);
    showFlash("nothing to cancel: it's not uploading any more", 4s);
}

void Palette::quitGone() {
    if (!pendingQuit.get()) return;
    pendingQuit.set(false);
    size_t left = model_.allUploads().size() + model_.unsavedEditNames->size();
    showFlash(left == 0 ? "everything's uploaded. you can quit now"
                        : "nothing's uploading right now. you can quit, the rest carries on next time",
              4s);
}

// ---- Outcomes

Task<void> Palette::performCancel(Upload upload) {
    std::weak_ptr<bool> alive = alive_;
    auto gone = [&alive] {
        auto a = alive.lock();
        return !a || !*a;
    };
    PaletteHost::CancelAnswer answer;
    std::optional<std::string> failure;
    try {
        answer = co_await host_.cancelUpload(upload);
    } catch (...) {
        failure = readable(std::current_exception());
    }
    if (gone()) co_return;
    if (failure) {
        showFlash("couldn't cancel, it's still uploading: " + *failure, 6s);
        co_return;
    }
    if (!answer.recorded) {
        showFlash("it finished uploading before it could be cancelled: it's in your drive", 6s);
        co_return;
    }
    if (palette::driveOff(model_, mounted())) {
        showFlash("cancelled. it's dropped when the drive is on again", 6s);
        co_return;
    }
    showFlash("cancelling\u2026", 20s);
    std::string outcome = !answer.localFileThere ? "upload stopped. the file stays in your drive"
                          : upload.targetDriveId ? "changes discarded"
                                                 : "upload cancelled";
    auto left = co_await host_.cancelAndWait(upload.id);
    if (gone()) co_return;
    if (left == PaletteHost::CancelWait::landed) {
        showFlash("it finished uploading before it could be cancelled: it's in your drive", 6s);
        co_return;
    }
    if (left == PaletteHost::CancelWait::gone) {
        try {
            co_await sleepFor(model_.queue(), 2s);
        } catch (const std::exception&) {
            // A cancelled wait counts as over.
        }
        if (gone()) co_return;
    }
    showFlash(outcome, 5s);
}

Task<void> Palette::makeLink(Item item) {
    std::weak_ptr<bool> alive = alive_;
    std::string link;
    std::optional<std::string> failure;
    try {
        link = co_await host_.shareLink(item);
    } catch (...) {
        failure = readable(std::current_exception());
    }
    if (auto a = alive.lock(); !a || !*a) co_return;
    if (failure) {
        showFlash("couldn't make a link: " + *failure, 2s);
        co_return;
    }
    host_.copyText(link);
    showFlash("link copied", 2s);
}

// ---- The one dispatcher

void Palette::performRetry(const std::string& uploadId) {
    for (auto& c : model_.connectedClouds()) {
        if (!c->store()) continue;
        const auto& uploads = c->inFlight.get();
        if (std::none_of(uploads.begin(), uploads.end(), [&](const Upload& u) { return u.id == uploadId; })) continue;
        try {
            c->store()->transition(uploadId, UploadState::queued, {});
        } catch (const std::exception&) {
            // One that cannot move stays as it was; the others still go.
        }
    }
    host_.postSignal();
}

void Palette::perform(const RowAction& action) {
    std::visit(
        [this](const auto& a) {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, row::OpenItem>) {
                close(false);
                if (a.isFolder) host_.revealItem(a.driveId);
                else host_.openItem(a.driveId, a.name);
            } else if constexpr (std::is_same_v<A, row::RevealItem>) {
                close(false);
                host_.revealItem(a.driveId);
            } else if constexpr (std::is_same_v<A, row::CopyLink>) {
                copyLink(a.item);
            } else if constexpr (std::is_same_v<A, row::Reconnect>) {
                close(false);
                if (cloudByKey(a.cloudKey)) host_.reconnect(a.cloudKey);
            } else if constexpr (std::is_same_v<A, row::GetStorage>) {
                auto cloud = cloudByKey(a.cloudKey);
                if (!cloud) return;
                if (cloud->id().provider == CloudProvider::sftp) {
                    close(false);
                    host_.openDrive(a.cloudKey);
                } else {
                    host_.openUrl(Provider::storageURL(cloud->id().provider));
                }
            } else if constexpr (std::is_same_v<A, row::OpenSettings>) {
                close(false);
                host_.openSettings(a.pane);
            } else if constexpr (std::is_same_v<A, row::Dismiss>) {
                close(true);
            } else if constexpr (std::is_same_v<A, row::UploadRun>) {
                if (a.driveOff) {
                    close(false);
                    host_.openSettings("general");
                } else if (a.retry) {
                    performRetry(a.uploadId);
                } else {
                    close(true);
                    showPill();
                }
            } else if constexpr (std::is_same_v<A, row::AskCancel>) {
                actionsOpen.set(false);
                pendingCancel.set(a.upload);
            } else if constexpr (std::is_same_v<A, row::ShowProgress>) {
                close(a.restoreFocus);
                showPill();
            } else if constexpr (std::is_same_v<A, row::AddFiles>) {
                close(false);
                host_.chooseFilesToAdd();
            } else if constexpr (std::is_same_v<A, row::AddFrom>) {
                close(false);
                if (cloudByKey(a.cloudKey)) host_.addFrom(a.cloudKey);
            } else if constexpr (std::is_same_v<A, row::OpenDrive>) {
                close(false);
                if (a.cloudKey.empty()) host_.openDrive(std::nullopt);
                else if (cloudByKey(a.cloudKey)) host_.openDrive(a.cloudKey);
            } else if constexpr (std::is_same_v<A, row::TogglePause>) {
                // The model stores it, writes the shared setting and signals the file system.
                model_.setSyncPaused(!model_.syncPaused());
            } else if constexpr (std::is_same_v<A, row::Tour>) {
                close(false);
                host_.track("feature_used", {{"feature", "replay_onboarding"}, {"source", "palette"}});
                host_.showOnboarding();
            } else if constexpr (std::is_same_v<A, row::ToggleDock>) {
                close(true);
                host_.setShowInDock(!host_.showInDock());
            } else if constexpr (std::is_same_v<A, row::Feedback>) {
                close(false);
                host_.openUrl(kFeedbackUrl);
            } else if constexpr (std::is_same_v<A, row::AccountPage>) {
                close(false);
                auto cloud = cloudByKey(a.cloudKey);
                if (!cloud) return;
                if (cloud->id().provider == CloudProvider::sftp) host_.openDrive(a.cloudKey);
                else host_.openUrl(Provider::accountURL(cloud->id().provider));
            } else if constexpr (std::is_same_v<A, row::AddAccount>) {
                close(false);
                if (!host_.reconnectRunning()) host_.addAccount(a.provider);
            } else if constexpr (std::is_same_v<A, row::Lesson>) {
                close(false);
                host_.track("feature_used", {{"feature", "lesson"}, {"lesson", a.id}, {"source", "palette"}});
                host_.startLesson(a.id);
            } else if constexpr (std::is_same_v<A, row::CheckUpdates>) {
                close(false);
                host_.checkForUpdates();
            } else if constexpr (std::is_same_v<A, row::Quit>) {
                host_.terminate();
            }
        },
        action);
}

}  // namespace tarvel::app
