// A Dropbox client wired to a fresh local Dropbox, with a recording clock so back-off
// waits and job polls are counted instead of slept, an optional metadata store for
// provisional ids, and helpers to read what the server received.
#pragma once

#include "CloudAccess/DriveError.h"
#include "Dropbox/DropboxClient.h"
#include "Store/Item.h"
#include "Store/MetadataStore.h"
#include "fakes/FakeDropbox.h"
#include "fakes/RecordingClock.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace tarvel::testing {

// Builds a fake server, an HTTP session, a clock and a client for each test, in member order, and
// destroys them in reverse. The client calls back into the fixture for tokens and for ids by path,
// so a test steers it through storeIds and reads the token counters afterwards. The client comes
// last because its lambdas and options point at the members above it.
class DropboxFixture : public ::testing::Test {
protected:
    using Request = FakeServer::Request;
    using json = nlohmann::json;

    // Each client made here shares the fixture's session, clock and counters, and captures this,
    // so it must not outlive the fixture.
    std::unique_ptr<DropboxClient> makeClient(std::shared_ptr<MetadataStore> withStore = nullptr) {
        DropboxClient::Options o;
        o.apiHost = server.apiURL();
        o.contentHost = server.contentURL();
        o.clock = &clock;
        return std::make_unique<DropboxClient>(
            session, [this](bool force) { return tokenFor(force); },
            [this](const std::string& path) -> std::optional<std::string> {
                auto it = storeIds.find(path);
                return it == storeIds.end() ? std::nullopt : std::optional(it->second);
            },
            std::move(withStore), o);
    }

    std::string tokenFor(bool force) {
        ++tokenCalls;
        if (force) ++forcedRefreshes;
        return "fake-access-token";
    }

    std::shared_ptr<MetadataStore> openStore() {
        return std::make_shared<MetadataStore>(home.path() / "dropbox.sqlite");
    }
    static Item folderItem(const std::string& id, const std::string& parent, const std::string& name) {
        return Item(id, parent, name, std::nullopt, true, 0, "application/vnd.google-apps.folder", std::nullopt,
                    std::nullopt, std::nullopt, false, false, std::nullopt, std::nullopt);
    }

    std::string rootId() const { return "dbx-root:" + server.accountId(); }
    // Reads the arguments from the Dropbox-API-Arg header if there is one, else from the body.
    // EXPECT_FALSE does not stop the test, so an empty list returns null JSON before back() is
    // reached.
    json lastArg(const std::string& endpoint) {
        auto all = server.requests(endpoint);
        EXPECT_FALSE(all.empty()) << "no request to " << endpoint;
        if (all.empty()) return nullptr;
        const auto& r = all.back();
        std::string header = r.header("Dropbox-API-Arg");
        return json::parse(header.empty() ? r.body : header);
    }

    // Hands the error back by value so that tests can compare its parts. With no DriveError it
    // records a failure and returns a placeholder, so even a test that expects changedSinceBase
    // still fails.
    static DriveError driveErrorOf(const std::function<void()>& body) {
        try {
            body();
        } catch (const DriveError& e) {
            return e;
        } catch (const std::exception& e) {
            ADD_FAILURE() << "not a DriveError: " << e.what();
            return DriveError(DriveError::Kind::changedSinceBase);
        }
        ADD_FAILURE() << "no DriveError";
        return DriveError(DriveError::Kind::changedSinceBase);
    }

    TempDir home;
    // Declared before the HTTP session, so the session's connections close first.
    FakeDropbox server;
    HttpSession session{HttpSession::Options{}};
    RecordingClock clock;
    std::map<std::string, std::string> storeIds;  // what the deleted-id lookup knows
    // Atomic because some tests run client calls on other threads, which may ask for a token.
    std::atomic<int> tokenCalls{0};
    std::atomic<int> forcedRefreshes{0};
    std::unique_ptr<DropboxClient> client = makeClient();
};

}  // namespace tarvel::testing
