/*
 * Walks the sample folder depth first, adding a folder before its contents because they need its
 * id as their parent. One Budget is passed by reference through the whole recursion, so the entry
 * and byte limits cover the entire tree. Depth is passed by value and so measures only the current
 * branch.
 */
#include "demo/SampleTree.h"

#include "Platform/UnicodeText.h"
#include "Store/MimeTypes.h"
#include "fakes/FakeGoogleDrive.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace tarvel::demo {

namespace {

namespace fs = std::filesystem;

struct Budget {
    int entries = 0;
    int64_t bytes = 0;
};

std::string contentsOf(const fs::path& file, Budget& budget) {
    const auto size = fs::file_size(file);
    // Comparing with what is left avoids a sum that could overflow: after 60 MiB, a 5 MiB file
    // throws because 4 MiB remain. The total never passes kMaxBytes, so the difference is not
    // negative when cast.
    if (size > static_cast<uintmax_t>(kMaxBytes - budget.bytes))
        throw std::runtime_error("the sample files are larger than " + std::to_string(kMaxBytes) + " bytes");
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the sample file " + file.string());
    std::string bytes;
    bytes.reserve(size);
    // Read at most what was measured, so a file growing meanwhile cannot pass the limit.
    std::copy_n(std::istreambuf_iterator<char>(in), size, std::back_inserter(bytes));
    budget.bytes += static_cast<int64_t>(bytes.size());
    return bytes;
}

void addLevel(testing::FakeGoogleDrive& drive, const fs::path& dir, const std::string& parentId, int depth,
              Budget& budget) {
    // The sample folder itself is level 1, so with a limit of 8 seven levels fit below it.
    if (depth > kMaxDepth) throw std::runtime_error("the sample folders nest deeper than " + std::to_string(kMaxDepth));
    const fs::directory_iterator listing(dir);
    std::vector<fs::directory_entry> entries(begin(listing), end(listing));
    // Directory listings come in no fixed order; sorting makes the order of additions repeatable.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    for (const auto& entry : entries) {
        // Does not follow links, so a link to a folder is neither type and cannot lead the walk
        // out of the tree or round in a circle.
        const auto status = entry.symlink_status();
        if (!fs::is_directory(status) && !fs::is_regular_file(status)) continue;
        // Folders count like files, and so do entries skipped below for their names; the 1001st
        // throws.
        if (++budget.entries > kMaxEntries)
            throw std::runtime_error("there are more than " + std::to_string(kMaxEntries) + " sample files");
        const std::string name = entry.path().filename().string();
        // A cloud name is text: the server could not even answer with another.
        if (!isValidUTF8(name)) continue;
        if (fs::is_directory(status)) {
            const std::string id = drive.addFolder({.name = name, .parent = parentId});
            addLevel(drive, entry.path(), id, depth + 1, budget);
        } else {
            drive.addFile({.name = name,
                           .parent = parentId,
                           .content = contentsOf(entry.path(), budget),
                           .mimeType = MIME::of(name)});
        }
    }
}

}  // namespace

void addSampleTree(testing::FakeGoogleDrive& drive, const fs::path& dir, const std::string& parentId) {
    Budget budget;
    addLevel(drive, dir, parentId, 1, budget);
}

}  // namespace tarvel::demo
