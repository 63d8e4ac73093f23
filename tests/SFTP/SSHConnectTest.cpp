/*
 * Checks how SSHConnect probes a server, signs in and checks a folder, against a real sshd on
 * loopback, and which error each refusal turns into. Most cases take a login from the fixture,
 * spoil one part of it and compare the outcome. refusal() folds a connect into an optional error
 * kind, while cases that need the whole error or another exception type catch it themselves. The
 * probe case and the cipher case start an sshd of their own: one searches the whole log, the other
 * needs its own configuration.
 */
#include "CloudAccess/DriveError.h"
#include "Platform/HttpSession.h"
#include "SFTP/SFTPError.h"
#include "SFTP/SSHConnection.h"
#include "SFTP/SshdFixture.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tarvel {
namespace {

using testing::SshdFixture;
namespace fs = std::filesystem;

// Started at the first call and kept until the program ends, so its log and folder gather what
// earlier tests left.
SshdFixture& server() {
    static SshdFixture fixture;
    return fixture;
}

// An empty result means the connect went through. Only SFTPError is caught; another exception
// escapes and fails the calling test.
std::optional<SFTPError::Kind> refusal(const SFTPLogin& login) {
    try {
        SSHConnect::connect(login).ssh->close();
        return std::nullopt;
    } catch (const SFTPError& e) {
        return e.kind();
    }
}

TEST(SSHConnect, ProbeClassifiesWithoutAuthenticating) {
    // Not the shared server: the search for authentication below covers the whole log, where
    // another test's sign-in would show.
    SshdFixture sshd;
    SFTPLogin login = sshd.passwordLogin();
    login.hostKey.clear();
    auto trust = SSHConnect::probe(login, std::nullopt);
    EXPECT_EQ(trust, (SFTPTrust{SFTPTrust::Kind::fresh, sshd.hostKey()}));

    SFTPLogin previous = sshd.passwordLogin();
    EXPECT_EQ(SSHConnect::probe(login, previous).kind, SFTPTrust::Kind::known);
    // Same host and port with another key on record gives `changed`, along with the key the server
    // presents now.
    previous.hostKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIB5pJ8FYKSNsD5Pk4W3Gu0bWGcOtw8YdZtjYzRzVv8Xl";
    EXPECT_EQ(SSHConnect::probe(login, previous), (SFTPTrust{SFTPTrust::Kind::changed, sshd.hostKey()}));
    // With the port one off, the record no longer speaks for this server: the differing key gives
    // `fresh`, not `changed`.
    previous.port += 1;
    EXPECT_EQ(SSHConnect::probe(login, previous).kind, SFTPTrust::Kind::fresh);
    previous = sshd.passwordLogin();
    previous.hostKey.clear();
    EXPECT_EQ(SSHConnect::probe(login, previous).kind, SFTPTrust::Kind::fresh);
    // Has to run before the connect below, which does authenticate. Up to here only probes have
    // spoken to this sshd.
    EXPECT_EQ(sshd.log().find("userauth-request"), std::string::npos) << sshd.log();

    // The same log does show authentication once a trusted connect signs in.
    SSHConnect::connect(sshd.passwordLogin()).ssh->close();
    EXPECT_NE(sshd.log().find("Accepted password"), std::string::npos);
}

TEST(SSHConnect, FingerprintMatchesSshKeygen) {
    auto out = SshdFixture::run("ssh-keygen -lf '" + server().hostKeyPublicFile().string() + "'");
    // ssh-keygen -l prints the bit count, the fingerprint, the comment and the type, so the
    // fingerprint lies between the first two blanks.
    auto start = out.find(' ') + 1;
    EXPECT_EQ(SSHConnect::fingerprint(server().hostKey()), out.substr(start, out.find(' ', start) - start));
    // Text without a key part, or with one that is not base64, comes back unchanged.
    EXPECT_EQ(SSHConnect::fingerprint("ssh-ed25519"), "ssh-ed25519");
    EXPECT_EQ(SSHConnect::fingerprint("ssh-ed25519 not*base64"), "ssh-ed25519 not*base64");
}

TEST(SSHConnect, RefusalsAndTheirErrors) {
    auto& sshd = server();
    EXPECT_EQ(refusal(sshd.passwordLogin()), std::nullopt);
    EXPECT_EQ(refusal(sshd.rootLogin()), std::nullopt);

    SFTPLogin wrongPassword = sshd.passwordLogin();
    wrongPassword.password = "not it";
    EXPECT_EQ(refusal(wrongPassword), SFTPError::Kind::authFailed);

    SFTPLogin crlf = sshd.rootLogin();
    std::string key;
    // Gives the key Windows line ends, with which it must still load.
    for (char c : *crlf.privateKey) key += c == '\n' ? std::string("\r\n") : std::string(1, c);
    crlf.privateKey = key;
    crlf.passphrase = "";
    EXPECT_EQ(refusal(crlf), std::nullopt);

    fs::path dir = sshd.folder();
    SshdFixture::run("ssh-keygen -q -t rsa -b 2048 -N '' -f '" + (dir / "rsa").string() + "'");
    SshdFixture::run("ssh-keygen -q -t ed25519 -N secret -f '" + (dir / "locked").string() + "'");
    auto read = [](const fs::path& p) {
        std::ifstream in(p);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    SFTPLogin rsa = sshd.rootLogin();
    // An intact RSA key without a passphrase gives badKey as well, the same kind as a wrong
    // passphrase on the ed25519 key below.
    rsa.privateKey = read(dir / "rsa");
    EXPECT_EQ(refusal(rsa), SFTPError::Kind::badKey);
    SFTPLogin locked = sshd.rootLogin();
    locked.privateKey = read(dir / "locked");
    locked.passphrase = "wrong";
    EXPECT_EQ(refusal(locked), SFTPError::Kind::badKey);
    // One text holds only line ends and blanks, the other is a single line of 67 letters.
    for (std::string junk : {std::string("\n\r\n  \n"), std::string(67, 'a')}) {
        SFTPLogin shortKey = sshd.rootLogin();
        shortKey.privateKey = junk;
        shortKey.port = 1;  // nothing listens there: a key check that reached the network would say so
        EXPECT_EQ(refusal(shortKey), SFTPError::Kind::badKey);
    }

    SFTPLogin changed = sshd.passwordLogin();
    changed.hostKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIB5pJ8FYKSNsD5Pk4W3Gu0bWGcOtw8YdZtjYzRzVv8Xl";
    try {
        SSHConnect::connect(changed);
        ADD_FAILURE();
    } catch (const SFTPError& e) {
        // The error carries the key the server presented, not the one the login expected.
        EXPECT_EQ(e, SFTPError(SFTPError::Kind::hostKeyChanged, sshd.hostKey()));
    }
    // An expected key that cannot be parsed counts as a mismatch, not as having no key on record.
    changed.hostKey = "garbage";
    EXPECT_EQ(refusal(changed), SFTPError::Kind::hostKeyChanged);

    SFTPLogin nowhere = sshd.passwordLogin();
    // The failure comes from the connection itself, before any SSH exchange, and arrives as a
    // TransportError that refusal() would let through.
    nowhere.port = 1;
    try {
        SSHConnect::connect(nowhere);
        ADD_FAILURE();
    } catch (const TransportError& e) {
        EXPECT_EQ(e.kind(), TransportError::Kind::cannotConnect);
    }
}

TEST(SSHConnect, UnsupportedServer) {
    // With a single cipher on offer the two sides cannot agree, which must surface as
    // unsupportedServer rather than as a failed sign-in.
    SshdFixture chachaOnly("Ciphers chacha20-poly1305@openssh.com");
    EXPECT_EQ(refusal(chachaOnly.passwordLogin()), SFTPError::Kind::unsupportedServer);
}

TEST(SSHConnect, FolderCheck) {
    auto& sshd = server();
    struct passwd* user = getpwnam(SshdFixture::kUser);
    ASSERT_TRUE(user);
    fs::path base = sshd.folder() / "check";
    fs::create_directories(base);
    auto make = [&](const std::string& name, mode_t mode, bool owned) {
        fs::path p = base / name;
        // The mode is set by a separate chmod because the umask trims the mode at creation: under
        // 022, 0777 would come out as 0755.
        fs::create_directories(p);
        ::chmod(p.c_str(), mode);
        if (owned) [[maybe_unused]] int rc = ::chown(p.c_str(), user->pw_uid, user->pw_gid);
        return p.string();
    };
    std::string world = make("world", 0777, false);
    std::string groupMine = make("groupmine", 0775, true);
    std::string groupOther = make("groupother", 0775, false);
    std::string closed = make("closed", 0700, false);
    std::ofstream(base / "file") << "x";

    SFTPLogin login = sshd.passwordLogin();
    auto checked = [&](const std::string& folder) {
        login.folder = folder;
        return SSHConnect::check(login);
    };
    EXPECT_EQ(checked(world), (SFTPFolderCheck{world, true}));
    // Mode 0775 gives both answers: false when the folder belongs to the login's user and group,
    // true when it stays with the account running the tests.
    EXPECT_EQ(checked(groupMine), (SFTPFolderCheck{groupMine, false}));
    EXPECT_EQ(checked(groupOther), (SFTPFolderCheck{groupOther, true}));
    // Blanks and tabs around the path are dropped, and the result holds the trimmed path.
    EXPECT_EQ(checked("  " + world + "\t").folder, world);
    EXPECT_EQ(checked("~").folder, std::string(user->pw_dir));
    EXPECT_EQ(checked("").folder, std::string(user->pw_dir));

    auto failure = [&](const std::string& folder) -> std::optional<SFTPError> {
        login.folder = folder;
        try {
            SSHConnect::check(login);
            return std::nullopt;
        } catch (const SFTPError& e) {
            return e;
        }
    };
    std::string file = (base / "file").string();
    EXPECT_EQ(failure(file), SFTPError(SFTPError::Kind::notAFolder, file));
    // A missing path gives the same kind as a plain file. Unlike a successful check, the error
    // keeps the folder as typed, leading blank included.
    EXPECT_EQ(failure(" " + (base / "missing").string()), SFTPError(SFTPError::Kind::notAFolder, " " + (base / "missing").string()));
    EXPECT_EQ(failure(closed), SFTPError(SFTPError::Kind::noAccess, closed));
}

}  // namespace
}  // namespace tarvel
