// Copies files and folders of this computer into a folder of the mounted drive, the
// way the drive expects to receive them: through the ordinary file system, each file
// created anew (O_CREAT|O_EXCL|O_NOFOLLOW) and filled with copy_file_range, symbolic
// links copied as links and never followed, so a link loop cannot recurse.
//
// Name collisions never touch what is there: an existing name moves the copy to the
// next numbered name ("report 2.pdf", "report 3.pdf", ... up to 100), also when another
// writer creates the name between the check and the create. The only file this
// copier ever removes is a partial copy it created itself in this run. A folder whose
// name exists as a folder already receives its children there.
// Inside copied folders the desktop's housekeeping files (see ShownNames::isSystemJunk)
// are left behind; a top-level item is always copied.
//
// A copier holds only its optional hook; calls are safe from any thread and block on
// the file system.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace tarvel::app {

// An item that could not be copied: its name (for an item inside a copied folder, its
// path below the top-level item, parts joined with "/") and why.
struct CopyFailure {
    std::string name;
    std::error_code error;
    friend bool operator==(const CopyFailure&, const CopyFailure&) = default;
};

class ItemCopier {
public:
    // The highest number a collision name gets.
    static constexpr int lastNumber = 100;

    // Called with each destination right before it is created: the moment another
    // writer may take the name (tests use it to stage that race).
    std::function<void(const std::filesystem::path& destination)> beforeCreate;

    // Copies each source into `target`, in order; the failures of all of them.
    std::vector<CopyFailure> copyItems(const std::vector<std::filesystem::path>& sources,
                                       const std::filesystem::path& target) const;

    // Copies one file, link, or folder with everything in it into `target`.
    std::vector<CopyFailure> copyItem(const std::filesystem::path& source, const std::filesystem::path& target) const;

    // The first of `name`, "`name` 2", "`name` 3", ... (the number before the
    // extension) that does not exist in `target` yet.
    static std::filesystem::path freeDestination(const std::string& name, const std::filesystem::path& target);
};

}  // namespace tarvel::app
