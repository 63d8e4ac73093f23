// fake-dropbox: the local Dropbox (API and content hosts) and the local OAuth server
// in one process, on 127.0.0.1, until SIGINT or SIGTERM.
//
//   fake-dropbox [--token T]... [--client-id ID] [--email E] [--allocated BYTES]
//                [--config FILE]
//
// Accepts the tokens given with --token and every access token the OAuth server
// issued. Prints one JSON line with the addresses ({"api", "content", "oauth"});
// --config also writes a TARVELDRIVE_CONFIG file that points the Dropbox services here.
#include "fakes/FakeDropbox.h"
#include "fakes/FakeOAuthServer.h"
#include "fakes/StopSignal.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

namespace {

[[noreturn]] void usage() {
    std::cerr << "usage: fake-dropbox [--token T]... [--client-id ID] [--email E] [--allocated BYTES] [--config FILE]\n";
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tarvel::testing;
    tarvel::testing::StopSignal stop;

    FakeDropbox::Options options;
    options.acceptedTokens.clear();
    std::string clientId = "fake-dropbox-app";
    std::string configFile;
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
        } else if (arg == "--allocated") {
            options.allocated = std::stoll(value);
        } else if (arg == "--config") {
            configFile = value;
        } else {
            usage();
        }
    }

    FakeOAuthServer oauth;
    oauth.addClient({clientId, "", {"https://tarveldrive.com/auth/dropbox", "http://127.0.0.1/oauth2redirect"}});
    oauth.setEmail(options.email);
    options.acceptToken = [&oauth](const std::string& token) { return oauth.isValidAccessToken(token); };
    options.tokens = &oauth;
    FakeDropbox dropbox(options);

    nlohmann::json addresses = {{"api", dropbox.apiURL()}, {"content", dropbox.contentURL()}, {"oauth", oauth.baseURL()}};
    if (!configFile.empty()) {
        // The token endpoint lives on the API host, as in production (the API fake
        // hands those requests to the OAuth fake); the sign-in page is the OAuth fake's.
        nlohmann::json config = {{"TDDropboxAPIURL", dropbox.apiURL()},
                                 {"TDDropboxContentURL", dropbox.contentURL()},
                                 {"TDDropboxWebURL", oauth.baseURL()},
                                 {"TDDropboxAppKey", clientId}};
        std::ofstream(configFile) << config.dump(2) << "\n";
    }
    std::cout << addresses.dump() << std::endl;

    stop.wait();
    return 0;
}
