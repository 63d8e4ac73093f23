#include "Tarveldrive/Desktop/Analytics/HttpAnalyticsTransport.h"
#include "Tarveldrive/Desktop/Crash/CrashHandler.h"
#include "Tarveldrive/Model/Analytics/Analytics.h"
#include "Tarveldrive/Model/Analytics/CrashReports.h"

#include "fakes/FakeServer.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>

#include <stdexcept>

namespace tarvel::app {
namespace {

// Defaults of their own for each use, removed with the test's temporary folders.
Defaults scratchDefaults() {
    static testing::TempDir dir("td-analytics-defaults");
    return Defaults(dir.path());
}
namespace fs = std::filesystem;
using nlohmann::json;

[[gnu::noinline]] void writeTo(volatile int* p) { *p = 42; }
// A page that faults on every access: a real SIGSEGV that the sanitizers let through
// (a null store would be stopped by the undefined-behaviour checks first).
volatile int* forbiddenPage() {
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return static_cast<volatile int*>(page);
}
[[gnu::noinline]] void crashDeeper(int depth) {
    if (depth == 0) writeTo(forbiddenPage());
    else crashDeeper(depth - 1);
    asm volatile("");  // keeps the recursion from becoming a loop
}

std::string home() {
    const char* h = std::getenv("HOME");
    return h ? h : "/root";
}

[[gnu::noinline]] void throwWithHomePath() { throw std::runtime_error("cannot open " + home() + "/Documents/plan.txt"); }
// An exception leaving a noexcept function reaches std::terminate whatever catches
// further out.
void escapeNoexcept() noexcept { throwWithHomePath(); }

// Runs `crash` in a child with the handler armed, then does what the next start
// does: sends the reports it left to a local capture server.
std::vector<json> crashAndSend(const fs::path& folder, const std::function<void()>& crash, int expectedSignal) {
    int status = testing::runInChild([&] {
        if (!CrashHandler::install(folder, "0.1.0")) return false;
        crash();
        return true;
    });
    EXPECT_EQ(status, 128 + expectedSignal);

    testing::FakeServer server;
    server.on("POST", "/capture/", [](const auto&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    server.start();
    AnalyticsConfig config;
    config.key = "phc_test";
    config.endpoint = server.baseURL() + "/capture/";
    std::vector<json> sent;
    {
        HttpAnalyticsTransport transport;
        struct Light final : Analytics::Program {
            std::string theme() override { return "light"; }
        } program;
        Analytics analytics(config, transport, Clock::system(), scratchDefaults(), program);
        size_t reports = 0;
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            reports += it->path().extension() == ".json";
        CrashReports::sendPending(folder, analytics);
        EXPECT_TRUE(server.waitForCount("/capture/", reports));
    }
    for (const auto& request : server.requests("/capture/")) sent.push_back(json::parse(request.body));
    return sent;
}

TEST(CrashHandler, SegfaultLeavesAReportTheNextStartSends) {
    testing::TempDir dir("td-crash");
    auto sent = crashAndSend(dir.path() / "crashes", [] { crashDeeper(30); }, SIGSEGV);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["event"], "app_crash");
    const json& p = sent[0]["properties"];
    EXPECT_EQ(p["signal"], SIGSEGV);
    EXPECT_EQ(p["crashed_version"], "0.1.0");
    EXPECT_EQ(p["exception_type"], -1);
    EXPECT_EQ(p["termination_reason"], "SIGSEGV");
    // Thirty nested calls deep: the report holds more, the event exactly 15.
    ASSERT_EQ(p["frames"].size(), 15u) << p["frames"];
    // The faulting instruction is in this program, and the report names it by file
    // name only.
    std::string self = fs::read_symlink("/proc/self/exe").filename().string();
    EXPECT_EQ(p["frames"][0].get<std::string>().rfind(self + "+0x", 0), 0u) << p["frames"][0];
    EXPECT_EQ(sent[0].dump().find(home() + "/"), std::string::npos);
    EXPECT_EQ(sent[0].dump().find("/home/"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(dir.path() / "crashes")) << "a sent report is deleted";
}

TEST(CrashHandler, UncaughtExceptionSendsItsKindWithoutItsMessage) {
    testing::TempDir dir("td-crash");
    auto sent = crashAndSend(
        dir.path() / "crashes",
        [] { escapeNoexcept(); },
        SIGABRT);
    ASSERT_EQ(sent.size(), 1u);
    const json& p = sent[0]["properties"];
    EXPECT_EQ(p["signal"], SIGABRT);
    EXPECT_EQ(p["termination_reason"], "uncaught exception");
    EXPECT_EQ(sent[0].dump().find("plan.txt"), std::string::npos);
}

}  // namespace
}  // namespace tarvel::app
