/*
 * Checks the text forms of an SFTP login: the short user@host address, the JSON it is saved as,
 * and the private key it can carry. The address tests hold email() and parts() to each other, and
 * the JSON tests fix the exact bytes of encoded() and the inputs that decoded() turns down. The
 * last test joins the pieces: signedIn() puts the JSON in the token fields, an AuthSession commits
 * them to a secret store, and stored() reads the login back.
 */
#include "CloudAccess/AuthError.h"
#include "SFTP/SFTPError.h"
#include "SFTP/SFTPLogin.h"
#include "SFTP/SshdFixture.h"
#include "support/TempHome.h"

#include <libssh/libssh.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tarvel {
namespace {

// Leaves folder, host key and the optional secrets at their defaults; a test that needs them sets
// them afterwards.
SFTPLogin login(std::string user, std::string host, int64_t port) {
    SFTPLogin l;
    l.user = std::move(user);
    l.host = std::move(host);
    l.port = port;
    return l;
}

TEST(SFTPLogin, EmailForms) {
    // A host with colons keeps its brackets even when port 22 is left out, so its own colons can't
    // be taken for the start of a port.
    EXPECT_EQ(login("root", "::1", 22).email(), "root@[::1]");
    EXPECT_EQ(login("u", "h", 2222).email(), "u@h:2222");
    EXPECT_EQ(login("u", "h", 22).email(), "u@h");
    EXPECT_EQ(login("u", "2001:db8::5", 2200).email(), "u@[2001:db8::5]:2200");
}

// The last @ splits user from host, so a@b@h:2200 gives the user a@b. A port that can't be read
// falls back to 22, but what happens to its text differs: after brackets it is dropped, while
// without them it stays in the host, as in h:ssh. One leading plus is accepted, so +22 reads as
// 22, but +-5 is not a number.
TEST(SFTPLogin, PartsTable) {
    using P = SFTPLogin::Parts;
    struct Case {
        const char* text;
        std::optional<P> parts;
    } cases[] = {
        {"a@b@h:2200", P{"a@b", "h", 2200}},
        {"u@[2001:db8::5]", P{"u", "2001:db8::5", 22}},
        {"u@[2001:db8::5]:2200", P{"u", "2001:db8::5", 2200}},
        {"u@[2001:db8::5]:x", P{"u", "2001:db8::5", 22}},
        {"u@[2001:db8::5]junk", P{"u", "2001:db8::5", 22}},
        {"u@[::1:22", P{"u", "[::1", 22}},
        {"u@h:", P{"u", "h:", 22}},
        {"u@h:ssh", P{"u", "h:ssh", 22}},
        {"u@h:+22", P{"u", "h", 22}},
        {"u@h:-5", P{"u", "h", -5}},
        {"u@h:+-5", P{"u", "h:+-5", 22}},
        {"nohost", std::nullopt},
        {"@h", P{"", "h", 22}},
    };
    for (const auto& c : cases) EXPECT_EQ(SFTPLogin::parts(c.text), c.parts) << c.text;
}

TEST(SFTPLogin, PartsOfEmailRoundTrip) {
    // Port 22 is missing from the text and comes back as the default: x at fe80::1 travels as
    // x@[fe80::1].
    for (auto l : {login("u", "h", 22), login("root", "::1", 2200), login("a.b", "example.org", 65535), login("x", "fe80::1", 22)}) {
        auto parts = SFTPLogin::parts(l.email());
        // Has to stop the test here, since the next line dereferences the optional.
        ASSERT_TRUE(parts) << l.email();
        EXPECT_EQ(*parts, (SFTPLogin::Parts{l.user, l.host, l.port}));
    }
}

TEST(SFTPLogin, EncodedExactBytes) {
    SFTPLogin l = login("u", "h", 22);
    l.folder = "/srv/x";
    l.hostKey = "ssh-ed25519 AAAA/b+";
    // Keys come out in alphabetical order, slashes are escaped, and secrets that were not set are
    // left out.
    EXPECT_EQ(l.encoded(), R"({"folder":"\/srv\/x","host":"h","hostKey":"ssh-ed25519 AAAA\/b+","port":22,"user":"u"})");
    l.password = "pw";
    l.privateKey = "k";
    // An empty passphrase is still a set one, so it is written as "" and not left out.
    l.passphrase = "";
    // The saved number counts seconds from this base, so 1500 ms past it is written as 1.5.
    l.since = SystemTime(std::chrono::seconds(978307200)) + std::chrono::milliseconds(1500);
    EXPECT_EQ(l.encoded(),
              R"({"folder":"\/srv\/x","host":"h","hostKey":"ssh-ed25519 AAAA\/b+","passphrase":"","password":"pw",)"
              R"("port":22,"privateKey":"k","since":1.5,"user":"u"})");
    EXPECT_EQ(SFTPLogin::decoded(l.encoded()), l);
}

TEST(SFTPLogin, DecodingRules) {
    // Unknown keys are ignored, and folder and hostKey may be empty as long as they are present.
    EXPECT_NO_THROW(SFTPLogin::decoded(R"({"host":"h","port":22,"user":"u","folder":"","hostKey":"","extra":1})"));
    // In order: a missing hostKey, a port of the wrong type, a fractional port, a password of the
    // wrong type, a time too large to represent, an array, plain text, and a byte that is not
    // valid UTF-8. The last row is an ordinary literal because a raw string would keep \xff as
    // four characters.
    const char* unreadable[] = {
        R"({"host":"h","port":22,"user":"u","folder":""})",
        R"({"host":"h","port":"22","user":"u","folder":"","hostKey":""})",
        R"({"host":"h","port":22.5,"user":"u","folder":"","hostKey":""})",
        R"({"host":"h","port":22,"user":"u","folder":"","hostKey":"","password":7})",
        R"({"host":"h","port":22,"user":"u","folder":"","hostKey":"","since":1e300})",
        R"([1,2])",
        "not json",
        "{\"host\":\"\xff\",\"port\":22,\"user\":\"u\",\"folder\":\"\",\"hostKey\":\"\"}",
    };
    for (const char* text : unreadable) {
        try {
            SFTPLogin::decoded(text);
            ADD_FAILURE() << text;
        } catch (const AuthError& e) {
            EXPECT_EQ(e.kind(), AuthError::Kind::signedOut);
        }
    }
}

// Both tokens hold the same JSON, and the far-future expiry means neither is due for renewal.
TEST(SFTPLogin, SignedInCarriesTheLoginTwice) {
    SFTPLogin l = login("u", "h", 2222);
    auto s = l.signedIn();
    EXPECT_EQ(s.email, "u@h:2222");
    EXPECT_EQ(s.refreshToken, l.encoded());
    EXPECT_EQ(s.accessToken, l.encoded());
    EXPECT_EQ(s.expiresAt, SignedIn::farFuture());
}

TEST(SFTPError, Messages) {
    // An empty text stands for the home folder, which gets its own wording.
    EXPECT_EQ(SFTPError(SFTPError::Kind::noAccess, "").errorDescription(),
              "you can't open your home folder on that server. pick a folder your user can read and write.");
    EXPECT_EQ(SFTPError(SFTPError::Kind::noAccess, "~").errorDescription(),
              "you can't open ~ on that server. pick a folder your user can read and write.");
    EXPECT_EQ(SFTPError(SFTPError::Kind::notAFolder, "docs").errorDescription(), "docs isn't a folder on that server.");
    EXPECT_STREQ(SFTPError(SFTPError::Kind::hostKeyChanged, "ssh-ed25519 AAAA").caseName(), "hostKeyChanged");
    // Equality takes in the text as well as the kind.
    EXPECT_FALSE(SFTPError(SFTPError::Kind::unknownHostKey, "a") == SFTPError(SFTPError::Kind::unknownHostKey, "b"));
}

TEST(SFTPLogin, UnlockedRemovesThePassphraseInMemory) {
    testing::TempDir dir;
    auto file = (dir.path() / "k").string();
    testing::SshdFixture::run("ssh-keygen -q -t ed25519 -N 'open sesame' -C t -f '" + file + "'");
    std::ifstream in(file);
    std::string key((std::istreambuf_iterator<char>(in)), {});

    std::string plain = SFTPLogin::unlocked(key, "open sesame");
    EXPECT_NE(plain.find("BEGIN OPENSSH PRIVATE KEY"), std::string::npos);
    ssh_key parsed = nullptr;
    // With no passphrase and no callback, this import can only succeed if the key is no longer
    // encrypted; the header checked above looks the same either way.
    ASSERT_EQ(ssh_pki_import_privkey_base64(plain.c_str(), nullptr, nullptr, nullptr, &parsed), SSH_OK);
    ssh_key original = nullptr;
    ASSERT_EQ(ssh_pki_import_privkey_base64(key.c_str(), "open sesame", nullptr, nullptr, &original), SSH_OK);
    // Comparing the private parts shows that unlocking kept the key itself; 0 means equal.
    EXPECT_EQ(ssh_key_cmp(parsed, original, SSH_KEY_CMP_PRIVATE), 0);
    ssh_key_free(parsed);
    ssh_key_free(original);

    try {
        SFTPLogin::unlocked(key, "wrong");
        ADD_FAILURE();
    } catch (const SFTPError& e) {
        EXPECT_EQ(e.kind(), SFTPError::Kind::badKey);
    }
    EXPECT_THROW(SFTPLogin::unlocked("not a key", ""), SFTPError);
    // No temporary key file may remain, neither from the successful call nor from the two that
    // threw. Here rfind with position 0 is a prefix test.
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
        EXPECT_NE(entry.path().filename().string().rfind("td-key-", 0), 0u);
}

}  // namespace
}  // namespace tarvel

#include "CloudAccess/OAuthProvider.h"
#include "Platform/HttpSession.h"
#include "fakes/MemorySecretStore.h"

namespace tarvel {
namespace {

TEST(SFTPLogin, StoredThroughTheTokenSession) {
    auto store = std::make_shared<testing::MemorySecretStore>();
    auto session = std::make_shared<AuthSession>(OAuthProvider::sftp("0000ffff"), store, HttpSession::shared(),
                                                 std::chrono::seconds(0));
    EXPECT_EQ(SFTPLogin::stored(*session), std::nullopt);  // signed out

    SFTPLogin saved = login("u", "h", 2222);
    saved.password = "pw";
    session->commit(saved.signedIn());
    EXPECT_EQ(SFTPLogin::stored(*session), saved);
    EXPECT_EQ(session->email(), "u@h:2222");

    // Replaces the saved text behind the session's back. decoded() throws on such text, but
    // stored() answers with no login, just as when signed out.
    store->set("not a login", "sftp-0000ffff.refreshToken");
    EXPECT_EQ(SFTPLogin::stored(*session), std::nullopt);
}

}  // namespace
}  // namespace tarvel
