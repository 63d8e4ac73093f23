// A Google Drive client wired to a fresh local Google Drive, with a recording clock
// so back-off waits are counted instead of slept, and helpers to read what the
// server received.
#pragma once

#include "CloudAccess/DriveError.h"
#include "GoogleDrive/DriveClient.h"
#include "fakes/FakeGoogleDrive.h"
#include "fakes/RecordingClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace tarvel::testing {

class DriveClientFixture : public ::testing::Test {
protected:
    using Request = FakeServer::Request;

    // A client of the fake; the token function hands out `token`, or `wideToken` to a
    // whole-drive client (and counts calls).
    std::unique_ptr<DriveClient> makeClient(bool wide) {
        return std::make_unique<DriveClient>(
            session, [this, wide](bool force) { return tokenFor(force, wide); }, wide,
            DriveClient::Options{drive.baseURL(), &clock});
    }

    std::string tokenFor(bool force, bool wide) {
        ++tokenCalls;
        if (force) ++forcedRefreshes;
        return wide ? wideToken : token;
    }

    // The fake accepts both tokens; only the wide one reaches the whole drive.
    static FakeGoogleDrive::Options driveOptions() {
        FakeGoogleDrive::Options options;
        options.acceptedTokens = {"fake-access-token", "fake-wide-token"};
        options.wholeDrive = [](const std::string& t) { return t == "fake-wide-token"; };
        return options;
    }

    std::vector<Request> requests(const std::string& path) { return drive.server().requests(path); }
    Request lastRequest(const std::string& path) {
        auto all = requests(path);
        EXPECT_FALSE(all.empty()) << "no request to " << path;
        return all.empty() ? Request{} : all.back();
    }
    static std::string param(const Request& r, const std::string& name) {
        auto it = r.query.find(name);
        return it == r.query.end() ? "(absent)" : it->second;
    }

    // Runs `body` and returns the DriveError it throws (failing the test if none).
    static DriveError driveErrorOf(const std::function<void()>& body) {
        try {
            body();
        } catch (const DriveError& e) {
            return e;
        }
        ADD_FAILURE() << "no DriveError";
        return DriveError(DriveError::Kind::changedSinceBase);
    }

    // Declared before the HTTP session, so the session's connections close first
    // and the server stops without waiting on idle keep-alive connections.
    FakeGoogleDrive drive{driveOptions()};
    HttpSession session{HttpSession::Options{}};
    RecordingClock clock;
    std::string token = "fake-access-token";
    std::string wideToken = "fake-wide-token";
    std::atomic<int> tokenCalls{0};
    std::atomic<int> forcedRefreshes{0};
    std::unique_ptr<DriveClient> client = makeClient(false);
    std::unique_ptr<DriveClient> wideClient = makeClient(true);
};

}  // namespace tarvel::testing
