#include "Tarveldrive/Model/Settings/CloudRows.h"

#include "Tarveldrive/Model/Texts/PlatformTexts.h"

namespace tarvel::app {

namespace {

using Action = RowButton::Action;

bool othersBlocked(const CloudsState& state, const CloudID& id) { return state.reconnecting && !state.connecting(id); }

RowButton connectButton(const CloudsState& state, const CloudFacts& cloud, std::string title) {
    return {Action::connect, std::move(title), true, state.connecting(cloud.id), !othersBlocked(state, cloud.id)};
}

RowButton plain(Action action, std::string title, const CloudsState& state) {
    return {action, std::move(title), false, false, !state.reconnecting.has_value()};
}

std::string kindWord(CloudProvider provider) {
    return provider == CloudProvider::dropbox ? "dropbox" : "google drive";
}

CloudRow defaultAccountRow(const CloudsState& state, const CloudFacts& cloud, size_t position, size_t groupSize) {
    CloudRow row{cloud.id, cloud.name, statusText(cloud, state), position == 0, false, "", {}};
    const bool showRename = groupSize > 1 || cloud.name != Provider::displayName(cloud.id.provider);
    const bool connecting = state.connecting(cloud.id);
    if (!cloud.connected && state.connectedCount() == 0 && !connecting && !cloud.trouble) return row;
    if (!cloud.connected || connecting) {
        row.buttons.push_back(connectButton(state, cloud, cloud.connected ? "reconnect" : "connect"));
    } else if (cloud.live()) {
        if (showRename) row.buttons.push_back(plain(Action::rename, "rename…", state));
        row.buttons.push_back(plain(Action::signOut, "sign out…", state));
    } else {
        row.buttons.push_back({Action::connect, "reconnect", true, false, !state.reconnecting.has_value()});
    }
    return row;
}

CloudRow addedAccountRow(const CloudsState& state, const CloudFacts& cloud) {
    CloudRow row{cloud.id, cloud.name, std::nullopt, false, cloud.live(), "", {}};
    if (cloud.live())
        row.detail = cloud.email && *cloud.email != cloud.name ? *cloud.email : std::string("connected");
    else
        row.detail = statusText(cloud, state);
    if (state.defaultCloud == cloud.id) row.tail = kDefaultMarker;
    if (cloud.live() && !state.connecting(cloud.id))
        row.buttons.push_back(plain(Action::rename, "rename…", state));
    else
        row.buttons.push_back(connectButton(state, cloud, "reconnect"));
    row.buttons.push_back(plain(Action::signOut, "sign out…", state));
    return row;
}

}  // namespace

int CloudsState::connectedCount() const {
    int n = 0;
    for (const CloudFacts& c : clouds) n += c.connected ? 1 : 0;
    return n;
}

std::string statusText(const CloudFacts& cloud, const CloudsState& state) {
    if (cloud.trouble) return *cloud.trouble;
    if (!cloud.connected) return "not connected";
    if (cloud.signedOut) {
        switch (cloud.id.provider) {
            case CloudProvider::sftp:
                return (cloud.email ? *cloud.email + " · " : std::string()) +
                       "the server refused tarvel drive. reconnect to see why. files stay put, nothing syncs.";
            case CloudProvider::google: return "signed out by google. files stay put, nothing syncs.";
            case CloudProvider::dropbox: return "signed out by dropbox. files stay put, nothing syncs.";
        }
    }
    std::string text = cloud.email ? *cloud.email : std::string("connected");
    if (state.connectedCount() >= 2 && state.defaultCloud == cloud.id) text += kDefaultMarker;
    return text;
}

CloudCard accountCard(const CloudsState& state, CloudProvider provider) {
    CloudCard card;
    std::vector<const CloudFacts*> group;
    for (const CloudFacts& c : state.clouds)
        if (c.id.provider == provider) group.push_back(&c);
    bool anyConnected = false;
    for (size_t i = 0; i < group.size(); ++i) {
        const CloudFacts& cloud = *group[i];
        anyConnected = anyConnected || cloud.connected;
        card.rows.push_back(cloud.id.isListed() ? addedAccountRow(state, cloud)
                                                : defaultAccountRow(state, cloud, i, group.size()));
    }
    if (anyConnected) {
        card.add = plain(Action::addAccount, "add another account…", state);
        card.addDivider = true;
    }
    return card;
}

CloudCard serverCard(const CloudsState& state) {
    CloudCard card;
    for (const CloudFacts& server : state.clouds) {
        if (server.id.provider != CloudProvider::sftp) continue;
        CloudRow row{server.id, server.name, std::nullopt, card.rows.empty(), server.live(), "", {}};
        row.detail = server.live() ? server.email.value_or("connected") : statusText(server, state);
        if (state.connectedCount() >= 2 && state.defaultCloud == server.id) row.tail = kDefaultMarker;
        if (server.live() && !state.connecting(server.id))
            row.buttons.push_back(plain(Action::connect, "edit…", state));
        else
            row.buttons.push_back(connectButton(state, server, "reconnect"));
        row.buttons.push_back(plain(Action::signOut, "remove…", state));
        card.rows.push_back(std::move(row));
    }
    if (card.rows.empty())
        card.hint = "any server you can reach with ssh, each in its own folder in " + std::string(texts::fileManager) +
                    ".";
    card.add = plain(Action::addServer, "add server…", state);
    card.addDivider = !card.rows.empty();
    return card;
}

std::string renameTitle(const std::string& name) { return "rename " + name; }

bool renameAccepted(const std::string& newName) {
    return newName.find_first_not_of(" \t") != std::string::npos;
}

std::string signOutWarning(const CloudFacts& cloud, const std::optional<UnsyncedCounts>& counts) {
    if (!counts) return {};
    const long long n = counts->deletes + counts->creates + counts->meta;
    if (n <= 0) return {};
    std::string where = cloud.id.provider == CloudProvider::sftp ? "on the server" : "in " + kindWord(cloud.id.provider);
    return "\n\n" + std::to_string(n) + " change" + (n == 1 ? "" : "s") + " " + (n == 1 ? "hasn't" : "haven't") +
           " reached " + cloud.name + " yet. if you sign out now, items you deleted stay " + where +
           ". your files are not affected.";
}

SignOutDialog signOutDialog(const CloudFacts& cloud, const std::optional<UnsyncedCounts>& counts) {
    const std::string fm(texts::fileManager);
    if (cloud.id.provider == CloudProvider::sftp)
        return {"remove " + cloud.name + "?", "remove",
                "its folder disappears from " + fm + " on " + std::string(texts::thisComputer) +
                    ". your files stay on the server. add it again any time from here." +
                    signOutWarning(cloud, counts)};
    return {"sign out of " + cloud.name + "?", "sign out",
            "its drive disappears from " + fm + " on " + std::string(texts::thisComputer) + ". your files stay in " +
                kindWord(cloud.id.provider) + ". connect again any time from here." + signOutWarning(cloud, counts)};
}

}  // namespace tarvel::app
