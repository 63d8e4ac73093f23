// A second process for the cross-process test of the token session: signs the
// default Google account out of the file secret store in the given folder, as the
// application would while the file system keeps its own session.
// Exit status: 0 when the account was signed in and is signed out now.
#include "CloudAccess/AuthSession.h"
#include "fakes/FileSecretStore.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <secrets folder>\n", argv[0]);
        return 2;
    }
    using namespace tarvel;
    auto store = std::make_shared<testing::FileSecretStore>(argv[1]);
    auto session = std::make_shared<AuthSession>(OAuthProvider::google(TDConfig(), ""), store, HttpSession::shared(),
                                                 Duration::zero());
    if (!session->isSignedIn()) return 1;
    session->signOut();
    return session->isSignedIn() ? 1 : 0;
}
