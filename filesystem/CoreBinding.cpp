#include "filesystem/CoreBinding.h"

#include "FileSystem/FsLog.h"

namespace tarvel {

// The per-cloud service stack is bound here; until it is, no cloud is served and
// the drive shows an empty root.
CoreFactory makeCoreFactory(const Paths&) {
    return [](const CloudID& cloud, std::shared_ptr<MetadataStore>) -> std::optional<CloudCore> {
        fsLog().error("fs: no service stack for {}", pub(cloud.key()));
        return std::nullopt;
    };
}

}  // namespace tarvel
