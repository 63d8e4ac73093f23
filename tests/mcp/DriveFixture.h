// A drive folder and a home folder in a temporary folder, and a server value
// over them with an explicit root (so no mount test is made) and a trash that
// records what it was given.
#pragma once

#include "support/TempHome.h"
#include "tarveldrive_mcp/MCPServer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace tarvel::mcp::testing {

class DriveFixture : public ::testing::Test {
protected:
    DriveFixture() {
        fs::create_directories(root() / "gdrive");
        fs::create_directories(home());
        server.root = root();
        server.requireVolume = false;
        server.localRoot = home() / ".tarveldrive/local";
        server.trash = [this](const fs::path& p) {
            if (trashFails) throw std::runtime_error("trash refused");
            trashed.push_back(p);
            fs::remove_all(p);
        };
    }

    fs::path root() const { return tmp.path() / "drive"; }
    fs::path home() const { return tmp.path() / "home"; }
    fs::path real(const fs::path& p) const { return fs::canonical(p); }

    static void write(const fs::path& p, const std::string& text = "x") {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    static std::string contents(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Expects `body` to throw a ToolError with exactly `message`.
    template <typename F>
    static void expectToolError(F&& body, const std::string& message) {
        try {
            body();
            ADD_FAILURE() << "no error; expected: " << message;
        } catch (const ToolError& e) {
            EXPECT_EQ(e.message(), message);
        }
    }

    tarvel::testing::TempDir tmp{"td-mcp"};
    MCPServer server;
    std::vector<fs::path> trashed;
    bool trashFails = false;
};

}  // namespace tarvel::mcp::testing
