// The local Google Drive server with one generated file, for the read benchmarks.
//
//   reads-server MIB
//
// Prints one JSON line ({"api", "id", "size", "md5", "version"}) and serves on
// 127.0.0.1 until SIGINT or SIGTERM. Connections are kept alive, as the service does.
#include "fakes/FakeGoogleDrive.h"
#include "fakes/StopSignal.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <iostream>
#include <random>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: reads-server MIB\n";
        return 2;
    }
    tarvel::testing::StopSignal stop;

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

    stop.wait();
    return 0;
}
