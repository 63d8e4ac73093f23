#include "Tarveldrive/Model/Settings/KeyRewrap.h"

#include "Platform/Cancelled.h"
#include "Tarveldrive/Model/Runtime/AppLog.h"

namespace tarvel::app {

namespace {

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
        out += names[i];
    }
    return out;
}

}  // namespace

RewrapOutcome rewrapOthers(const AccountBootstrap& leader, const std::vector<RewrapTarget>& others,
                           std::stop_token stop) {
    RewrapOutcome outcome;
    for (const RewrapTarget& target : others) {
        if (target.bootstrap == &leader) continue;
        if (!target.bootstrap) {
            // Out of reach of key work (its store did not open): whatever its file
            // holds stays, so it may still open with the old secrets.
            outcome.leftOver.push_back(target.name);
            continue;
        }
        try {
            target.bootstrap->adoptWrappings(leader, stop);
        } catch (const Cancelled&) {
            outcome.leftOver.push_back(target.name);
        } catch (const std::exception& e) {
            appLog().error("the key file of {} keeps its old wrappings: {}", pub(target.bootstrap->cloud().key()),
                        why(e.what()));
            outcome.leftOver.push_back(target.name);
        }
    }
    return outcome;
}

NewRecoveryKey regenerateRecoveryEverywhere(AccountBootstrap& leader, const std::vector<RewrapTarget>& others,
                                            std::stop_token stop) {
    NewRecoveryKey result;
    result.phrase = leader.regenerateRecoveryPhrase(stop);
    result.others = rewrapOthers(leader, others, stop);
    return result;
}

RewrapOutcome changePassphraseEverywhere(AccountBootstrap& leader, const std::vector<RewrapTarget>& others,
                                         std::string_view passphrase, std::stop_token stop) {
    leader.changePassphrase(passphrase, stop);
    return rewrapOthers(leader, others, stop);
}

std::string leftoverText(const RewrapOutcome& outcome, bool recovery) {
    if (outcome.leftOver.empty()) return {};
    return std::string(recovery ? "the old 24 words still open " : "the old passphrase still opens ") +
           joined(outcome.leftOver) + ": reconnect, then " + (recovery ? "make a new key" : "change it") +
           " again";
}

}  // namespace tarvel::app
