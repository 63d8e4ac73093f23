// tarveldrive-mcp: started by an AI agent, it answers newline-delimited JSON-RPC
// on standard input and output until its input ends. Given "keep" or "unkeep"
// and a folder, it keeps that folder on this machine only, or gives it back,
// from a terminal. Only protocol lines ever go to standard output in server mode.
#include "TarvelCore/Platform/DefaultMountPoint.h"
#include "tarveldrive_mcp/MCPServer.h"
#include "tarveldrive_mcp/RequestLoop.h"
#include "tarveldrive_mcp/Trash.h"
#include "tarveldrive_mcp/Utf8Text.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

using namespace tarvel::mcp;

namespace {

[[noreturn]] void fail(const std::string& message) {
    const std::string line = "tarveldrive-mcp: " + toValidUtf8(message) + "\n";
    [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    std::_Exit(1);
}

// The argument right after the first one equal to `flag` (the program's own
// name included in the search); nothing when the flag is absent or last.
std::optional<std::string> arg(const std::vector<std::string>& args, const std::string& flag) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == flag) {
            if (i + 1 < args.size()) return args[i + 1];
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// The real user's home: $HOME as the user set it, else the user database.
fs::path homeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return fs::path(home);
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return fs::path(entry->pw_dir);
    }
    return fs::path("/");
}

// "~" and "~/x" become the home folder, "~name/x" that user's home folder.
std::string expandTilde(const std::string& text, const fs::path& home) {
    if (text.empty() || text[0] != '~') return text;
    const std::size_t slash = text.find('/');
    const std::string user = text.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    const std::string rest = slash == std::string::npos ? "" : text.substr(slash);
    if (user.empty()) return home.string() + rest;
    if (const passwd* entry = ::getpwnam(user.c_str()); entry != nullptr && entry->pw_dir != nullptr) {
        return std::string(entry->pw_dir) + rest;
    }
    return text;
}

// Asks on the terminal whether `count` items may leave the cloud.
std::function<bool(std::uint64_t)> askOnTerminal(const std::string& relativePath) {
    return [relativePath](std::uint64_t count) {
        std::cout << "move " << count << " items in " << relativePath
                  << " out of the cloud, onto this computer only? other computers will see it empty. [y/N] " << std::flush;
        std::string answer;
        if (!std::getline(std::cin, answer)) return false;
        return !answer.empty() && std::tolower(static_cast<unsigned char>(answer[0])) == 'y';
    };
}

// The arguments without the "--root" that counts and its value, so that the
// root may stand before or after the verb of the command line mode.
std::vector<std::string> withoutRoot(const std::vector<std::string>& args) {
    std::vector<std::string> rest = args;
    for (std::size_t i = 1; i < rest.size(); ++i) {
        if (rest[i] == "--root") {
            rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(i),
                       rest.begin() + static_cast<std::ptrdiff_t>(std::min(i + 2, rest.size())));
            break;
        }
    }
    return rest;
}

int runCommandLine(const MCPServer& server, const std::vector<std::string>& args) {
    std::vector<std::string> operands;
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (args[i] != "--yes") operands.push_back(args[i]);
    }
    if (operands.size() != 1) fail("usage: tarveldrive-mcp keep|unkeep [--yes] <folder>");
    bool yes = false;
    for (const std::string& a : args) yes = yes || a == "--yes";
    const bool confirmWanted = !yes && ::isatty(STDIN_FILENO) == 1;
    try {
        const std::string path = server.rel(operands[0]);
        const std::string message =
            args[1] == "unkeep" ? server.unkeep(path) : server.keep(path, confirmWanted ? askOnTerminal(path) : nullptr);
        std::cout << toValidUtf8(message) << "\n" << std::flush;
        return 0;
    } catch (const ToolError& error) {
        fail(error.message());
    } catch (const std::exception& error) {
        fail(describe(error));
    }
}

// Room for a save of some 48 MiB in base64; a longer line is refused unread.
constexpr std::size_t kMaxRequestLine = 64 * 1024 * 1024;

int serve(const MCPServer& server) {
    // A reply written after the agent has gone must not kill the process with a signal.
    std::signal(SIGPIPE, SIG_IGN);
    return RequestLoop(server, STDIN_FILENO, STDOUT_FILENO, kMaxRequestLine).run();
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);

    // An empty value names no folder: it must never make the working folder the drive.
    std::optional<std::string> rootArgument = arg(args, "--root");
    if (rootArgument && rootArgument->empty()) rootArgument.reset();
    const char* rootVariable = std::getenv("TD_ROOT");
    const bool variableGiven = rootVariable != nullptr && rootVariable[0] != '\0';
    const std::string rootText = rootArgument ? *rootArgument : variableGiven ? rootVariable : tarvel::kDefaultMountText;

    const fs::path home = homeFolder();
    const fs::path root = fs::absolute(expandTilde(rootText, home));
    struct stat st;
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        fail(root.string() + " isn't there. Open Tarvel Drive and sign in, or pass --root <path>.");
    }

    MCPServer server;
    server.root = root;
    server.requireVolume = !rootArgument && !variableGiven;
    server.localRoot = home / ".tarveldrive/local";
    server.trash = moveToTrash;

    const std::vector<std::string> rest = withoutRoot(args);
    if (rest.size() >= 2 && (rest[1] == "keep" || rest[1] == "unkeep")) return runCommandLine(server, rest);
    return serve(server);
}
