// Connecting accounts, three measures:
//   sftp <rounds>     the SFTP sheet's sequence (unlock a passphrase-protected key in
//                     memory, probe the host key, check the folder with the key now
//                     trusted) against `ssh -o BatchMode=yes host true` and an sshfs
//                     mount on the same private sshd; key exchanges and connections
//                     counted in sshd's log. Prints medians:
//                     "sftp <s> <unlock s> <probe s> <check s> <kex> <connections>",
//                     "ssh <s> <kex> <connections>", "sshfs <s> <kex> <connections>"
//   addfrom <files> <latency ms>
//                     Google Drive's add-from moves of <files> picked files against
//                     the local Google Drive server answering each request after
//                     <latency ms>: "addfrom <files> <s> <requests>"
//   keys              the main queue's longest lateness (1 ms heartbeat) while the
//                     key set-up makes keys and while unlocking by passphrase (the real
//                     key derivation), and with nothing running:
//                     "keys <make ms> <unlock ms> <idle ms> <make s> <unlock s>"
// Needs root (the private sshd) for sftp; run it under scripts/with-test-services.sh.
#include "AccountBootstrap/AccountBootstrap.h"
#include "CloudStack/AddPick.h"
#include "Encryption/KeyBundle.h"
#include "GoogleDrive/DriveClient.h"
#include "Platform/HttpSession.h"
#include "SFTP/SSHConnection.h"
#include "SFTP/SFTPLogin.h"
#include "SFTP/SshdFixture.h"
#include "Tarveldrive/Model/Connect/GooglePick.h"
#include "Tarveldrive/Model/Connect/KeySetup.h"
#include "Tarveldrive/Model/Connect/UnlockModel.h"
#include "Tarveldrive/Model/Runtime/Background.h"
#include "Tarveldrive/Model/Runtime/MainQueue.h"
#include "fakes/FakeGoogleDrive.h"
#include "fakes/RecordingClock.h"

#include "ReferenceMounts.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using namespace tarvel;
using namespace tarvel::app;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using tarvel::testing::SshdFixture;

namespace {

double seconds(const std::function<void()>& body) {
    const auto t0 = Steady::now();
    body();
    return std::chrono::duration<double>(Steady::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Key exchanges and connections sshd logged while `body` ran.
struct Counted {
    double seconds = 0;
    size_t kex = 0, connections = 0;
};
Counted counted(const SshdFixture& sshd, const std::function<void()>& body) {
    const std::string before = sshd.log();
    Counted c;
    c.seconds = seconds(body);
    // sshd writes its log as it goes; the connection's last lines may lag a little.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string after = sshd.log().substr(before.size());
    c.kex = occurrences(after, "kex: algorithm:");
    c.connections = occurrences(after, "Connection from ");
    return c;
}

int sftp(int rounds) {
    if (::geteuid() != 0) {
        std::printf("connect bench: sftp needs root (the private sshd), skipped\n");
        return 0;
    }
    SshdFixture sshd;
    const fs::path dir = sshd.folder();
    const std::string port = std::to_string(sshd.port());
    const std::string key = (dir / "root_ed25519").string();
    // The same key protected by a passphrase, as a person's key usually is.
    const fs::path locked = dir / "locked_ed25519";
    fs::copy_file(key, locked, fs::copy_options::overwrite_existing);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_write);
    SshdFixture::run("ssh-keygen -q -p -P '' -N 'bench passphrase' -f '" + locked.string() + "'");
    std::stringstream lockedText;
    lockedText << std::ifstream(locked).rdbuf();
    fs::create_directories(dir / "drive");
    fs::create_directories(dir / "mnt");

    std::vector<double> ours, unlocks, probes, checks, sshs, sshfss;
    Counted lastOurs, lastSsh, lastSshfs;
    for (int round = 0; round < rounds; ++round) {
        SFTPLogin login = sshd.rootLogin();
        login.privateKey = lockedText.str();
        login.passphrase = "bench passphrase";
        login.hostKey.clear();
        login.folder = (dir / "drive").string();
        double unlock = 0, probe = 0, check = 0;
        lastOurs = counted(sshd, [&] {
            unlock = seconds([&] {
                login.privateKey = SFTPLogin::unlocked(*login.privateKey, *login.passphrase);
                login.passphrase.reset();
            });
            SFTPTrust trust;
            probe = seconds([&] { trust = SSHConnect::probe(login, std::nullopt); });
            login.hostKey = trust.key;  // the person trusts it
            check = seconds([&] { (void)SSHConnect::check(login); });
        });
        ours.push_back(lastOurs.seconds);
        unlocks.push_back(unlock);
        probes.push_back(probe);
        checks.push_back(check);

        lastSsh = counted(sshd, [&] {
            SshdFixture::run("ssh -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
                             "-o LogLevel=ERROR -i '" + key + "' -p " + port + " root@127.0.0.1 true");
        });
        sshs.push_back(lastSsh.seconds);

        lastSshfs = counted(sshd, [&] {
            auto mount = bench::sshfsMount(port, key, dir / "drive", dir / "mnt");
            (void)fs::exists(dir / "mnt" / "anything");
            mount->stop();
        });
        sshfss.push_back(lastSshfs.seconds);
    }
    std::printf("sftp %.4f %.4f %.4f %.4f %zu %zu\n", median(ours), median(unlocks), median(probes), median(checks),
                lastOurs.kex, lastOurs.connections);
    std::printf("ssh %.4f %zu %zu\n", median(sshs), lastSsh.kex, lastSsh.connections);
    std::printf("sshfs %.4f %zu %zu\n", median(sshfss), lastSshfs.kex, lastSshfs.connections);
    return 0;
}

int addFrom(int files, int latencyMs) {
    tarvel::testing::FakeGoogleDrive drive;
    HttpSession session{HttpSession::Options{}};
    tarvel::testing::RecordingClock clock;
    DriveClient client(session, [](bool) { return std::string("fake-access-token"); }, false,
                       DriveClient::Options{drive.baseURL(), &clock});
    const std::string root = drive.addFolder({.name = "Tarvel Drive"});
    const std::string dest = drive.addFolder({.name = "reports", .parent = root});
    std::string parent = drive.addFolder({.name = "old", .parent = std::nullopt});
    std::vector<std::string> ids;
    for (int i = 0; i < files; ++i)
        ids.push_back(drive.addFile({.name = "file " + std::to_string(i) + ".txt", .parent = parent, .content = "x",
                                     .mimeType = "text/plain"}));
    drive.setLatency(std::chrono::milliseconds(latencyMs));
    const size_t before = drive.server().requests().size();
    AddFrom::Outcome outcome;
    const double s = seconds([&] { outcome = GooglePick::moves(client, dest, root, ids, {}, std::nullopt); });
    const size_t requests = drive.server().requests().size() - before;
    std::printf("addfrom %d %.4f %zu\n", files, s, requests);
    return outcome.moved == files ? 0 : 1;
}

// A key account whose unlock is the real key derivation over a real bundle.
class BundleAccount final : public KeyAccount {
public:
    explicit BundleAccount(KeyBundle bundle) : bundle_(std::move(bundle)) {}
    EncryptionState encryptionState(std::stop_token) override { return EncryptionState::locked; }
    EncryptionState follow(KeyAccount&, EncryptionState current, std::stop_token) override { return current; }
    void commit(const PendingKeys&, std::stop_token) override {}
    void chooseNoEncryption() override {}
    void unlockWithPassphrase(const std::string& passphrase, std::stop_token) override {
        (void)bundle_.unlock(Passphrase{passphrase});
    }
    void unlockWithRecoveryPhrase(const std::string&, std::stop_token) override {}

private:
    KeyBundle bundle_;
};

// Runs `queue` with a 1 ms heartbeat until `finished()`; the longest lateness in ms.
double stalls(MainQueue& queue, app::Clock& clock, const std::function<bool()>& finished) {
    double worst = 0;
    Duration expected = clock.now() + std::chrono::milliseconds(1);
    std::function<void()> beat = [&] {
        worst = std::max(worst, std::chrono::duration<double, std::milli>(clock.now() - expected).count());
        if (finished()) {
            queue.quit();
            return;
        }
        expected = clock.now() + std::chrono::milliseconds(1);
        queue.postAfter(std::chrono::milliseconds(1), beat);
    };
    queue.postAfter(std::chrono::milliseconds(1), beat);
    queue.run();
    return worst;
}

int keys() {
    char folderName[] = "/tmp/td-connect-bench-XXXXXX";
    if (!::mkdtemp(folderName)) return 1;
    const fs::path folder = folderName;
    app::Clock& clock = app::Clock::system();
    MainQueue queue(clock);
    Background background(queue, 2);
    Defaults defaults(folder);
    const std::string passphrase = "a bench passphrase";
    auto account = std::make_shared<BundleAccount>(KeyBundle::create(passphrase).bundle);
    KeyCloud cloud;
    cloud.id = CloudID::google;
    cloud.name = "Google Drive";
    cloud.account = account;
    // The one cloud, key work at once, nothing else to recheck.
    struct Ports final : UnlockPorts {
        Background& bg;
        Defaults& defs;
        KeyCloud cloud;
        Ports(Background& bg, Defaults& defs, KeyCloud cloud) : bg(bg), defs(defs), cloud(std::move(cloud)) {}
        Background& background() override { return bg; }
        Defaults& defaults() override { return defs; }
        std::vector<KeyCloud> clouds() override { return {cloud}; }
        std::optional<CloudID> defaultCloud() override { return CloudID::google; }
        Task<void> keyWork(std::function<Task<void>()> work) override {
            auto running = work();
            co_await running;
        }
        PendingKeys makeKeys(const std::string& p) override { return AccountBootstrap::prepareKeys(p); }
        void showError(const std::string&, const std::string&) override {}
        std::optional<KeyCloud> target() override { return cloud; }
        Task<void> recheckEncryption(const CloudID&) override { co_return; }
    };
    auto ports = std::make_shared<Ports>(background, defaults, cloud);

    auto setup = KeySetup::make(ports);
    setup->pass1 = setup->pass2 = passphrase;
    const auto t0 = Steady::now();
    queue.post([&] { setup->makeKeys(); });
    const double make = stalls(queue, clock, [&] { return setup->pending().has_value() || setup->error(); });
    const double makeSeconds = std::chrono::duration<double>(Steady::now() - t0).count();

    auto unlock = UnlockModel::make(ports);
    unlock->setText(passphrase);
    bool unlocked = false;
    const auto t1 = Steady::now();
    queue.post([&] { unlock->unlock([&] { unlocked = true; }); });
    const double unlockStall = stalls(queue, clock, [&] { return unlocked; });
    const double unlockSeconds = std::chrono::duration<double>(Steady::now() - t1).count();

    const auto idleEnd = Steady::now() + std::chrono::seconds(1);
    const double idle = stalls(queue, clock, [&] { return Steady::now() > idleEnd; });
    std::printf("keys %.3f %.3f %.3f %.3f %.3f\n", make, unlockStall, idle, makeSeconds, unlockSeconds);
    const bool ok = setup->pending() && unlocked;
    std::error_code ec;
    fs::remove_all(folder, ec);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "sftp") return sftp(argc > 2 ? std::max(1, std::atoi(argv[2])) : 5);
        if (mode == "addfrom" && argc > 3) return addFrom(std::clamp(std::atoi(argv[2]), 1, 10000), std::clamp(std::atoi(argv[3]), 0, 1000));
        if (mode == "keys") return keys();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "connect bench: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: %s sftp <rounds> | addfrom <files> <latency ms> | keys\n", argv[0]);
    return 2;
}
