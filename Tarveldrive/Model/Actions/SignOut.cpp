#include "Tarveldrive/Model/Actions/SignOut.h"

#include "Tarveldrive/Model/Actions/LocalTraces.h"
#include "Tarveldrive/Model/Onboarding/ReadableError.h"
#include "Tarveldrive/Model/Runtime/AppLog.h"

#include <algorithm>

namespace tarvel::app {

namespace {

// The text as one sentence ending in a full stop.
std::string sentence(std::string text) {
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
    return text + ".";
}

Task<void> forgetKeys(Background& background, std::shared_ptr<CloudAccount> account) {
    auto forget = [account] { account->forget(); };
    co_await background.run(forget);
}

}  // namespace

Task<SignOut::Prepared> SignOut::prepareSignOut(std::shared_ptr<Cloud> cloud) {
    Prepared out;
    std::shared_ptr<MetadataStore> store = cloud->store();
    std::filesystem::path scratch = model_.paths().scratchDir(cloud->id());
    std::string action = "sign out of " + cloud->name.get();
    auto check = [store, scratch, action] { return busyRefusal(store.get(), scratch, action, "sign out"); };
    out.refusal = co_await model_.background().run(check);
    if (out.refusal) co_return out;

    std::shared_ptr<CloudAccount> account = cloud->account();
    if (account) {
        std::stop_token stop = model_.background().stopping();
        auto putBack = [account, stop] { return account->putBackOriginals(stop); };
        out.unchecked = co_await model_.background().run(putBack);
    }
    if (cloud->hasBootstrap()) {
        std::exception_ptr failure;
        Background* background = &model_.background();
        // Forgetting the key is key work: it waits for any set-up or unlock running.
        std::function<Task<void>()> forget = [background, account] { return forgetKeys(*background, account); };
        try {
            co_await model_.keyWork().submit<void>(forget);
        } catch (...) {
            failure = std::current_exception();
        }
        // A key left in the secret store would outlive the account: say so and keep
        // everything else as it is, so the user can try again.
        if (failure)
            out.refusal = Refusal{"couldn't sign out of " + cloud->name.get(),
                                  "its local data couldn't be removed: " + sentence(readable(failure)) + " try again."};
    }
    co_return out;
}

Task<void> SignOut::signOut(std::shared_ptr<Cloud> cloud) {
    const CloudID id = cloud->id();
    // Taken while the settings still know the account: the drive looks it up at the end.
    const std::string folder = model_.writableSettings().folderName(id);
    const Prepared prepared = co_await prepareSignOut(cloud);
    if (prepared.refusal) {
        prompts_.showError(prepared.refusal->title, prepared.refusal->message);
        co_return;
    }
    const std::vector<std::string>& unchecked = prepared.unchecked;
    std::shared_ptr<CloudAccount> account = cloud->account();

    Paths paths = model_.paths();
    auto clear = [paths, id, account] {
        removeCloudFolders(paths, id);
        if (!account) return;
        try {
            account->signOut();
        } catch (const std::exception& e) {
            appLog().error("signing out of the token session failed: {}", pub(e.what()));
        }
        try {
            account->close();
        } catch (const std::exception&) {
        }
    };
    co_await model_.background().run(clear);

    cloud->endObservation();
    cloud->email.set(std::nullopt);
    cloud->about.set(std::nullopt);
    cloud->signedOut.set(false);
    cloud->keyChange.set(std::nullopt);
    cloud->connected.set(false);
    cloud->inFlight.set({});

    if (id.isListed()) {
        Settings& settings = model_.writableSettings();
        try {
            settings.remove(id);
        } catch (const std::exception& e) {
            appLog().error("could not remove the account from the settings: {}", pub(e.what()));
        }
        std::vector<std::shared_ptr<Cloud>> rest = model_.clouds.get();
        rest.erase(std::remove(rest.begin(), rest.end(), cloud), rest.end());
        model_.clouds.set(rest);
        for (const std::shared_ptr<Cloud>& other : rest) {
            std::string shown = settings.displayName(other->id());
            if (other->name.get() != shown) other->name.set(shown);
        }
        if (connect_.sftpForm.get() == cloud) connect_.sftpForm.set(nullptr);
        if (model_.defaultCloud() == id) model_.setDefaultCloud(settings.defaultCloud());
    } else {
        // A default account stays in the list, under its own name again.
        connect_.renameTopFolder(cloud, "");
    }

    co_await model_.refreshPending();

    if (model_.connectedClouds().empty()) {
        model_.stopJobs();
        // A refused plain unmount leaves the drive as it is; nothing to tell.
        auto unmount = [drive = &model_.drive()] { drive->unmountDrive(); };
        try {
            co_await model_.background().run(unmount);
        } catch (const std::exception&) {
        }
        model_.setSetupChecklistDone(false);
        model_.writableDefaults().set("setupInSettings", true);
    }

    start(connect_.refreshTopFolders({folder}));
    model_.track("signed_out", {{"provider", Provider::rawValue(id.provider)}});

    if (!unchecked.empty()) {
        std::string names;
        for (size_t i = 0; i < unchecked.size(); ++i) names += (i ? ", " : "") + unchecked[i];
        prompts_.showError("some originals may still be hidden on the server",
                           "tarvel drive couldn't check " + names +
                               " on the server (edits that never finished). if one of them is missing, look in its "
                               "folder for a hidden file named like .\u2026.tarveldrive-aside and rename it back.");
    }
}

}  // namespace tarvel::app
