// A drive folder for the MCP fuzz targets: a fresh temporary folder per process
// holding "drive" (the server's root, with a cloud folder, a link that leads out, a
// dangling link and a kept folder's link) and "home" (the kept folders' base), and a
// server over it with an explicit root. The folder is removed at exit.
#pragma once

#include "FuzzInput.h"
#include "tarveldrive_mcp/MCPServer.h"
#include "tarveldrive_mcp/PathResolution.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace tarvel::fuzz {

class McpTempDrive {
public:
    McpTempDrive() {
        std::string pattern = (std::filesystem::temp_directory_path() / "td-fuzz-mcp-XXXXXX").string();
        FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
        base_ = std::filesystem::canonical(pattern);
        namespace fs = std::filesystem;
        const fs::path drive = base_ / "drive", outside = base_ / "outside";
        fs::create_directories(drive / "gdrive/a/b");
        fs::create_directories(outside);
        std::ofstream(drive / "gdrive/a/note.txt") << "inside";
        std::ofstream(outside / "secret.txt") << "outside";
        fs::create_symlink(outside, drive / "gdrive/out");
        fs::create_symlink("../../../outside/secret.txt", drive / "gdrive/a/rel");
        fs::create_symlink(base_ / "nowhere", drive / "gdrive/dangling");
        const fs::path copy = base_ / "home/.tarveldrive/local/0F8FAD5B-D9CB-469F-A165-70867728950E/kept";
        fs::create_directories(copy / "inner");
        fs::create_symlink(copy, drive / "gdrive/kept");

        server.root = drive;
        server.requireVolume = false;
        server.localRoot = base_ / "home/.tarveldrive/local";
        server.trash = [this](const fs::path& p) {
            // Only ever asked for what lies inside the drive or a kept folder.
            FUZZ_CHECK(inside(p));
            fs::remove_all(p);
        };
    }
    ~McpTempDrive() {
        std::error_code ec;
        std::filesystem::remove_all(base_, ec);
    }

    // Within the drive folder or the kept folders, by the real path of its parent.
    bool inside(const std::filesystem::path& p) const {
        std::error_code ec;
        const auto parent = std::filesystem::weakly_canonical(p.parent_path(), ec);
        if (ec) return false;
        const std::string at = (parent / p.filename()).string();
        return mcp::isContained(at, (base_ / "drive").string()) ||
               mcp::isContained(at, (base_ / "home/.tarveldrive/local").string());
    }

    mcp::MCPServer server;

private:
    std::filesystem::path base_;
};

}  // namespace tarvel::fuzz
