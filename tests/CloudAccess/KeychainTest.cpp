#include "CloudAccess/Keychain.h"

#include "Platform/Encoding.h"
#include "Platform/FileOps.h"
#include "Platform/SecureRandom.h"
#include "Store/Paths.h"
#include "fakes/SecretsDir.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tarvel {
namespace {

namespace fs = std::filesystem;

// Set once this process has talked to the session bus. A forked child cannot use the
// bus connection it inherits, so tests that fork skip when the binary runs several
// tests in one process (ctest runs each test in a process of its own).
bool busUsedHere = false;

std::string allBytes() {
    std::string s;
    for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
    return s + std::string("\0\0end\xff", 6);
}

// Items of any schema and group holding this service and account.
size_t itemCount(const std::string& service, const std::string& name) {
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(name.c_str()));
    GError* error = nullptr;
    GList* items = secret_service_search_sync(nullptr, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(attributes);
    if (error) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return 0;
    }
    size_t count = g_list_length(items);
    g_list_free_full(items, g_object_unref);
    return count;
}

int32_t failureStatus(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const Keychain::Failure& f) {
        return f.status();
    }
    return 0;
}

// Against the real Secret Service that the test command starts.
class KeychainTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr)
            << "no session bus: run the tests through scripts/with-test-services.sh, which starts a Secret Service";
        busUsedHere = true;
    }
    // A service no other test (or earlier run) uses.
    const std::string service = "com.tarveldrive.test-" + hexEncode(randomBytes(6));
    const fs::path secrets = testing::secretsDir();
};

TEST_F(KeychainTest, RoundTripsAnyBytes) {
    Keychain keychain(service, std::nullopt, secrets);
    const std::string values[] = {"", "refresh-token", allBytes(), randomBytes(64 * 1024)};
    for (size_t i = 0; i < std::size(values); ++i) {
        SCOPED_TRACE(i);
        keychain.set(values[i], "secret");
        EXPECT_EQ(keychain.get("secret"), values[i]);
        // A copy reads the same item.
        Keychain copy = keychain;
        EXPECT_EQ(copy.get("secret"), values[i]);
    }
    keychain.remove("secret");
}

TEST_F(KeychainTest, SecondSetLeavesOneItemWithTheSecondValue) {
    Keychain keychain(service, std::nullopt, secrets);
    keychain.set("first", "token");
    keychain.set(std::string("second\0", 7), "token");
    EXPECT_EQ(keychain.get("token"), std::string("second\0", 7));
    EXPECT_EQ(itemCount(service, "token"), 1u);
    keychain.remove("token");
    EXPECT_EQ(itemCount(service, "token"), 0u);
}

TEST_F(KeychainTest, MissingSecretsAreNoneAndRemoveSucceeds) {
    Keychain keychain(service, std::nullopt, secrets);
    EXPECT_EQ(keychain.get("never-set"), std::nullopt);
    EXPECT_NO_THROW(keychain.remove("never-set"));

    keychain.set("value", "name");
    keychain.remove("name");
    EXPECT_EQ(keychain.get("name"), std::nullopt);
    EXPECT_NO_THROW(keychain.remove("name"));
    // Another service does not see the name either.
    Keychain("other." + service, std::nullopt, secrets).set("elsewhere", "name");
    EXPECT_EQ(keychain.get("name"), std::nullopt);
    Keychain("other." + service, std::nullopt, secrets).remove("name");
}

TEST_F(KeychainTest, AccessGroupsKeepTheirOwnItems) {
    Keychain none(service, std::nullopt, secrets), empty(service, "", secrets), a(service, "group.a", secrets),
        b(service, "group.b", secrets);
    EXPECT_EQ(empty.accessGroup(), std::nullopt);
    none.set("no group", "token");
    a.set("in a", "token");
    b.set("in b", "token");
    EXPECT_EQ(none.get("token"), "no group");
    EXPECT_EQ(empty.get("token"), "no group");
    EXPECT_EQ(a.get("token"), "in a");
    EXPECT_EQ(b.get("token"), "in b");
    EXPECT_EQ(itemCount(service, "token"), 3u);

    // Removing without a group leaves the groups' items alone, and the reverse.
    none.remove("token");
    EXPECT_EQ(a.get("token"), "in a");
    a.remove("token");
    EXPECT_EQ(a.get("token"), std::nullopt);
    EXPECT_EQ(b.get("token"), "in b");
    b.remove("token");
}

TEST_F(KeychainTest, NamesMustBeText) {
    Keychain keychain(service, std::nullopt, secrets);
    EXPECT_EQ(failureStatus([&] { keychain.set("x", "\xff\xfe"); }), Keychain::statusBadParameter);
    EXPECT_EQ(failureStatus([&] { keychain.get(std::string("a\0b", 3)); }), Keychain::statusBadParameter);
    EXPECT_EQ(failureStatus([&] { Keychain("\xc3", std::nullopt, secrets).remove("name"); }), Keychain::statusBadParameter);
}

// Without a Secret Service the advice is how to get one or to do without, never to
// reinstall.
const std::string kNoServiceAdvice =
    ". start one on the session bus (a desktop session has one; elsewhere run gnome-keyring-daemon under "
    "dbus-run-session), or keep sign-ins in files: set \"TDAllowFileSecrets\" to true in the configuration file "
    "that TARVELDRIVE_CONFIG names.";

TEST(KeychainFailureTest, UserMessages) {
    const std::string head = "your computer's keyring refused to store the sign-in (";
    const std::string tail = "). reinstall tarvel drive from tarveldrive.com.";
    const std::string noService = "no secret service is reachable to store the sign-in";
    struct Case {
        int32_t status;
        std::string keyringMessage;
        std::string message;
    } cases[] = {
        {-34018, "", noService + kNoServiceAdvice},
        {-34018, "Could not connect: No such file", noService + " (could not connect: no such file)" + kNoServiceAdvice},
        {-25308, "Cannot Unlock", head + "the keyring is locked: cannot unlock" + tail},
        {-12345, "", head + "error -12345" + tail},
        {-12345, "Odd Answer", head + "odd answer" + tail},
    };
    for (const Case& c : cases) {
        Keychain::Failure failure(c.status, c.keyringMessage);
        EXPECT_EQ(failure.status(), c.status);
        EXPECT_EQ(failure.what(), c.message);
    }
}

// The fallback paths run with no session bus at all, in forked children: the file gate
// is read once per process, so each gate state needs a process of its own.
class KeychainWithoutBusTest : public testing::TempHome {
protected:
    void SetUp() override {
        if (busUsedHere) GTEST_SKIP() << "needs a process that has not used the session bus; run it alone";
        TempHome::SetUp();
    }
    // In the child: no bus to reach, and the configuration `json` (none when empty).
    void isolate(const std::string& json) const {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home() / "no-bus").string()).c_str(), 1);
        ::unsetenv("DISPLAY");
        if (json.empty()) {
            ::unsetenv("TARVELDRIVE_CONFIG");
        } else {
            writeConfig(json);
        }
    }
    void writeConfig(const std::string& json) const {
        fs::path file = home() / "config.json";
        std::ofstream(file) << json;
        ::setenv("TARVELDRIVE_CONFIG", file.c_str(), 1);
    }
};

// Checks inside a child, which has no test framework of its own: report and go on.
#define CHILD_CHECK(condition)                                                   \
    do {                                                                         \
        if (!(condition)) {                                                      \
            std::fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
            ok = false;                                                          \
        }                                                                        \
    } while (0)

unsigned modeOf(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

template <typename Error>
bool throws(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const Error&) {
        return true;
    } catch (...) {
    }
    return false;
}

TEST_F(KeychainWithoutBusTest, OpenGateKeepsSecretsInPrivateFiles) {
    int status = testing::runInChild([&] {
        bool ok = true;
        isolate(R"({"TDAllowFileSecrets": true})");
        const std::string service = "com.tarveldrive.google";
        const fs::path secrets = Paths::forAppGroup(Paths::bundleAppGroup()).secretsDir();
        Keychain keychain(service, std::nullopt, secrets);
        const fs::path file = secrets / service / "token";

        CHILD_CHECK(keychain.get("token") == std::nullopt);
        keychain.remove("token");
        keychain.set(allBytes(), "token");
        CHILD_CHECK(modeOf(secrets) == 0700);
        CHILD_CHECK(modeOf(secrets / service) == 0700);
        CHILD_CHECK(modeOf(file) == 0600);
        CHILD_CHECK(FileOps::readAll(file) == allBytes());
        CHILD_CHECK(keychain.get("token") == allBytes());

        // The gate was read once: closing it now changes nothing in this process.
        writeConfig(R"({"TDAllowFileSecrets": false})");
        keychain.set("short", "token");
        CHILD_CHECK(FileOps::readAll(file) == std::string("short"));
        CHILD_CHECK(modeOf(file) == 0600);
        size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(secrets / service)) ++entries;
        CHILD_CHECK(entries == 1);  // no temporary file left behind

        // Groups do not apply to files; the name alone picks the file.
        CHILD_CHECK(Keychain(service, "group", secrets).get("token") == std::string("short"));

        // The caller's folder holds the files: another folder holds other ones.
        const fs::path elsewhere = home() / "elsewhere";
        Keychain apart(service, std::nullopt, elsewhere);
        CHILD_CHECK(apart.get("token") == std::nullopt);
        apart.set("apart", "token");
        CHILD_CHECK(FileOps::readAll(elsewhere / service / "token") == std::string("apart"));
        CHILD_CHECK(keychain.get("token") == std::string("short"));
        apart.remove("token");
        CHILD_CHECK(!fs::exists(elsewhere / service / "token") && fs::exists(file));

        keychain.remove("token");
        CHILD_CHECK(!fs::exists(file));
        keychain.remove("token");
        CHILD_CHECK(keychain.get("token") == std::nullopt);

        // Names and services that would leave the secrets folder are refused.
        for (const char* name : {"", ".", "..", "a/b", "../escape"}) {
            CHILD_CHECK(failureStatus([&] { keychain.set("x", name); }) == Keychain::statusBadParameter);
            CHILD_CHECK(failureStatus([&] { keychain.get(name); }) == Keychain::statusBadParameter);
        }
        CHILD_CHECK(failureStatus([&] { Keychain("..", std::nullopt, secrets).set("x", "escape"); }) ==
                    Keychain::statusBadParameter);
        CHILD_CHECK(!fs::exists(secrets / "escape") && !fs::exists(secrets.parent_path() / "escape"));

        // Without an absolute secrets folder the files would land wherever the process runs.
        for (const char* folder : {"", "secrets"}) {
            Keychain nowhere(service, std::nullopt, folder);
            CHILD_CHECK(failureStatus([&] { nowhere.set("x", "token"); }) == Keychain::statusBadParameter);
            CHILD_CHECK(failureStatus([&] { nowhere.get("token"); }) == Keychain::statusBadParameter);
            CHILD_CHECK(failureStatus([&] { nowhere.remove("token"); }) == Keychain::statusBadParameter);
        }
        CHILD_CHECK(!fs::exists(service) && !fs::exists("secrets"));

        // A secret that cannot be read or removed is an error, never none or success.
        fs::create_directories(secrets / service / "stuck" / "inside");
        CHILD_CHECK(throws<fs::filesystem_error>([&] { keychain.get("stuck"); }));
        CHILD_CHECK(throws<fs::filesystem_error>([&] { keychain.remove("stuck"); }));
        CHILD_CHECK(fs::exists(secrets / service / "stuck"));
        return ok;
    });
    EXPECT_EQ(status, 0);
}

TEST_F(KeychainWithoutBusTest, ClosedGateRefusesWithMissingEntitlement) {
    const std::string head = "no secret service is reachable to store the sign-in (";
    const std::string& tail = kNoServiceAdvice;
    for (const char* config : {"", R"({"TDAllowFileSecrets": false})", R"({"TDAllowFileSecrets": "true"})",
                               R"({"TDAllowFileSecrets": 1})"}) {
        SCOPED_TRACE(config);
        int status = testing::runInChild([&] {
            bool ok = true;
            isolate(config);
            Keychain keychain("com.tarveldrive.dropbox", std::nullopt, testing::secretsDir());
            try {
                keychain.set("secret", "token");
                ok = false;
            } catch (const Keychain::Failure& f) {
                std::string message = f.what();
                CHILD_CHECK(f.status() == Keychain::statusMissingEntitlement);
                CHILD_CHECK(message.rfind(head, 0) == 0);
                CHILD_CHECK(message.size() > tail.size() && message.substr(message.size() - tail.size()) == tail);
            }
            CHILD_CHECK(failureStatus([&] { keychain.get("token"); }) == Keychain::statusMissingEntitlement);
            CHILD_CHECK(failureStatus([&] { keychain.remove("token"); }) == Keychain::statusMissingEntitlement);
            CHILD_CHECK(!fs::exists(Paths::forAppGroup(Paths::bundleAppGroup()).secretsDir()));
            return ok;
        });
        EXPECT_EQ(status, 0);
    }
}

// A configured folder holds every secret, with or without a Secret Service, and the
// keyring is never asked; the setting is read on every call.
TEST_F(KeychainWithoutBusTest, AConfiguredFolderKeepsEverySecretAndTheKeyringIsNeverAsked) {
    const bool busHere = std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
    const std::string service = "com.tarveldrive.test-" + hexEncode(randomBytes(6));
    for (const bool withBus : {true, false}) {
        if (withBus && !busHere) continue;
        SCOPED_TRACE(withBus ? "with a Secret Service" : "without a session bus");
        int status = testing::runInChild([&] {
            bool ok = true;
            const fs::path folder = home() / (withBus ? "with" : "without") / "secrets";
            const nlohmann::json config = {{"TDSecretsFolder", folder.string()}};
            if (withBus) {
                writeConfig(config.dump());
            } else {
                isolate(config.dump());
            }
            // The caller's fallback folder is not where the configured folder's files go.
            Keychain keychain(service, "group", testing::secretsDir());
            const fs::path file = folder / service / "token";
            CHILD_CHECK(keychain.get("token") == std::nullopt);
            keychain.set(allBytes(), "token");
            CHILD_CHECK(FileOps::readAll(file) == allBytes());
            CHILD_CHECK(modeOf(folder) == 0700 && modeOf(folder / service) == 0700 && modeOf(file) == 0600);
            CHILD_CHECK(keychain.get("token") == allBytes());
            CHILD_CHECK(!fs::exists(testing::secretsDir()));
            if (withBus) {
                CHILD_CHECK(itemCount(service, "token") == 0);
                // Read on every call: without the setting the keyring answers again.
                writeConfig("{}");
                CHILD_CHECK(keychain.get("token") == std::nullopt);
                writeConfig(config.dump());
            }
            keychain.remove("token");
            CHILD_CHECK(!fs::exists(file));
            keychain.remove("token");

            // A relative folder is refused, not taken for "no folder".
            const std::string relative = "td-relative-" + hexEncode(randomBytes(4));
            writeConfig(nlohmann::json{{"TDSecretsFolder", relative + "/secrets"}}.dump());
            CHILD_CHECK(failureStatus([&] { keychain.set("x", "token"); }) == Keychain::statusBadParameter);
            CHILD_CHECK(!fs::exists(relative));
            if (withBus) CHILD_CHECK(itemCount(service, "token") == 0);
            return ok;
        });
        EXPECT_EQ(status, 0);
    }
}

// An open gate changes nothing while the keyring answers.
TEST_F(KeychainWithoutBusTest, KeyringAnswersBeforeTheGate) {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr)
        << "no session bus: run the tests through scripts/with-test-services.sh, which starts a Secret Service";
    const std::string service = "com.tarveldrive.test-" + hexEncode(randomBytes(6));
    int status = testing::runInChild([&] {
        bool ok = true;
        writeConfig(R"({"TDAllowFileSecrets": true})");
        Keychain keychain(service, std::nullopt, testing::secretsDir());
        keychain.set("in the keyring", "token");
        CHILD_CHECK(keychain.get("token") == std::string("in the keyring"));
        CHILD_CHECK(!fs::exists(Paths::forAppGroup(Paths::bundleAppGroup()).secretsDir()));
        keychain.remove("token");
        CHILD_CHECK(keychain.get("token") == std::nullopt);
        return ok;
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace tarvel
