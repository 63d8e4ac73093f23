// The stdio loop while a tool runs: pings are answered meanwhile, and a
// cancelled call stops (or never starts) and gets no reply. The running tool
// is held on a gate, so nothing here depends on timing.
#include "DriveFixture.h"
#include "support/Gate.h"
#include "tarveldrive_mcp/RequestLoop.h"
#include "tarveldrive_mcp/TreeWalk.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <thread>

namespace tarvel::mcp::testing {
namespace {

class McpRequestLoop : public DriveFixture {
protected:
    McpRequestLoop() {
        EXPECT_EQ(::pipe2(in_, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out_, O_CLOEXEC), 0);
        // Deleting waits on the gate: the tool call under way.
        server.removeTree = [this](int folder, const std::string& name) {
            entered.open();
            EXPECT_TRUE(release.wait());
            MCPServer::defaultRemoveTree(folder, name);
        };
    }
    ~McpRequestLoop() override {
        for (int fd : {in_[0], in_[1], out_[0], out_[1]}) {
            if (fd >= 0) ::close(fd);
        }
    }

    void start() {
        loop_ = std::thread([this] { status = RequestLoop(server, in_[0], out_[1], 1 << 20).run(); });
    }
    void send(const std::string& line) {
        const std::string text = line + "\n";
        ASSERT_EQ(::write(in_[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // The next reply line, or "" when none comes within the limit.
    std::string next() {
        for (;;) {
            const std::size_t feed = buffer_.find('\n');
            if (feed != std::string::npos) {
                std::string line = buffer_.substr(0, feed);
                buffer_.erase(0, feed + 1);
                return line;
            }
            pollfd p{out_[0], POLLIN, 0};
            if (::poll(&p, 1, 30000) <= 0) return "";
            char chunk[4096];
            const ssize_t n = ::read(out_[0], chunk, sizeof chunk);
            if (n <= 0) return "";
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // Ends the input and waits for the loop; answers what it wrote after.
    std::string finish() {
        ::close(in_[1]);
        in_[1] = -1;
        loop_.join();
        ::close(out_[1]);
        out_[1] = -1;
        std::string rest = buffer_;
        char chunk[4096];
        for (ssize_t n; (n = ::read(out_[0], chunk, sizeof chunk)) > 0;) rest.append(chunk, static_cast<std::size_t>(n));
        return rest;
    }

    static std::string call(int id, const std::string& tool, const std::string& arguments) {
        return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" +
               tool + R"(","arguments":)" + arguments + "}}";
    }
    static std::string cancel(int id) {
        return R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" + std::to_string(id) +
               "}}";
    }

    tarvel::testing::Gate entered, release;
    int status = -1;

private:
    int in_[2] = {-1, -1}, out_[2] = {-1, -1};
    std::thread loop_;
    std::string buffer_;
};

TEST_F(McpRequestLoop, PingsAreAnsweredWhileAToolRunsAndCancelledCallsGetNoReply) {
    write(root() / "gdrive/a/x.txt");
    write(root() / "gdrive/b/y.txt");
    start();
    send(call(1, "delete", R"({"path":"gdrive/a"})"));
    ASSERT_TRUE(entered.wait());
    // The delete is held: a ping still gets its answer.
    send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
    EXPECT_EQ(next(), R"({"jsonrpc":"2.0","id":2,"result":{}})");
    // Queued behind it: a save, cancelled before it starts, never runs.
    send(call(3, "save", R"({"path":"gdrive/never.txt","text":"x"})"));
    send(cancel(3));
    // The running delete is cancelled too: it finishes what it holds, but says nothing.
    send(cancel(1));
    send(R"({"jsonrpc":"2.0","id":4,"method":"ping"})");
    EXPECT_EQ(next(), R"({"jsonrpc":"2.0","id":4,"result":{}})");
    release.open();
    // A call after them runs and is answered.
    send(call(5, "list", R"({"path":"gdrive/b"})"));
    const std::string listed = next();
    EXPECT_EQ(Json::parse(listed).at("id"), 5) << listed;
    EXPECT_EQ(finish(), "");
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(fs::exists(root() / "gdrive/never.txt"));
}

TEST_F(McpRequestLoop, QueuedCallsAreAnsweredWhenTheInputEnds) {
    // A pipe's writer closes right after its requests and still wants the replies.
    write(root() / "gdrive/a/x.txt");
    start();
    send(call(1, "delete", R"({"path":"gdrive/a"})"));
    send(call(2, "save", R"({"path":"gdrive/b.txt","text":"x"})"));
    ASSERT_TRUE(entered.wait());
    std::thread opener([this] { release.open(); });
    const std::string rest = finish();
    opener.join();
    EXPECT_EQ(rest,
              R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":"Deleted gdrive/a. It's deleted for good: this folder isn't the mounted Tarvel Drive, so no trash keeps it.","type":"text"}]}})"
              "\n"
              R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"text":"Saved 1 bytes to gdrive/b.txt. Tarveldrive will upload it.","type":"text"}]}})"
              "\n");
}

// A cancelled walk stops where it is: search, the copies of keeping a folder
// (which then leaves nothing behind) and the removal of a tree.
TEST_F(McpRequestLoop, ACancelledWalkStopsAndKeepingLeavesNothingBehind) {
    server.removeTree = MCPServer::defaultRemoveTree;
    for (int i = 0; i < 20; ++i) write(root() / "gdrive/proj/build" / ("f" + std::to_string(i)));
    std::atomic<bool> cancelled{true};
    EXPECT_THROW(server.call("search", Json{{"query", "f"}, {"path", "gdrive"}}, &cancelled), Cancelled);
    EXPECT_THROW(server.keep("gdrive/proj/build", nullptr, &cancelled), Cancelled);
    // Cancelled once its copy began (the question is the last step before it).
    cancelled = false;
    EXPECT_THROW(server.keep("gdrive/proj/build", [&](std::uint64_t) { return cancelled = true; }, &cancelled),
                 Cancelled);
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(root() / "gdrive/proj/build")));
    EXPECT_EQ(fs::directory_iterator(root() / "gdrive/proj/build") == fs::directory_iterator(), false);
    EXPECT_FALSE(fs::exists(fs::symlink_status(root() / "gdrive/proj/build (moving to this computer)")));
    EXPECT_FALSE(fs::exists(home() / ".tarveldrive"));
    cancelled = true;
    // The request loop turns it into no reply at all.
    const auto parsed = server.parseRequest(call(7, "search", R"({"query":"f"})"));
    EXPECT_EQ(server.answer(std::get<Request>(parsed), &cancelled), std::nullopt);
    cancelled = false;
    EXPECT_NE(server.answer(std::get<Request>(parsed), &cancelled), std::nullopt);
}

}  // namespace
}  // namespace tarvel::mcp::testing
