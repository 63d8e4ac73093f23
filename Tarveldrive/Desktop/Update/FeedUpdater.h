// The updater of this platform: it reads the signed update feed (UpdateFeed) at start
// and then once a day, and tells the user once about each newer release. Installing
// is left to the system's package manager, so it never offers the model an install
// handler (its automatic-download setting is off).
//
// Checks run on a thread of their own; `announce` is handed to `post`, which carries it
// to the main thread. The destructor stops the thread (a check under way ends within
// about a second). Thread-safe.
#pragma once

#include "Tarveldrive/Model/Ports/Updater.h"
#include "Tarveldrive/Model/Update/UpdateFeed.h"
#include "TarvelCore/Platform/HttpSession.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tarvel::app {

class FeedUpdater final : public Updater {
public:
    struct Options {
        std::string feedURL;    // "TDUpdateFeedURL"; empty: no checks at all
        std::string publicKey;  // "TDUpdatePublicKey": the publisher's Ed25519 key, base64
        int64_t currentBuild = 0;
        std::chrono::seconds interval = std::chrono::hours(24);
    };
    using Post = std::function<void(std::function<void()>)>;

    // The options of the build configuration, this build's number included.
    static Options fromBundle();

    FeedUpdater(Options options, HttpSession& session, Post post, std::function<void(UpdateRelease)> announce);
    ~FeedUpdater() override;

    void setDelegate(Delegate* delegate) override;
    void start() override;
    void checkNow() override;
    bool automaticallyDownloads() const override { return false; }

    // Checks that have ended, whatever their outcome (tests wait on it).
    int checksDone() const;

private:
    void loop(std::stop_token stop);
    void check(std::stop_token stop);

    Options options_;
    HttpSession& session_;
    Post post_;
    std::function<void(UpdateRelease)> announce_;
    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    bool checkAsked_ = false;
    int checksDone_ = 0;
    int64_t announcedBuild_ = 0;
    Delegate* delegate_ = nullptr;
    std::jthread thread_;
};

}  // namespace tarvel::app
