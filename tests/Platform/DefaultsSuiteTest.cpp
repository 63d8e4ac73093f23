/*
 * Exercises a key-value store that keeps its values as one JSON object in a file under the config
 * folder. Several tests open the store more than once, so that a value has to travel through the
 * file to be seen by the other object. The damage tests put broken content on disk by hand and
 * follow it through reads, refused writes, the copy set aside and the repair. The last test forks
 * two writers, held at a pipe until both exist, to show that neither loses the other's keys.
 */
#include "Platform/DefaultsSuite.h"

#include "Platform/FileOps.h"
#include "Platform/Locations.h"
#include "Platform/Log.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>

namespace tarvel {
namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;

class DefaultsSuiteTest : public testing::TempHome {
protected:
    fs::path config() const { return Locations::current().config; }
};

// Only the permission bits come back, so the file type bits of st_mode do not disturb a comparison
// with 0600. If stat fails, the test is marked as failed and the zeroed struct gives 0.
unsigned modeOf(const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

TEST_F(DefaultsSuiteTest, KindsAreKeptAndWrongKindsReadAsNone) {
    DefaultsSuite suite = DefaultsSuite::standard();
    // An empty column means that reader must answer nullopt. A float counts as whole when it has
    // an exact int64_t value: 3.0 reads as 3, while 2.5 and 1e30 answer only as number. The
    // largest uint64_t does not fit either, and as a double it rounds to 2^64, just as the literal
    // beside it does.
    struct Case {
        const char* key;
        json value;
        std::optional<std::string> text;
        std::optional<bool> flag;
        std::optional<int64_t> whole;
        std::optional<double> number;
    } cases[] = {
        {"text", "5", "5", {}, {}, {}},
        {"int", 5, {}, {}, 5, 5.0},
        {"negative", -7, {}, {}, -7, -7.0},
        {"float", 2.5, {}, {}, {}, 2.5},
        {"wholeFloat", 3.0, {}, {}, 3, 3.0},
        {"hugeFloat", 1e30, {}, {}, {}, 1e30},
        {"beyondSigned64", json(uint64_t{18446744073709551615ull}), {}, {}, {}, 18446744073709551615.0},
        {"bool", true, {}, true, {}, {}},
        {"list", json::array({1, 2}), {}, {}, {}, {}},
        {"null", nullptr, {}, {}, {}, {}},
    };
    for (const Case& c : cases) suite.set(c.key, c.value);
    // A second object reads the file afresh.
    DefaultsSuite other = DefaultsSuite::standard();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // A stored null is still a stored value: object("null") gives an optional holding json
        // null, whereas the missing key below gives an empty optional.
        EXPECT_EQ(other.object(c.key), std::optional<json>(c.value));
        EXPECT_EQ(other.string(c.key), c.text);
        EXPECT_EQ(other.boolean(c.key), c.flag);
        EXPECT_EQ(other.integer(c.key), c.whole);
        EXPECT_EQ(other.number(c.key), c.number);
        EXPECT_EQ(other.data(c.key), std::nullopt);
    }
    EXPECT_EQ(other.object("missing"), std::nullopt);
    EXPECT_EQ(other.integer("missing"), std::nullopt);
}

TEST_F(DefaultsSuiteTest, DataRoundTripsAsBase64) {
    DefaultsSuite suite = DefaultsSuite::standard();
    // The length is passed because the first byte is a NUL, at which a plain C string would end.
    // The seven bytes are neither valid UTF-8 nor valid JSON, so they could not be stored as plain
    // text unchanged.
    std::string bytes("\0\xff[{\"x\"", 7);
    suite.setData("blob", bytes);
    EXPECT_EQ(suite.data("blob"), bytes);
    // Binary values are stored as an object with the single key $data. Seven bytes make two full
    // groups and one byte over: 00 ff 5b gives AP9b, 7b 22 78 gives eyJ4, and the last 22 gives
    // Ig==.
    EXPECT_EQ(suite.object("blob"), std::optional<json>(json{{"$data", "AP9beyJ4Ig=="}}));
    // The shape alone is not enough: a $data text that does not decode reads as no data rather
    // than as an error.
    suite.set("notData", json{{"$data", "not base64!"}});
    EXPECT_EQ(suite.data("notData"), std::nullopt);
    suite.set("blob", "text now");
    EXPECT_EQ(suite.data("blob"), std::nullopt);
}

TEST_F(DefaultsSuiteTest, WritesAreAtomicPrivateAndRemovable) {
    DefaultsSuite suite = DefaultsSuite::standard();
    suite.set("a", 1);
    suite.set("b", 2);
    suite.remove("a");
    EXPECT_EQ(suite.object("a"), std::nullopt);
    EXPECT_EQ(suite.integer("b"), 2);
    EXPECT_EQ(suite.file(), config() / "tarveldrive.json");
    EXPECT_EQ(modeOf(config()), 0700u);
    EXPECT_EQ(modeOf(suite.file()), 0600u);
    // Only the suite and its lock remain: no temporary files are left behind.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(config())) names.push_back(entry.path().filename());
    // A directory iterator gives entries in no set order, so they are sorted before the
    // comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"tarveldrive.json", "tarveldrive.json.lock"}));
    // A text of invalid UTF-8 is kept readable rather than failing the write.
    suite.set("bad", std::string("a\xff"));
    // The lone byte ff is replaced by U+FFFD, which is EF BF BD in UTF-8, and the valid "a" before
    // it stays.
    EXPECT_EQ(suite.string("bad"), "a\xEF\xBF\xBD");
}

// The paths are collected before they are returned, so a caller can delete the files without
// changing a folder that is still being iterated.
std::vector<fs::path> damagedCopies(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("tarveldrive.json.damaged-")) out.push_back(entry.path());
    return out;
}

// The list has static storage, so the log sink reaches it without a capture. Each damage case
// clears it first and then counts its own lines.
std::vector<std::string>& logged() {
    static std::vector<std::string> lines;
    return lines;
}

// A truncated or garbled file is never written over: its bytes are kept in a dated
// copy, reads answer as for an empty file, and writes are refused until it is repaired.
TEST_F(DefaultsSuiteTest, ADamagedFileIsKeptAsideAndNeverWrittenOver) {
    Logger::setSinkForTesting([](LogLevel, const std::string&, const std::string& category, const std::string& text) {
        if (category == "defaults") logged().push_back(text);
    });
    const std::string sound = R"({"sftpServers": {"$data": "W10="}, "x": 2, "y": "kept"})";
    struct Case {
        std::string content;
        std::string reason;
    };
    // Offsets count from 1 and point at the byte where parsing stopped. The sound text has 55
    // bytes, so its first half has 27 and the input runs out at byte 28; in the second text the
    // extra comma is byte 9. The last text is well formed but nests arrays 100,000 deep, and it is
    // refused with a reason that has no offset.
    const Case cases[] = {
        {sound.substr(0, sound.size() / 2), "it is not valid json (at byte 28)"},  // truncated
        {"{\"x\": 2,, }", "it is not valid json (at byte 9)"},
        {"[1, 2]", "it holds json that is not an object"},
        {"\"text\"", "it holds json that is not an object"},
        {"", "it is not valid json (at byte 1)"},
        {"{\"x\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}", "it is not valid json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content.substr(0, 40));
        logged().clear();
        createPrivateDirectories(config());
        // Copies from the previous case have to go, because each case expects to find exactly one.
        for (const fs::path& copy : damagedCopies(config())) fs::remove(copy);
        std::ofstream(config() / "tarveldrive.json", std::ios::trunc) << c.content;
        DefaultsSuite suite = DefaultsSuite::standard();
        // The default 7 differs from the 2 in the truncated text, so an answer of 7 shows that
        // nothing was salvaged from the damaged file.
        suite.registerDefaults({{"x", 7}});

        EXPECT_EQ(suite.integer("x"), 7);  // read as empty: the registered default answers
        EXPECT_EQ(suite.object("y"), std::nullopt);
        std::optional<SuiteDamage> damage = suite.damage();
        ASSERT_TRUE(damage);
        EXPECT_EQ(damage->reason, c.reason);
        ASSERT_TRUE(damage->keptAs);
        EXPECT_EQ(damagedCopies(config()), std::vector<fs::path>{*damage->keptAs});
        EXPECT_EQ(FileOps::readAll(*damage->keptAs), c.content);
        EXPECT_EQ(modeOf(*damage->keptAs), 0600u);

        // All three ways to write must refuse, even the removal of "y", which already reads as
        // missing. Each error carries the same damage that damage() reports.
        for (auto write : std::initializer_list<std::function<void()>>{
                 [&] { suite.set("x", 1); }, [&] { suite.remove("y"); },
                 [&] { suite.update([](json& v) { v["z"] = 1; return true; }); }}) {
            try {
                write();
                ADD_FAILURE() << "a write went through";
            } catch (const DamagedSuite& e) {
                EXPECT_EQ(e.damage(), *damage);
                EXPECT_EQ(e.code(), std::error_code(EBADMSG, std::generic_category()));
            }
        }
        EXPECT_EQ(FileOps::readAll(suite.file()), c.content);
        // Read again and again, in this object or another: one copy, one log line.
        EXPECT_EQ(DefaultsSuite::standard().damage(), damage);
        EXPECT_EQ(damagedCopies(config()).size(), 1u);
        ASSERT_EQ(logged().size(), 1u);
        EXPECT_NE(logged()[0].find(c.reason), std::string::npos) << logged()[0];
        EXPECT_NE(logged()[0].find(damage->keptAs->filename().string()), std::string::npos) << logged()[0];

        // Repaired by hand: reads and writes work again and keep what the file holds.
        std::ofstream(config() / "tarveldrive.json", std::ios::trunc) << sound;
        // The same object notices the repair, with no need to open the suite again.
        EXPECT_EQ(suite.damage(), std::nullopt);
        suite.set("x", 3);
        std::ifstream in(suite.file());
        // Parsed values are compared, so spacing and key order in the file do not matter. Only x
        // changes, from 2 to 3; the other two keys, unreadable while the file was damaged, survive
        // the write.
        EXPECT_EQ(json::parse(in), (json{{"sftpServers", {{"$data", "W10="}}}, {"x", 3}, {"y", "kept"}}));
        fs::remove(suite.file());
    }
    Logger::setSinkForTesting(nullptr);
}

TEST_F(DefaultsSuiteTest, AFileThatCannotBeReadIsDamagedWithoutACopy) {
    fs::create_directories(config() / "tarveldrive.json");  // reading it fails with EISDIR
    DefaultsSuite suite = DefaultsSuite::standard();
    EXPECT_EQ(suite.object("x"), std::nullopt);
    // With no bytes to be had there is nothing to set aside, so keptAs is empty and only the
    // reason is given.
    EXPECT_EQ(suite.damage(), (SuiteDamage{"it cannot be read: Is a directory", std::nullopt}));
    EXPECT_THROW(suite.set("x", 1), DamagedSuite);
    // A missing file is no damage: the first write makes it.
    fs::remove(config() / "tarveldrive.json");
    EXPECT_EQ(suite.damage(), std::nullopt);
    suite.set("x", 1);
    EXPECT_EQ(suite.integer("x"), 1);
}

TEST_F(DefaultsSuiteTest, RegisteredDefaultsAnswerOnlyForMissingKeys) {
    DefaultsSuite suite = DefaultsSuite::standard();
    suite.registerDefaults({{"flag", true}, {"count", 3}});
    EXPECT_EQ(suite.boolean("flag"), true);
    EXPECT_EQ(suite.integer("count"), 3);
    // A copy takes the registered defaults along, whereas a suite opened separately below does not
    // have them.
    DefaultsSuite copy(suite);
    EXPECT_EQ(copy.boolean("flag"), true);
    EXPECT_FALSE(fs::exists(suite.file()));  // not written

    suite.set("flag", false);
    EXPECT_EQ(suite.boolean("flag"), false);
    suite.set("count", "three");  // a stored value of the wrong kind is not replaced by the default
    EXPECT_EQ(suite.integer("count"), std::nullopt);
    // Another object without the registration sees only the file.
    EXPECT_EQ(DefaultsSuite::standard().boolean("flag"), false);
    EXPECT_EQ(DefaultsSuite::standard().object("missing"), std::nullopt);
}

TEST_F(DefaultsSuiteTest, UpdateWritesOnlyWhenAsked) {
    DefaultsSuite suite = DefaultsSuite::standard();
    // The callback edits the values, and its result decides whether they are written. The x = 1
    // set here must be dropped: the last update adds 1 to what it finds, so a leak would end in 2
    // instead of 1.
    EXPECT_FALSE(suite.update([](json& values) {
        values["x"] = 1;
        return false;
    }));
    EXPECT_FALSE(fs::exists(suite.file()));
    // An exception from the callback passes through unchanged, and the suite still accepts the
    // update after it.
    EXPECT_THROW(suite.update([](json&) -> bool { throw std::runtime_error("no"); }), std::runtime_error);
    EXPECT_TRUE(suite.update([](json& values) {
        values["x"] = values.value("x", 0) + 1;
        return true;
    }));
    EXPECT_EQ(suite.integer("x"), 1);
}

// Reads answer from what was read before only while the file is the same version:
// every way the file can change, here or in another process, shows at the next read.
TEST_F(DefaultsSuiteTest, EveryChangeOfTheFileShowsAtTheNextRead) {
    DefaultsSuite suite = DefaultsSuite::standard();
    DefaultsSuite other = DefaultsSuite::standard();
    suite.set("x", 1);
    // Both objects read once before anything changes, so each has earlier contents that it could
    // wrongly answer from.
    ASSERT_EQ(suite.integer("x"), 1);
    ASSERT_EQ(other.integer("x"), 1);
    const fs::path file = suite.file();
    struct Case {
        const char* what;
        std::function<void()> change;
        json expected;
    };
    // The cases run in order on one file, each starting from what the previous one left; the last
    // one creates the file anew after its removal.
    const Case cases[] = {
        {"replaced by a rename, as another process writes",
         [&] {
             std::ofstream(file.string() + ".new", std::ios::trunc) << R"({"x": 2})";
             fs::rename(file.string() + ".new", file);
         },
         2},
        {"edited in place to another size", [&] { std::ofstream(file, std::ios::trunc) << R"({"x": 30})"; }, 30},
        {"removed", [&] { fs::remove(file); }, nullptr},
        {"written here", [&] { other.set("x", 5); }, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        // A missing key is turned into json null, which is what the "removed" case expects.
        EXPECT_EQ(suite.object("x").value_or(nullptr), c.expected);
        EXPECT_EQ(other.object("x").value_or(nullptr), c.expected);
    }
    // Writes quicker than the clock's tick, each of the same size (a freed inode may
    // come back for the next file): each one reads back.
    for (int i = 0; i < 200; ++i) {
        // One digit keeps the file size constant, and neighbouring values always differ, 9 being
        // followed by 0, so a stale answer cannot pass for the new one.
        other.set("x", i % 10);
        ASSERT_EQ(suite.integer("x"), i % 10) << i;
    }
}

TEST_F(DefaultsSuiteTest, SuiteNames) {
    struct Case {
        std::string name;
        // The accepted names use ASCII letters, digits, dot, hyphen and underscore, and do not
        // start with a dot. The length limit is 128, tested on both sides. Refusing slashes and
        // ".." keeps a name from leading out of the config folder.
        bool valid;
    } cases[] = {
        {"group.com.tarveldrive", true}, {"A-b_c.9", true}, {std::string(128, 'a'), true},
        {"", false}, {".hidden", false}, {"a/b", false}, {"..", false}, {"a b", false},
        {std::string(129, 'a'), false}, {"caf\xC3\xA9", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DefaultsSuite::isValidName(c.name), c.valid) << c.name;
        EXPECT_EQ(DefaultsSuite::open(c.name).has_value(), c.valid) << c.name;
    }
    EXPECT_EQ(DefaultsSuite::open("group.x")->file(), config() / "group.x.json");
}

// Starts a child that waits until the parent closes the gate pipe, then runs `body`.
pid_t startChild(const int gate[2], const std::function<void()>& body) {
    // The child must first close its own copy of the write end, or its read would never see end of
    // file. The parent gets the pid, or -1 if the fork failed.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(gate[1]);
        char c;
        int code = ::read(gate[0], &c, 1) == 0 ? 0 : 3;  // end of file: the gate is open
        try {
            if (code == 0) body();
        } catch (...) {
            code = 2;
        }
        // Leaving by _Exit skips static destructors and exit handlers, so the child does not run
        // cleanup that belongs to the parent's test program. Code 2 means the body threw, 3 that
        // the gate read failed.
        std::_Exit(code);
    }
    return pid;
}

TEST_F(DefaultsSuiteTest, ConcurrentWritersInTwoProcessesLoseNoKey) {
    constexpr int kKeys = 150;
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    // The suite is opened inside the returned function, so each child makes its own after the
    // fork.
    auto writer = [](const std::string& prefix) {
        return [prefix] {
            DefaultsSuite suite = DefaultsSuite::standard();
            for (int i = 0; i < kKeys; ++i) suite.set(prefix + std::to_string(i), i);
        };
    };
    pid_t first = startChild(gate, writer("first"));
    pid_t second = startChild(gate, writer("second"));
    ::close(gate[0]);
    ::close(gate[1]);  // both start now
    // These checks come after the gate is closed, so a child that did start is released even if
    // the other fork failed.
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    for (pid_t pid : {first, second}) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    DefaultsSuite suite = DefaultsSuite::standard();
    // All 300 keys must be there: a writer that saved contents it had read before the other's
    // write would erase that key.
    for (int i = 0; i < kKeys; ++i) {
        EXPECT_EQ(suite.integer("first" + std::to_string(i)), i);
        EXPECT_EQ(suite.integer("second" + std::to_string(i)), i);
    }
}

}  // namespace
}  // namespace tarvel
