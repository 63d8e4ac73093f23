/*
 * Sets up and takes down the demo account through the same session, store and account set-up
 * classes a real cloud goes through. connect() clears old state, commits a sign-in, opens the
 * store and runs the set-up, and only then copies the samples, because they go under the root
 * folder id read from the account row. forget() takes back the listing, the configuration and the
 * local state.
 */
#include "demo/DemoCloud.h"

#include "CloudAccess/CloudSessions.h"
#include "CloudAccess/Keychain.h"
#include "CloudStack/Backends.h"
#include "AccountBootstrap/AccountBootstrap.h"
#include "Platform/BundleInfo.h"
#include "Store/MetadataStore.h"
#include "demo/SampleTree.h"
#include "demo/DemoServers.h"

namespace tarvel::demo {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A store that cannot be opened or read counts as having no account, so one damaged database does
// not stop otherCloudReady from looking at the other clouds.
bool hasAccount(const fs::path& db) {
    std::error_code ec;
    if (!fs::exists(db, ec)) return false;
    try {
        return MetadataStore(db).account().has_value();
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<std::string> groupOf(const TDConfig& config) {
    if (config.keychainGroup.empty()) return std::nullopt;
    return config.keychainGroup;
}

}  // namespace

CloudID cloud() { return CloudID(CloudProvider::google, "de0de0de"); }

bool otherCloudReady(const Settings& settings, const Paths& paths) {
    for (const CloudID& c : settings.clouds())
        if (c != cloud() && hasAccount(paths.dbURL(c))) return true;
    return false;
}

void clearLocal(const Paths& paths) {
    const CloudID demo = cloud();
    const fs::path db = paths.dbURL(demo);
    // SQLite keeps its write-ahead log (-wal) and shared memory (-shm) beside the database, and
    // leftovers would be met by the next store at this path.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db.string() + suffix);
    for (const fs::path& dir : {paths.stagingDir(demo), paths.scratchDir(demo), paths.chunksDir(demo)})
        fs::remove_all(dir);
}

void forget(Settings& settings, const Paths& paths, const DemoConfig& demoConfig) {
    if (settings.tag(cloud())) settings.remove(cloud());
    demoConfig.remove();
    // Runs last because it can throw; the demo is off the list by then.
    clearLocal(paths);
}

void connect(DemoServers& servers, const fs::path& samples, Settings& settings, const Paths& paths,
             const DemoConfig& demoConfig) {
    // Throw-away tokens must never land in the user's keyring.
    if (BundleInfo::text("TDSecretsFolder") != demoConfig.secrets().string())
        throw std::runtime_error("the demo's configuration is not in effect (TARVELDRIVE_CONFIG)");
    const TDConfig config = TDConfig::fromMainBundle();
    const CloudID demo = cloud();
    clearLocal(paths);
    paths.createDirectories();

    // The sign-in a real account would get from its web sign-in, kept the same way.
    auto auth = CloudSessions::auth(demo, config, 0s, paths.secretsDir());
    auth->commit(SignedIn{kEmail, servers.oauth().grant(kClientID), "", SystemTime{}}, std::string(kEmail));

    Backends::registerBuiltIn();
    auto store = std::make_shared<MetadataStore>(paths.dbURL(demo));
    auto client = CloudSessions::client(demo, auth, nullptr, false, store);
    auto keychain = std::make_shared<Keychain>("com.tarveldrive", groupOf(config), paths.secretsDir());
    AccountBootstrap account(client, store, keychain, demo);
    account.discover(kEmail, {});
    account.chooseNoEncryption();

    addSampleTree(servers.drive(), samples, store->account()->rootId);
    settings.add(demo, kFolderName);
}

}  // namespace tarvel::demo
