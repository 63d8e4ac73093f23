// The folders offered as targets for added files (the drop panel's folder rows, the
// palette's folder section): the folders that received files most recently, filled
// up from the top of the default cloud when there are few. At most `maxRows`.
// Every call reads the stores afresh; read errors only drop rows. Main queue only.
#pragma once

#include "Store/RecentFolder.h"
#include "Tarveldrive/Model/App/AppModel.h"

#include <vector>

namespace tarvel::app {

class DropTargets {
public:
    static constexpr int maxRows = 4;

    // Recent folders of the connected clouds that still exist outside the trash,
    // newest first (stable), then folders at the default cloud's root in name order,
    // without dot names or repeats. Filled rows carry the distant past as `usedAt`.
    static std::vector<RecentFolder> folderRows(const AppModel& model);
};

}  // namespace tarvel::app
