// Each connected cloud's storage, fetched one cloud at a time and published for
// the file system.
#include "Tarveldrive/Model/App/AppModel.h"

#include "CloudAccess/DriveError.h"
#include "Tarveldrive/Model/Runtime/AppLog.h"

namespace tarvel::app {

Task<void> AppModel::refreshQuotas(bool force) {
    if (!force && lastQuota_ && now() - *lastQuota_ <= std::chrono::seconds(60)) co_return;
    if (offline.get()) co_return;
    lastQuota_ = now();
    for (const auto& c : connectedClouds()) {
        std::shared_ptr<CloudAccount> account = c->account();
        if (!account) continue;
        enum class Outcome { ok, signedOut, failed };
        auto work = [account, stop = parts_.background->stopping()] {
            try {
                return std::make_pair(Outcome::ok, std::optional<DriveAbout>(account->about(stop)));
            } catch (const DriveError& e) {
                return std::make_pair(e.kind() == DriveError::Kind::signedOut ? Outcome::signedOut : Outcome::failed,
                                      std::optional<DriveAbout>());
            } catch (...) {
                return std::make_pair(Outcome::failed, std::optional<DriveAbout>());
            }
        };
        auto answer = co_await parts_.background->run(work);
        if (answer.first == Outcome::ok) {
            c->about.set(answer.second);
            c->signedOut.set(false);
            if (!c->email.get() || c->email.get()->empty()) c->email.set(answer.second->email);
        } else if (answer.first == Outcome::signedOut) {
            c->signedOut.set(true);
        }
    }
    std::vector<DriveAbout> published;
    for (const auto& c : connectedClouds())
        if (!c->signedOut.get()) published.push_back(c->about.get().value_or(DriveAbout{}));
    try {
        parts_.settings->setQuotas(published);
    } catch (const std::exception& e) {
        appLog().error("could not publish the storage figures: {}", pub(std::string(e.what())));
    }
}

}  // namespace tarvel::app
