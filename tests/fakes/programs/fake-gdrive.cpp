// fake-gdrive: the local Google Drive and the local OAuth server in one process, on
// 127.0.0.1, until SIGINT or SIGTERM.
//
//   fake-gdrive [--token T]... [--client-id ID] [--email E] [--limit BYTES]
//               [--latency-ms N] [--config FILE]
//
// Accepts the tokens given with --token and every access token the OAuth server
// issued. Prints one JSON line with both addresses ({"api": ..., "oauth": ...});
// --config also writes a TARVELDRIVE_CONFIG file that points the Google services here.
#include "fakes/FakeGoogleDrive.h"
#include "fakes/FakeOAuthServer.h"
#include "fakes/StopSignal.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

namespace {

void usage() {
    std::cerr << "usage: fake-gdrive [--token T]... [--client-id ID] [--email E] [--limit BYTES] [--latency-ms N]"
                 " [--config FILE]\n";
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tarvel::testing;
    tarvel::testing::StopSignal stop;

    FakeGoogleDrive::Options options;
    options.acceptedTokens.clear();
    std::string clientId = "fake-client";
    std::string configFile;
    long latency = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc) usage();
        std::string value = argv[++i];
        if (arg == "--token") {
            options.acceptedTokens.insert(value);
        } else if (arg == "--client-id") {
            clientId = value;
        } else if (arg == "--email") {
            options.email = value;
        } else if (arg == "--limit") {
            options.storageLimit = std::stoll(value);
        } else if (arg == "--latency-ms") {
            latency = std::stol(value);
        } else if (arg == "--config") {
            configFile = value;
        } else {
            usage();
        }
    }

    FakeOAuthServer oauth;
    oauth.addClient({clientId, "", {"http://127.0.0.1/oauth2redirect"}});
    oauth.setEmail(options.email);
    std::set<std::string> fixed = options.acceptedTokens;
    options.acceptToken = [&oauth, fixed](const std::string& token) {
        return fixed.contains(token) || oauth.isValidAccessToken(token);
    };
    FakeGoogleDrive drive(options);
    drive.setLatency(std::chrono::milliseconds(latency));

    nlohmann::json addresses = {{"api", drive.baseURL()}, {"oauth", oauth.baseURL()}};
    if (!configFile.empty()) {
        nlohmann::json config = {{"TDGoogleAPIURL", drive.baseURL()},
                                 {"TDGoogleOAuthURL", oauth.baseURL()},
                                 {"TDGoogleAccountsURL", oauth.baseURL()},
                                 {"TDGoogleClientID", clientId}};
        std::ofstream(configFile) << config.dump(2) << "\n";
    }
    std::cout << addresses.dump() << std::endl;

    stop.wait();
    return 0;
}
