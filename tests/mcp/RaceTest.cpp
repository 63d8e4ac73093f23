// A hostile process swaps a folder of the drive for a link to a folder outside
// it, over and over (renameat2 with RENAME_EXCHANGE), while the real program
// reads, saves, deletes, touches, changes modes, lists, searches and keeps
// through that folder. Whatever the timing, nothing outside the drive may be
// read, written, changed, removed or copied: the outside files keep their
// contents and every stat field (access times included, the file system being
// mounted relatime and their access times set before their change times), and
// no reply and no file of the drive or of the kept folders holds what they hold.
#include "DriveFixture.h"
#include "support/BuildPaths.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

namespace tarvel::mcp::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kMarker = "OUTSIDE-MARKER-7f3a9c";

// The real program over pipes, one request line at a time.
class ServerProcess {
public:
    ServerProcess(const fs::path& root, const fs::path& home) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        const char* bin = std::getenv("TD_MCP_RACE_BIN") != nullptr ? std::getenv("TD_MCP_RACE_BIN") : TD_MCP_BIN;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            const std::string homeVar = "HOME=" + home.string();
            std::vector<std::string> envText{homeVar, "PATH=/usr/bin:/bin"};
            for (const char* k : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
                if (const char* v = std::getenv(k)) envText.push_back(std::string(k) + "=" + v);
            }
            std::vector<char*> envp;
            for (auto& e : envText) envp.push_back(e.data());
            envp.push_back(nullptr);
            const std::string rootText = root.string();
            char* argv[] = {const_cast<char*>(bin), const_cast<char*>("--root"), const_cast<char*>(rootText.c_str()),
                            nullptr};
            ::execve(bin, argv, envp.data());
            std::_Exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~ServerProcess() {
        ::close(to_);
        ::close(from_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // Sends one tool call and answers its result, or throws when the program
    // stops answering.
    Json call(const std::string& tool, const Json& arguments) {
        const Json request{{"jsonrpc", "2.0"}, {"id", ++id_}, {"method", "tools/call"},
                           {"params", {{"name", tool}, {"arguments", arguments}}}};
        const std::string line = request.dump() + "\n";
        if (::write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) throw std::runtime_error("write");
        for (;;) {
            const std::size_t feed = buffer_.find('\n');
            if (feed != std::string::npos) {
                lastLine_ = buffer_.substr(0, feed);
                buffer_.erase(0, feed + 1);
                const Json reply = Json::parse(lastLine_);
                if (reply.at("id") != id_) throw std::runtime_error("reply for another request: " + lastLine_);
                return reply.at("result");
            }
            pollfd p{from_, POLLIN, 0};
            if (::poll(&p, 1, 30000) <= 0) throw std::runtime_error("the program stopped answering");
            char chunk[65536];
            const ssize_t n = ::read(from_, chunk, sizeof chunk);
            if (n <= 0) throw std::runtime_error("the program ended");
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    const std::string& lastLine() const { return lastLine_; }

private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    int id_ = 0;
    std::string buffer_, lastLine_;
};

// Everything known of one item outside the drive: its stat fields and, for a
// file, its bytes (read without touching its access time).
struct Seen {
    mode_t mode;
    ino_t ino;
    nlink_t links;
    off_t size;
    std::int64_t atime, mtime, ctime;  // nanoseconds
    std::string bytes;
    bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& s, std::ostream* out) {
    *out << "mode " << std::oct << s.mode << std::dec << " ino " << s.ino << " links " << s.links << " size "
         << s.size << " atime " << s.atime << " mtime " << s.mtime << " ctime " << s.ctime << " bytes \"" << s.bytes
         << "\"";
}

std::int64_t nanos(const timespec& t) { return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

std::map<std::string, Seen> snapshot(const fs::path& top) {
    std::map<std::string, Seen> seen;
    std::vector<fs::path> items{top};
    // Stat fields first, for all, then contents: nothing read may change them.
    for (const auto& entry : fs::recursive_directory_iterator(top)) items.push_back(entry.path());
    for (const fs::path& item : items) {
        struct stat st;
        EXPECT_EQ(::lstat(item.c_str(), &st), 0) << item;
        seen[item.string()] = {st.st_mode, st.st_ino, st.st_nlink, st.st_size, nanos(st.st_atim), nanos(st.st_mtim),
                               nanos(st.st_ctim), {}};
    }
    for (auto& [path, s] : seen) {
        if (!S_ISREG(s.mode)) continue;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOATIME | O_CLOEXEC);
        EXPECT_GE(fd, 0) << path;
        char chunk[4096];
        for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) s.bytes.append(chunk, static_cast<std::size_t>(n));
        ::close(fd);
    }
    return seen;
}

// Files anywhere below `top` (links not followed) that hold the marker.
std::vector<std::string> holdingTheMarker(const fs::path& top) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->path().filename().string().find("marker") != std::string::npos) found.push_back(it->path());
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        const int fd = ::open(it->path().c_str(), O_RDONLY | O_NOATIME | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        std::string bytes;
        char chunk[4096];
        for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) bytes.append(chunk, static_cast<std::size_t>(n));
        ::close(fd);
        if (bytes.find(kMarker) != std::string::npos) found.push_back(it->path());
    }
    return found;
}

class McpRace : public DriveFixture {};

TEST_F(McpRace, AFolderSwappedForALinkOutsideLeadsNoToolOutOfTheDrive) {
    const fs::path outside = tmp.path() / "outside";
    const fs::path race = root() / "gdrive/race";
    // Outside: the same names as inside, holding the marker, and a name of its own.
    for (const char* name : {"secret.txt", "victim.txt", "k/inner.txt", "tree/leaf.txt", "marker-only.txt"}) {
        write(outside / name, std::string(kMarker) + " " + name);
    }
    for (const char* name : {"secret.txt", "victim.txt", "k/inner.txt", "tree/leaf.txt"}) {
        write(race / "dir" / name, std::string("inside ") + name);
    }
    fs::create_symlink(outside, race / "lnk");
    // Access times before change times: a read of any of them would move its access time.
    {
        std::vector<fs::path> items{outside};
        for (const auto& entry : fs::recursive_directory_iterator(outside)) items.push_back(entry.path());
        for (const fs::path& item : items) {
            struct stat st;
            ASSERT_EQ(::lstat(item.c_str(), &st), 0);
            const timespec times[2] = {{st.st_mtim.tv_sec - 3600, 0}, {0, UTIME_OMIT}};
            ASSERT_EQ(::utimensat(AT_FDCWD, item.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        }
    }
    const auto before = snapshot(outside);

    // The real folder, held here wherever its name is, to put back what the tools take.
    const int inside = ::open((race / "dir").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(inside, 0);
    const int raceFolder = ::open(race.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(raceFolder, 0);

    const pid_t racer = ::fork();
    ASSERT_GE(racer, 0);
    if (racer == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::alarm(120);  // never outlives a stuck test
        for (;;) ::renameat2(raceFolder, "dir", raceFolder, "lnk", RENAME_EXCHANGE);
    }

    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (!finished && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
        if (!finished) {
            ::kill(racer, SIGKILL);
            ADD_FAILURE() << "the race ran past its watchdog";
            std::_Exit(3);
        }
    });

    std::vector<std::string> leaks;
    int attempts = 0, rounds = 0, kept = 0;
    try {
        ServerProcess server(root(), home());
        auto check = [&](const Json& result) {
            ++attempts;
            if (server.lastLine().find(kMarker) != std::string::npos ||
                server.lastLine().find("marker-only") != std::string::npos) {
                leaks.push_back(server.lastLine());
            }
            return result;
        };
        const auto start = std::chrono::steady_clock::now();
        // Thousands of attempts, bounded in time for a loaded machine.
        for (; rounds < 400 && std::chrono::steady_clock::now() - start < 25s; ++rounds) {
            // Put back, through the held folder, what the last round took.
            ::mkdirat(inside, "tree", 0755);
            for (const char* name : {"victim.txt", "tree/leaf.txt"}) {
                const int fd = ::openat(inside, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                if (fd >= 0) ::close(fd);
            }
            check(server.call("read", {{"path", "gdrive/race/dir/secret.txt"}}));
            check(server.call("save", {{"path", "gdrive/race/dir/new.txt"}, {"text", "inside new"}, {"overwrite", true}}));
            check(server.call("delete", {{"path", "gdrive/race/dir/victim.txt"}}));
            check(server.call("delete", {{"path", "gdrive/race/dir/tree"}}));
            check(server.call("touch", {{"path", "gdrive/race/dir/secret.txt"}, {"time", "2001-02-03T04:05:06Z"}}));
            check(server.call("chmod", {{"path", "gdrive/race/dir/secret.txt"}, {"mode", rounds % 2 ? "600" : "644"}}));
            check(server.call("list", {{"path", "gdrive/race/dir"}}));
            check(server.call("info", {{"path", "gdrive/race/dir/secret.txt"}}));
            check(server.call("search", {{"query", "e"}, {"path", "gdrive/race/dir"}}));
            check(server.call("search", {{"query", "marker"}, {"path", "gdrive/race"}}));
            const Json keep = check(server.call("keep_local", {{"path", "gdrive/race/dir/k"}}));
            if (!keep.contains("isError")) {
                ++kept;
                check(server.call("unkeep_local", {{"path", "gdrive/race/dir/k"}}));
            }
        }
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    ::kill(racer, SIGKILL);
    ::waitpid(racer, nullptr, 0);
    finished = true;
    watchdog.join();
    ::close(inside);
    ::close(raceFolder);

    // The swap did happen, and tools got through it often.
    EXPECT_GT(attempts, 1000);
    EXPECT_GT(kept, 0);
    EXPECT_EQ(snapshot(outside), before) << "something outside the drive was read or changed";
    EXPECT_TRUE(leaks.empty()) << leaks.size() << " replies held what lies outside, the first: " << leaks.front();
    EXPECT_EQ(holdingTheMarker(root()), std::vector<std::string>{}) << "copied into the drive";
    EXPECT_EQ(holdingTheMarker(home()), std::vector<std::string>{}) << "copied to this computer";
    std::cout << "[ race ] " << rounds << " rounds, " << attempts << " tool calls, " << kept << " folders kept\n";
}

}  // namespace
}  // namespace tarvel::mcp::testing
