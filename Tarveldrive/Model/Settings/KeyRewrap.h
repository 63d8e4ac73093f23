// Key changes made from the settings act on the default cloud's key file, but every
// other connected cloud that shares its master key holds its own copy of that file,
// wrapping the key under the same passphrase and recovery words. Left alone, those
// copies would keep opening with the old secrets (and so hand out the master key).
// These operations change the default cloud's file and then give every other cloud
// whose file the master key opens the same wrappings, and name the clouds they could
// not reach.
//
// Blocking (cloud calls and a passphrase derivation): run them from background work,
// inside the application's serialised key work so no other key operation interleaves.
// Not thread-safe beyond what the bootstraps are.
#pragma once

#include "AccountBootstrap/AccountBootstrap.h"
#include "Encryption/SecureBytes.h"

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel::app {

struct RewrapTarget {
    std::string name;  // the cloud's shown name, for the leftover report
    AccountBootstrap* bootstrap = nullptr;  // none: the cloud cannot be reached for key work
};

struct RewrapOutcome {
    // The clouds whose key file still holds the old wrappings (their update failed).
    std::vector<std::string> leftOver;
};

struct NewRecoveryKey {
    SecureBytes phrase;
    RewrapOutcome others;
};

// Gives each of `others` the leader's wrappings (a cloud with a key of its own, or
// none, is skipped). Never throws for one cloud: a failure, or no bootstrap to try
// with, makes it a leftover.
RewrapOutcome rewrapOthers(const AccountBootstrap& leader, const std::vector<RewrapTarget>& others,
                           std::stop_token stop = {});

// New recovery words for the leader, then for the others. Throws what the leader's
// change throws (then no other cloud was touched).
NewRecoveryKey regenerateRecoveryEverywhere(AccountBootstrap& leader, const std::vector<RewrapTarget>& others,
                                            std::stop_token stop = {});

// A new passphrase for the leader, then for the others; throws as
// regenerateRecoveryEverywhere.
RewrapOutcome changePassphraseEverywhere(AccountBootstrap& leader, const std::vector<RewrapTarget>& others,
                                         std::string_view passphrase, std::stop_token stop = {});

// The line the encryption card shows for leftovers ("" when there are none).
// `recovery`: the change was new recovery words (else a new passphrase).
std::string leftoverText(const RewrapOutcome& outcome, bool recovery);

}  // namespace tarvel::app
