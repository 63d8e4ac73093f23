// The scratch copies of files removed while the platform still held them open.
#include "DriveVolume/DriveVolume.h"

namespace tarvel {

void DriveVolume::dropScratch(Lock& l, const std::string& k) {
    const Scratch* found = scratch_.find(k);
    if (!found) return;
    Scratch copy = *found;
    copy.unlinked = true;
    copy.upload.reset();
    copy.staging.reset();
    scratch_.set(copy, k);
    unlinkedOpen_.insert(k);
    try {
        saveSidecar(l, copy);
    } catch (const std::exception&) {
        // The copy in memory is unlinked; a restart deletes it either way or stages it.
    }
}

bool DriveVolume::reviveUnlinked(Lock& l, const std::string& k) {
    if (!unlinkedOpen_.count(k)) return false;
    if (!store().item(k)) return true;
    if (store().inDeletedTree(k)) return true;
    if (const Scratch* found = scratch_.find(k); found && found->unlinked) {
        Scratch copy = *found;
        copy.unlinked = false;
        copy.dirty = true;
        saveSidecar(l, copy);
        scratch_.set(copy, k);
    }
    return false;
}

}  // namespace tarvel
