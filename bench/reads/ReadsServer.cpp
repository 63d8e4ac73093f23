// The local Google Drive server with one generated file, for the read benchmarks.
//
//   reads-server MIB
//
// Prints one JSON line ({"api", "id", "size", "md5", "version"}) and serves on
// 127.0.0.1 until SIGINT or SIGTERM. Connections are kept alive, as the service does.
#include "fakes/FakeGoogleDrive.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <random>
#include <string>

namespace {

int wakeFd = -1;

void onSignal(int) {
    char byte = 0;
    [[maybe_unused]] ssize_t n = ::write(wakeFd, &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: reads-server MIB\n";
        return 2;
    }
    int wake[2];
    if (::pipe(wake) != 0) return 1;
    wakeFd = wake[1];
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    const int64_t size = std::stoll(argv[1]) * 1024 * 1024;
    std::string content(static_cast<size_t>(size), '\0');
    std::mt19937_64 rng(42);
    for (size_t i = 0; i + 8 <= content.size(); i += 8) {
        uint64_t v = rng();
        std::memcpy(&content[i], &v, 8);
    }
    tarvel::testing::FakeGoogleDrive drive;
    const std::string id = drive.addFile({.name = "bench.bin", .content = std::move(content)});
    auto file = drive.file(id);
    nlohmann::json line = {{"api", drive.baseURL()}, {"id", id}, {"size", size}, {"md5", file->md5Hex},
                           {"version", file->version}};
    std::cout << line.dump() << std::endl;

    char byte = 0;
    while (::read(wake[0], &byte, 1) < 0 && errno == EINTR) {
    }
    return 0;
}
