/*
 * Polls a release feed from a background thread and announces newer builds. start launches loop,
 * which sleeps until the interval passes, checkNow raises checkAsked_ or a stop is requested, then
 * runs check. mutex_ guards the flag and the counters shared with callers, and is not held during
 * the network request.
 */
#include "Tarveldrive/Desktop/Update/FeedUpdater.h"
#include "TarvelCore/Platform/ThreadName.h"

#include "Tarveldrive/Model/Runtime/AppLog.h"
#include "TarvelCore/Platform/BundleInfo.h"

#include <cstdlib>

namespace tarvel::app {

FeedUpdater::Options FeedUpdater::fromBundle() {
    Options options;
    options.feedURL = BundleInfo::text("TDUpdateFeedURL").value_or("");
    options.publicKey = BundleInfo::text("TDUpdatePublicKey").value_or("");
    options.currentBuild = std::strtoll(TD_APP_BUILD, nullptr, 10);
    return options;
}

FeedUpdater::FeedUpdater(Options options, HttpSession& session, Post post, std::function<void(UpdateRelease)> announce)
    : options_(std::move(options)), session_(session), post_(std::move(post)), announce_(std::move(announce)) {}

FeedUpdater::~FeedUpdater() {
    if (thread_.joinable()) {
        // The stop request ends the wait in loop and also reaches the session's send through the
        // token. Joining here keeps session_ and the members valid until the thread is done, so
        // the session must outlive this object.
        thread_.request_stop();
        wake_.notify_all();
        thread_.join();
    }
}

void FeedUpdater::setDelegate(Delegate* delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = delegate;
}

void FeedUpdater::start() {
    std::lock_guard lock(mutex_);
    if (options_.feedURL.empty() || thread_.joinable()) return;
    checkAsked_ = true;  // the first check comes at once
    thread_ = std::jthread([this](std::stop_token stop) {
        nameThisThread("td-updates");
        loop(stop);
    });
}

void FeedUpdater::checkNow() {
    {
        std::lock_guard lock(mutex_);
        checkAsked_ = true;
    }
    wake_.notify_all();
}

int FeedUpdater::checksDone() const {
    std::lock_guard lock(mutex_);
    return checksDone_;
}

void FeedUpdater::loop(std::stop_token stop) {
    while (!stop.stop_requested()) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, stop, options_.interval, [&] { return checkAsked_; });
            if (stop.stop_requested()) return;
            // Cleared before the check, so a checkNow made during it brings another check straight
            // after; several such calls merge into one.
            checkAsked_ = false;
        }
        check(stop);
    }
}

void FeedUpdater::check(std::stop_token stop) {
    std::optional<UpdateRelease> release;
    try {
        HttpRequest request;
        request.url = options_.feedURL;
        request.maxBodyBytes = static_cast<int64_t>(UpdateFeed::kMaxDocumentBytes);
        HttpResponse response = session_.send(request, stop);
        if (response.status == 200) release = UpdateFeed::read(response.body, options_.publicKey);
        if (!release && response.status == 200) appLog().error("the update feed isn't signed by the publisher");
    } catch (const std::exception& e) {
        // A failed request must not end the thread; the next try waits for the interval or a
        // checkNow.
        appLog().info("couldn't read the update feed: {}", pub(std::string(e.what())));
    }
    std::lock_guard lock(mutex_);
    ++checksDone_;
    // With build 120 running, a feed offering 121 is announced and remembered; 121 read again is
    // skipped, and 122 is announced.
    if (!release || release->build <= options_.currentBuild || release->build <= announcedBuild_) return;
    announcedBuild_ = release->build;
    // Captured by value, so the closure doesn't depend on this object. post_ runs under mutex_, so
    // it must not call back into the updater synchronously.
    post_([announce = announce_, release = *release] { announce(release); });
}

}  // namespace tarvel::app
