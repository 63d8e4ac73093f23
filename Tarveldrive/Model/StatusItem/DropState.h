// What the drop panel shows: how many items are dragged, the folders offered, the
// cloud the card adds to (named only when two or more clouds are connected), one row
// for each other connected cloud, and whether a drag is over the tray icon. Written
// by the tray when the panel opens or a drag enters the icon; the panel's view
// repaints on each change. Also the panel's texts. Main queue only.
#pragma once

#include "Store/RecentFolder.h"
#include "Tarveldrive/Model/App/Cloud.h"
#include "Tarveldrive/Model/Runtime/Observed.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel::app {

class AppModel;

struct DropState {
    Observed<int64_t> count{0};
    Observed<std::vector<RecentFolder>> folders;
    Observed<std::optional<std::string>> target;
    Observed<std::vector<std::shared_ptr<Cloud>>> others{{}, Notify::always};
    Observed<bool> iconTargeted{false};
    Observed<bool> shown{false};

    // Fills the state for a panel opening: `connected` in the model's order,
    // `defaultCloud` the default connected cloud.
    void fill(int64_t itemCount, bool onIcon, std::vector<RecentFolder> folderRows,
              const std::vector<std::shared_ptr<Cloud>>& connected, const std::shared_ptr<Cloud>& defaultCloud);
};

inline constexpr std::string_view dropTitle = "release to add";
inline constexpr std::string_view dropFolderCaption = "or into a folder";

// "3 items · to work drive", "1 item", "to work drive", or "".
std::string dropSubtitle(int64_t count, const std::optional<std::string>& target);
// "or to " and the cloud's name.
std::string dropCloudRowTitle(const std::string& cloudName);
// The detail of a folder row: none with a single cloud; else the server's or the
// extra account's name, or the provider's word for a default account.
std::optional<std::string> dropFolderDetail(bool severalClouds, const std::shared_ptr<Cloud>& folderCloud);

// The local files named by a dropped "text/uri-list": file URLs whose host is empty
// or "localhost", percent-decoded, made absolute and canonical; anything else
// (other schemes, other hosts, comments, relative or broken entries) is left out.
std::vector<std::filesystem::path> localFilesFromUriList(std::string_view uriList);

}  // namespace tarvel::app
