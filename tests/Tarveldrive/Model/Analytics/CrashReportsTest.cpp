#include "Tarveldrive/Model/Analytics/CrashReports.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tarvel::app {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

json frame(int i) {
    return json{{"binaryName", "tarveldrive"}, {"offsetIntoBinaryTextSegment", 0x1000 + i},
                {"address", 0x550000001000 + i}, {"binaryUUID", "4c4c4445aaaabbbb"}};
}

// A chain of `depth` frames, each the first sub-frame of the one before.
json chain(int depth) {
    json root = frame(0);
    json* at = &root;
    for (int i = 1; i < depth; ++i) {
        (*at)["subFrames"] = json::array({frame(i)});
        at = &(*at)["subFrames"][0];
    }
    return root;
}

TEST(CrashFrames, LineForm) {
    json tree = {{"callStacks", {{{"threadAttributed", true},
                                  {"callStackRootFrames",
                                   {{{"binaryName", "Tarvel Drive"}, {"offsetIntoBinaryTextSegment", 0x1234},
                                     {"address", 0x123456}, {"binaryUUID", "4C4C4445-5555"}}}}}}}};
    EXPECT_EQ(CrashReports::crashFrames(tree.dump()), std::vector<std::string>{"Tarvel Drive+0x1234 @0x123456 #4C4C4445"});
    json bare = {{"callStacks", {{{"callStackRootFrames", {json::object()}}}}}};
    EXPECT_EQ(CrashReports::crashFrames(bare.dump()), std::vector<std::string>{"?+0x0 @0x0 #"});
    json wrongKinds = {{"callStacks", {{{"callStackRootFrames",
                                         {{{"binaryName", 3}, {"offsetIntoBinaryTextSegment", "12"},
                                           {"address", 1.5}, {"binaryUUID", false}}}}}}}};
    EXPECT_EQ(CrashReports::crashFrames(wrongKinds.dump()), std::vector<std::string>{"?+0x0 @0x0 #"});
}

TEST(CrashFrames, FollowsFirstSubFrameUpToFifteen) {
    for (int depth : {1, 14, 15, 16, 40}) {
        json tree = {{"callStacks", {{{"threadAttributed", true}, {"callStackRootFrames", {chain(depth)}}}}}};
        auto lines = CrashReports::crashFrames(tree.dump());
        ASSERT_EQ(lines.size(), static_cast<size_t>(std::min(depth, 15))) << depth;
        EXPECT_EQ(lines.front(), "tarveldrive+0x1000 @0x550000001000 #4c4c4445");
        EXPECT_EQ(lines.back(), "tarveldrive+0x" + (std::stringstream() << std::hex << 0x1000 + lines.size() - 1).str() +
                                    " @0x" + (std::stringstream() << std::hex << 0x550000001000 + lines.size() - 1).str() +
                                    " #4c4c4445");
    }
    // Only the first sub-frame is followed; siblings are not reported.
    json root = frame(0);
    root["subFrames"] = json::array({frame(1), frame(2)});
    json tree = {{"callStacks", {{{"callStackRootFrames", {root, frame(3)}}}}}};
    auto lines = CrashReports::crashFrames(tree.dump());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("+0x1001 "), std::string::npos);
}

TEST(CrashFrames, ChoosesTheThreadAttributedStack) {
    json a = {{"callStackRootFrames", {frame(1)}}};
    json b = {{"threadAttributed", true}, {"callStackRootFrames", {frame(2)}}};
    json notTrue = {{"threadAttributed", "true"}, {"callStackRootFrames", {frame(3)}}};
    auto first = [](json stacks) { return CrashReports::crashFrames(json{{"callStacks", stacks}}.dump()).at(0); };
    EXPECT_NE(first({a, b}).find("+0x1002 "), std::string::npos);
    EXPECT_NE(first({a, notTrue}).find("+0x1001 "), std::string::npos) << "none attributed: the first stack";
}

TEST(CrashFrames, MalformedGivesNothing) {
    for (const std::string& bytes : std::vector<std::string>{
             "", "not json", "[]", "{}", R"({"callStacks": {}})", R"({"callStacks": []})", R"({"callStacks": [3]})",
          R"({"callStacks": [{"callStackRootFrames": []}]})", R"({"callStacks": [{"callStackRootFrames": [1]}]})",
          std::string(10000, '[') + std::string(10000, ']')}) {
        EXPECT_TRUE(CrashReports::crashFrames(bytes).empty()) << bytes.substr(0, 60);
    }
}

TEST(CrashReasonKind, OnlyTheKindIsKept) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"SIGSEGV", "SIGSEGV"},
        {"SIGABRT", "SIGABRT"},
        {"signal", "signal"},
        {"terminate called", "terminate called"},
        {"", ""},
        // An exception's message, with each kind of private text.
        {"uncaught exception: filesystem error: cannot open: /home/ann/Tarvel Drive/ann@example.com/Taxes 2026.pdf",
         "uncaught exception"},
        {"uncaught exception: open /srv/people/erin/notes.txt failed", "uncaught exception"},
        {"uncaught exception: ~/Documents/secret plans.txt", "uncaught exception"},
        {"uncaught exception: mail bob.smith+work@example.org", "uncaught exception"},
        {"uncaught exception: GET http://127.0.0.1/a?state=s3cr3t&code=c0de failed", "uncaught exception"},
        // Text the crash handler never writes.
        {"ann@example.com", "other"},
        {"/home/ann/x", "other"},
        {"SIGann's files", "other"},
        {"Taxes 2026.pdf: boom", "other"},
    };
    for (const auto& c : cases) EXPECT_EQ(CrashReports::reasonKind(c.in), c.out) << c.in;
}

TEST(CrashReportsProperties, MissingNumbersAreMinusOne) {
    json report = {{"crashed_version", "1.2"},
                   {"termination_reason", "uncaught exception: at /home/ann/ann@example.com/x?key=v"}};
    EXPECT_EQ(CrashReports::properties(report),
              (json{{"crashed_version", "1.2"}, {"exception_type", -1}, {"exception_code", -1}, {"signal", -1},
                    {"termination_reason", "uncaught exception"}, {"frames", json::array()}}));
    report["signal"] = 11;
    report["exception_code"] = 1;
    report["callStackTree"] = {{"callStacks", {{{"callStackRootFrames", {chain(40)}}}}}};
    json props = CrashReports::properties(report);
    EXPECT_EQ(props["signal"], 11);
    EXPECT_EQ(props["exception_code"], 1);
    EXPECT_EQ(props["frames"].size(), 15u);
}

// The analytics' events as its transport receives them.
struct RecordingTransport : AnalyticsTransport {
    std::vector<json> sent;
    void post(const std::string&, std::string body) override { sent.push_back(json::parse(body)); }
};

TEST(CrashReportsPending, SendsEachReportInOrderAndDeletesIt) {
    testing::TempDir dir("td-crashes");
    RecordingTransport transport;
    AnalyticsConfig config;
    config.key = "phc_test";
    config.endpoint = "http://127.0.0.1:9/capture/";
    struct Light final : Analytics::Program {
        std::string theme() override { return "light"; }
    } program;
    Analytics analytics(config, transport, Clock::system(), Defaults(dir.path() / "defaults"), program);
    // What each send delivered: the event's name and its own properties.
    auto sentNow = [&] {
        std::vector<json> properties;
        for (const json& body : transport.sent) {
            EXPECT_EQ(body["event"], "app_crash");
            properties.push_back(body["properties"]);
        }
        transport.sent.clear();
        return properties;
    };
    auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir.path() / name, std::ios::binary) << bytes;
    };
    write("crash-2-1.json", json{{"crashed_version", "b"}, {"signal", 6}}.dump());
    write("crash-1-1.json", json{{"crashed_version", "a"}, {"signal", 11}}.dump());
    write("crash-3-1.json", "{broken");
    write("crash-4-1.json.part", "{}");
    CrashReports::sendPending(dir.path(), analytics);
    std::vector<json> sent = sentNow();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["crashed_version"], "a");
    EXPECT_EQ(sent[1]["crashed_version"], "b");
    EXPECT_FALSE(fs::exists(dir.path() / "crash-1-1.json"));
    EXPECT_FALSE(fs::exists(dir.path() / "crash-3-1.json")) << "an unreadable report is not kept forever";
    CrashReports::sendPending(dir.path(), analytics);
    EXPECT_TRUE(sentNow().empty());
    CrashReports::sendPending(dir.path() / "missing", analytics);
    EXPECT_TRUE(sentNow().empty());
}

}  // namespace
}  // namespace tarvel::app
