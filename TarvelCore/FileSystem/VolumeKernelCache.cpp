// What the kernel was told, and the checks that correct it after a pull.
#include "FileSystem/TarvelVolume.h"

#include "FileSystem/FsLog.h"
#include "FileSystem/ItemID.h"

#include <sys/stat.h>

namespace tarvel {

KernelCoherence::Probe TarvelVolume::coherenceProbe() {
    KernelCoherence::Probe probe;
    probe.binds = [this](uint64_t id, uint64_t dir, const std::string& name) {
        if (ItemID::tagOf(dir) != ItemID::tagOf(id)) return false;
        auto r = cloud(id);
        return r.volume->checkBinding(r.node, name, ItemID::nodeOf(dir));
    };
    probe.version = [this](uint64_t id) -> std::optional<KernelCoherence::Version> {
        const auto a = attributes(id);
        if ((a.mode & S_IFMT) == S_IFDIR) return std::nullopt;
        return KernelCoherence::Version{a.size, a.time, a.content};
    };
    return probe;
}

void TarvelVolume::setKernelCache(std::shared_ptr<KernelCache> cache) { coherence_.setSink(std::move(cache)); }

void TarvelVolume::followPulls() {
    std::lock_guard l(pulledMutex_);
    if (pulled_) return;
    try {
        pulled_ = Notices::observe(Notices::kPulled, [this] { coherence_.schedule(); });
    } catch (const std::exception& e) {
        // Without the notice the kernel still refreshes after its timeouts.
        fsLog().error("fs: pulls not observed: {}", why(e.what()));
    }
}

void TarvelVolume::noteEntry(const Node& node) {
    if (node.id == ItemID::root) return;
    // The root's names are the clouds' folders, which no pull renames.
    if (node.parent != ItemID::root) coherence_.noteName(node.id, node.parent, node.name);
    if (!node.isFolder) noteAttributes(itemAttributes(node));
}

void TarvelVolume::noteAttributes(const ItemAttributes& a) {
    if ((a.mode & S_IFMT) == S_IFDIR || a.id == ItemID::root) return;
    coherence_.noteVersion(a.id, KernelCoherence::Version{a.size, a.time, a.content});
}

}  // namespace tarvel
