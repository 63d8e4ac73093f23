// The local servers the demo cloud lives on, both on 127.0.0.1 and quiet: an OAuth
// server that knows only the demo's client and signs in "demo@localhost", and a
// Google Drive server that keeps its files in memory and accepts exactly the access
// tokens the OAuth server issued. They stop when this object goes.
// Thread-safe as the servers are; not copyable.
#pragma once

#include "fakes/FakeGoogleDrive.h"
#include "fakes/FakeOAuthServer.h"

namespace tarvel::demo {

class DemoServers {
public:
    DemoServers();
    DemoServers(const DemoServers&) = delete;
    DemoServers& operator=(const DemoServers&) = delete;

    testing::FakeOAuthServer& oauth() { return oauth_; }
    testing::FakeGoogleDrive& drive() { return drive_; }

private:
    testing::FakeOAuthServer oauth_;  // first: the drive asks it about every token
    testing::FakeGoogleDrive drive_;
};

}  // namespace tarvel::demo
