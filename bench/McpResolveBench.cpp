// What resolving a tool path by descriptor costs (the walk from the drive root,
// one openat per component, links checked as they come) against realpath(3) of
// the same path, which is what resolving by text cost. Ten components, the
// usual depth of a project's file; each figure a median of five runs.
#include "tarveldrive_mcp/MCPServer.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

template <typename F>
double nanosPerCall(F&& body, int calls) {
    std::vector<double> runs;
    for (int run = 0; run < 5; ++run) {
        const auto start = Clock::now();
        for (int i = 0; i < calls; ++i) body();
        runs.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls);
    }
    std::sort(runs.begin(), runs.end());
    return runs[2];
}

int main() {
    char pattern[] = "/tmp/td-mcp-resolve-XXXXXX";
    const fs::path base = fs::canonical(::mkdtemp(pattern));
    const std::string inside = "gdrive/a/b/c/d/e/f/g/h/file.txt";
    fs::create_directories((base / "drive" / inside).parent_path());
    std::ofstream(base / "drive" / inside) << "x";

    tarvel::mcp::MCPServer server;
    server.root = base / "drive";
    server.localRoot = base / "home/.tarveldrive/local";
    const std::string absolute = (base / "drive" / inside).string();
    constexpr int kCalls = 100000;

    const double byText = nanosPerCall([&] {
        char resolved[PATH_MAX];
        if (::realpath(absolute.c_str(), resolved) == nullptr) std::abort();
    }, kCalls);
    const double byDescriptor = nanosPerCall([&] {
        if (!server.locate(inside).exists()) std::abort();
    }, kCalls);
    const double entry = nanosPerCall([&] {
        if (!server.locateEntry(inside).present) std::abort();
    }, kCalls);
    std::printf("resolve a 10-component path by descriptor     %8.0f ns, realpath %6.0f ns: %.2fx its time\n",
                byDescriptor, byText, byDescriptor / byText);
    std::printf("resolve its entry (the parent, then the name) %8.0f ns, realpath %6.0f ns: %.2fx its time\n", entry,
                byText, entry / byText);
    fs::remove_all(base);
    return 0;
}
