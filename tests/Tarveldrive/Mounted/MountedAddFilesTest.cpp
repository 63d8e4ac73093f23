// Adding a folder of many files to the drive through a real kernel mount of a Google
// Drive cloud (the local server), built as the mount program builds it: every byte
// of every file must land on the server, under the folder's own name.
#include "FileSystem/InProcessMount.h"
#include "FileSystem/GoogleCloudSetup.h"
#include "FileSystem/KernelMount.h"
#include "Tarveldrive/Model/Actions/ItemCopier.h"

#include "FileSystem/Clouds.h"
#include "FileSystem/TarvelVolume.h"
#include "Store/Paths.h"
#include "Store/Settings.h"
#include "support/Eventually.h"
#include "support/TempHome.h"
#include "tarveldrive_fs/CoreBinding.h"

#include <fstream>
#include <map>

namespace tarvel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kFiles = 1000;

class MountedAddFilesTest : public InProcessMountTest {
protected:
    void SetUp() override {
        InProcessMountTest::SetUp();
        if (IsSkipped()) return;
        google = std::make_unique<LocalGoogleCloud>(home() / "config.json");
        bringUpDrive();
        volume->followPulls();
    }
    void TearDown() override {
        takeDownDrive();
        google.reset();
        TempHome::TearDown();
    }

    std::unique_ptr<LocalGoogleCloud> google;
};

// Distinct content per file, sizes from empty to a few chunks of the copy loop.
std::string contentOf(int i) {
    std::string text = "file " + std::to_string(i) + "\n";
    size_t size = size_t(i % 7 == 0 ? 0 : (i * 7919) % 20000);
    std::string out;
    while (out.size() < size) out += text;
    out.resize(size);
    return out;
}

TEST_F(MountedAddFilesTest, AFolderOfAThousandFilesLandsOnTheServerByteForByte) {
    const fs::path source = home() / "batch";
    fs::create_directories(source);
    for (int i = 0; i < kFiles; ++i) std::ofstream(source / ("f" + std::to_string(i) + ".txt"), std::ios::binary) << contentOf(i);

    app::ItemCopier copier;
    std::vector<app::CopyFailure> failures = copier.copyItem(source, mount->path() / "Google Drive");
    ASSERT_TRUE(failures.empty()) << failures.front().name << ": " << failures.front().error.message();

    FakeGoogleDrive& server = google->server();
    std::string last;
    EXPECT_TRUE(eventually(
        [&] {
            std::optional<std::string> folder;
            for (const auto& f : server.children(google->rootId()))
                if (f.name == "batch" && !f.trashed) folder = f.id;
            if (!folder) return (last = "no folder \"batch\" on the server"), false;
            std::map<std::string, std::string> held;
            for (const auto& f : server.children(*folder))
                if (!f.trashed) held[f.name] = f.content;
            for (int i = 0; i < kFiles; ++i) {
                std::string name = "f" + std::to_string(i) + ".txt";
                auto it = held.find(name);
                if (it == held.end()) return (last = "missing " + name), false;
                if (it->second != contentOf(i)) return (last = name + " differs"), false;
            }
            if (held.size() != size_t(kFiles)) return (last = std::to_string(held.size()) + " files"), false;
            return true;
        },
        300s))
        << last;
}

}  // namespace
}  // namespace tarvel::testing
