// The real program's command line: the root it picks, the keep/unkeep mode with
// --yes, a piped answer and the [y/N] question on a real terminal.
#include "DriveFixture.h"
#include "support/BuildPaths.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

namespace tarvel::mcp::testing {
namespace {

// How one run of the program ended. A normal exit gives its exit code, a death by signal gives 128
// plus the signal number (an abort, signal 6, gives 134), and -1 stands until the child has been
// waited for.
struct Outcome {
    int status = -1;
    std::string out;  // standard output (on a terminal: everything the terminal showed)
    std::string err;
};

// Reads everything from `fd` until the other side closes it.
std::string drain(int fd) {
    // The 60 seconds limit each wait for more output, not the whole run: a program that hangs
    // fails the test with the text gathered so far, while a slow one that keeps writing is read to
    // its end.
    std::string text;
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 60000) <= 0) {
            ADD_FAILURE() << "the program stopped answering";
            break;
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EIO on a terminal once the program is gone
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

// Runs the built program as a child process over the fixture's temporary drive and home. The
// fixture's own `server` takes no part in those runs; the tests use it only to look at what the
// child left on disk.
class McpCommandLine : public DriveFixture {
protected:
    // This is the whole environment of the child, so nothing of the tester's own HOME or root
    // leaks in. Kept copies and the trash land below the temporary home because HOME points there.
    std::map<std::string, std::string> env() const {
        return {{"HOME", home().string()}, {"TD_ROOT", root().string()}, {"PATH", "/usr/bin:/bin"}};
    }

    // Turns the forked child into the program and never returns. Failures leave through _Exit, so
    // the child doesn't run the test process's exit handlers or flush its copied buffers a second
    // time.
    static void exec(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                     const fs::path& cwd) {
        std::vector<std::string> envText;
        for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
        // The environment is replaced, so options for a sanitizer build have to be carried over by
        // hand.
        for (const char* k : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
            if (const char* v = std::getenv(k)) envText.push_back(std::string(k) + "=" + v);
        }
        std::vector<char*> argv{const_cast<char*>(TD_MCP_BIN)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        // Pointers are taken only once envText is complete: a later push_back could move the
        // strings and leave them dangling.
        for (auto& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);
        // 126 means the working folder couldn't be entered and 127 that the program couldn't be
        // started. Both differ from the 0 and 1 the tests expect, so a broken setup shows in the
        // status.
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) std::_Exit(126);
        ::execve(TD_MCP_BIN, argv.data(), envp.data());
        std::_Exit(127);
    }

    // Runs the program with `input` on a pipe as its standard input.
    Outcome run(const std::vector<std::string>& args, const std::string& input = "",
            std::map<std::string, std::string> environment = {}, const fs::path& cwd = {}) const {
        // An empty map stands for the default environment, so a test that wants a variable gone
        // starts from env() and erases it.
        if (environment.empty()) environment = env();
        int in[2], out[2], err[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe");
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            // The child must drop its copy of in[1] above all: while it holds a write end of its
            // own standard input, it would never see the end of that input. Descriptors 0 to 2
            // stay open as duplicates.
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
            exec(args, environment, cwd);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        // The input is written whole before any output is read, so it has to fit in the pipe's
        // buffer. Closing the pipe afterwards is what gives the program its end of input.
        [[maybe_unused]] ssize_t w = ::write(in[1], input.data(), input.size());
        ::close(in[1]);
        Outcome r;
        // The parent has closed its write ends, so drain sees the end once the child is gone.
        // Standard error is read second and waits in its pipe until then, which suits the short
        // messages expected here.
        r.out = drain(out[0]);
        r.err = drain(err[0]);
        ::close(out[0]);
        ::close(err[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return r;
    }

    // Runs the program on a terminal. When `answer` is given, waits for the
    // question and then types it; "\x04" at the start of a line ends the input.
    Outcome runOnTerminal(const std::vector<std::string>& args, const std::optional<std::string>& answer) const {
        // forkpty makes the new terminal the child's standard input, output and error at once.
        // Both output streams therefore arrive mixed in `out`, and `err` stays empty.
        int master = -1;
        const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
        if (pid == 0) exec(args, env(), {});
        Outcome r;
        if (answer) {
            // The search runs over all text so far because the prompt may arrive split over two
            // reads. If the program ends without asking, the read fails and the loop stops.
            while (r.out.find("[y/N] ") == std::string::npos) {
                char buffer[1024];
                const ssize_t n = ::read(master, buffer, sizeof buffer);
                if (n <= 0) break;
                r.out.append(buffer, static_cast<std::size_t>(n));
            }
            [[maybe_unused]] ssize_t w = ::write(master, answer->data(), answer->size());
        }
        // Appended, not assigned, since the question was already taken from the terminal by the
        // loop above.
        r.out += drain(master);
        ::close(master);
        int status = 0;
        ::waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return r;
    }

    // Makes the three items that the expected messages count: the folder a, a/b.js and c.js. The
    // node_modules folder itself isn't counted.
    void makeProject() {
        write(root() / "gdrive/proj/node_modules/a/b.js");
        write(root() / "gdrive/proj/node_modules/c.js");
    }
    fs::path folder() const { return root() / "gdrive/proj/node_modules"; }
    bool isKept() const { return server.kept(folder()).has_value(); }

    // The text ends with the same "[y/N] " that runOnTerminal waits for before it types, so the
    // two must change together.
    static constexpr const char* kQuestion =
        "move 3 items in gdrive/proj/node_modules out of the cloud, onto this computer only? other computers will see it "
        "empty. [y/N] ";
    static constexpr const char* kKept =
        "gdrive/proj/node_modules is kept on this computer: 3 items, never uploaded again. Other computers see it empty and "
        "fill their own.";
};

// Exactly one folder must remain once the options are taken out. In the last case "--root" uses up
// the path after it, which leaves "a" and "b", one too many.
TEST_F(McpCommandLine, UsageMistakes) {
    const std::string usage = "tarveldrive-mcp: usage: tarveldrive-mcp keep|unkeep [--yes] <folder>\n";
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"keep"}, {"keep", "a", "b"}, {"unkeep", "--yes"}, {"keep", "--root", root().string(), "a", "b"}}) {
        const Outcome r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, usage);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(McpCommandLine, RootMustBeAFolder) {
    write(tmp.path() / "file");
    for (const fs::path& bad : {tmp.path() / "missing", tmp.path() / "file"}) {
        auto environment = env();
        environment["TD_ROOT"] = bad.string();
        // Both ways of starting are tried, a keep command and no arguments at all, and the root is
        // refused in each. An existing file is refused with the same words as a missing path.
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"keep", "x"}, {}}) {
            const Outcome r = run(args, "", environment);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "tarveldrive-mcp: " + bad.string() +
                                 " isn't there. Open Tarvel Drive and sign in, or pass --root <path>.\n");
        }
    }
}

// An empty value counts as not given, so the root falls back to "Tarvel Drive" in the home folder.
// Taken literally it would make the relative operand match the folder below the working folder,
// and that one would be moved.
TEST_F(McpCommandLine, AnEmptyRootNeverMeansTheWorkingFolder) {
    // The working folder looks like a drive; the empty value must not pick it.
    const fs::path cwd = tmp.path() / "work";
    write(cwd / "gdrive/proj/node_modules/x.js");
    auto environment = env();
    environment["TD_ROOT"] = "";
    Outcome r = run({"keep", "gdrive/proj/node_modules"}, "", environment, cwd);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tarveldrive-mcp: " + (home() / "Tarvel Drive").string() +
                         " isn't there. Open Tarvel Drive and sign in, or pass --root <path>.\n");

    // With the default folder present but nothing mounted on it, the mount test refuses.
    fs::create_directories(home() / "Tarvel Drive/gdrive");
    const std::string notMounted =
        "tarveldrive-mcp: Tarvel Drive isn't mounted, so nothing was read or saved. Open Tarvel Drive and turn the "
        "drive on (settings › general), then try again.\n";
    // The default folder exists now, so the refusal changes from "isn't there" to "isn't mounted".
    // A root named by TD_ROOT or "--root" gets no such test, which is why the other tests can use
    // a plain temporary folder.
    r = run({"keep", (home() / "Tarvel Drive/gdrive/x").string()}, "", environment, cwd);
    EXPECT_EQ(r.err, notMounted);
    // With TD_ROOT gone, the empty "--root" is the only thing left that could name a root.
    environment.erase("TD_ROOT");
    r = run({"keep", "--yes", (home() / "Tarvel Drive/gdrive/x").string(), "--root", ""}, "", environment, cwd);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, notMounted);  // an empty "--root" after the word is no root either
    // Without a verb the program answers JSON requests, one to a line, and the refusal comes back
    // in the answer on standard output.
    r = run({"--root", ""}, R"({"id":1,"method":"tools/call","params":{"name":"list"}})"
                            "\n",
            environment, cwd);
    EXPECT_NE(r.out.find("isn't mounted"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::is_directory(cwd / "gdrive/proj/node_modules"));
}

TEST_F(McpCommandLine, RootMayStandBeforeOrAfterTheVerb) {
    // TD_ROOT names another drive: only the "--root" given may count.
    const fs::path other = tmp.path() / "other";
    fs::create_directories(other / "gdrive");
    auto environment = env();
    environment["TD_ROOT"] = other.string();
    // The option stands before the verb, after the folder, and between the two. If TD_ROOT won in
    // one of them, the folder would lie outside the root and be refused.
    const std::vector<std::vector<std::string>> spellings{
        {"--root", root().string(), "keep", "--yes", (root() / "gdrive/a").string()},
        {"keep", "--yes", (root() / "gdrive/b").string(), "--root", root().string()},
        {"keep", "--root", root().string(), (root() / "gdrive/c").string()},
    };
    for (const auto& args : spellings) {
        const Outcome r = run(args, "", environment);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // rfind with position 0 is a test for a prefix. "Made" is the answer for a folder that
        // didn't exist before, as with a, b and c here.
        EXPECT_EQ(r.out.rfind("Made gdrive/", 0), 0u) << r.out;
    }
    for (const char* name : {"a", "b", "c"}) EXPECT_TRUE(server.kept(root() / "gdrive" / name)) << name;
    const Outcome back = run({"--root", root().string(), "unkeep", (root() / "gdrive/a").string()}, "", environment);
    EXPECT_EQ(back.status, 0) << back.err;
    // symlink_status doesn't follow links, so this holds only if a real folder has replaced the
    // link.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(root() / "gdrive/a")));
}

TEST_F(McpCommandLine, YesSkipsTheQuestionEvenOnATerminal) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"keep", "--yes", folder().string()}, {"keep", folder().string(), "--yes"}}) {
        makeProject();
        // Nothing is typed, so a question asked by mistake would leave the program waiting until
        // drain gives up and fails the test.
        const Outcome r = runOnTerminal(args, std::nullopt);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out.find("[y/N]"), std::string::npos);
        EXPECT_NE(r.out.find(kKept), std::string::npos) << r.out;
        EXPECT_TRUE(isKept());
        // Giving the folder back comes before deleting it: on a kept folder remove_all would take
        // away just the link and leave the local copy for the next round.
        EXPECT_EQ(run({"unkeep", folder().string()}).status, 0);
        fs::remove_all(folder());
    }
}

TEST_F(McpCommandLine, APipedAnswerIsNoQuestion) {
    // Standard input that isn't a terminal asks nothing, whatever it holds.
    makeProject();
    // The relative operand is read against the working folder, so "node_modules" means
    // gdrive/proj/node_modules. The "n" on the pipe isn't taken as a refusal.
    const Outcome r = run({"keep", "node_modules"}, "n\n", env(), root() / "gdrive/proj");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(kKept) + " The old copy is deleted: this folder isn't the mounted Tarvel Drive, so "
                                          "no trash keeps it.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(isKept());

    const Outcome back = run({"unkeep", folder().string()}, "");
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.out,
              "gdrive/proj/node_modules is back in the cloud (3 items uploading). This computer's copy is in the Trash.\n");
    EXPECT_FALSE(isKept());
    EXPECT_EQ(contents(folder() / "a/b.js"), "x");
    // The freedesktop trash holds the copy with a record of where it was.
    const fs::path trash = home() / ".local/share/Trash";
    ASSERT_TRUE(fs::is_directory(trash / "files"));
    // One entry for the whole folder, not one for each of its three items, and one matching record
    // in info.
    EXPECT_EQ(std::distance(fs::directory_iterator(trash / "files"), fs::directory_iterator()), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(trash / "info"), fs::directory_iterator()), 1);

    // The folder is an ordinary one again, so a second unkeep is refused with status 1 and isn't
    // treated as already done.
    const Outcome again = run({"unkeep", folder().string()}, "");
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "tarveldrive-mcp: gdrive/proj/node_modules isn't a folder kept on this computer\n");
}

// In these cases an answer beginning with y, in either case, means yes. An empty line, any other
// word and the end of input all mean no.
TEST_F(McpCommandLine, TheQuestionOnATerminal) {
    struct Case {
        const char* answer;
        bool keeps;
    };
    const Case cases[] = {{"y\n", true}, {"Yes\n", true}, {"yep\n", true}, {"\n", false},
                          {"n\n", false}, {"no way\n", false}, {"\x04", false}};
    for (const Case& c : cases) {
        makeProject();
        const Outcome r = runOnTerminal({"keep", folder().string()}, std::string(c.answer));
        EXPECT_NE(r.out.find(kQuestion), std::string::npos) << r.out;
        if (c.keeps) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_NE(r.out.find(kKept), std::string::npos) << r.out;
            EXPECT_TRUE(isKept());
            EXPECT_EQ(run({"unkeep", folder().string()}).status, 0);
        } else {
            EXPECT_EQ(r.status, 1) << c.answer;
            // Searched for, not compared, because the terminal shows the question and the refusal
            // in one text.
            EXPECT_NE(r.out.find("tarveldrive-mcp: Nothing changed."), std::string::npos) << r.out;
            EXPECT_FALSE(isKept());
            // A refused question may leave the folder for kept copies absent or empty, but never
            // with a copy in it.
            EXPECT_FALSE(fs::exists(server.localRoot) && !fs::is_empty(server.localRoot));
        }
        fs::remove_all(folder());
    }
}

TEST_F(McpCommandLine, RefusalsGoToStandardError) {
    write(root() / "gdrive/file.txt");
    const Outcome own = run({"keep", (root() / "gdrive").string()});
    EXPECT_EQ(own.status, 1);
    EXPECT_EQ(own.err, "tarveldrive-mcp: gdrive is a cloud's own folder; keep a folder inside it\n");
    // "--yes" answers the question only; it doesn't get a file past the check for a folder.
    const Outcome file = run({"keep", "--yes", (root() / "gdrive/file.txt").string()});
    EXPECT_EQ(file.err, "tarveldrive-mcp: gdrive/file.txt is a file; only a folder can be kept on this computer\n");
    const Outcome outside = run({"keep", "/etc/ssh"});
    EXPECT_EQ(outside.err, "tarveldrive-mcp: /etc/ssh isn't in Tarvel Drive (" + root().string() + ")\n");
}

}  // namespace
}  // namespace tarvel::mcp::testing
