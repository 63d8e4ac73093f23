#include "Tarveldrive/Model/Actions/LocalTraces.h"

namespace tarvel::app {

void removeCloudFolders(const Paths& paths, const CloudID& id) {
    for (const std::filesystem::path& folder : {paths.stagingDir(id), paths.chunksDir(id), paths.scratchDir(id)}) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

void removeDatabase(const std::filesystem::path& db) {
    std::error_code ignored;
    std::filesystem::remove(db, ignored);
    std::filesystem::remove(db.string() + "-wal", ignored);
    std::filesystem::remove(db.string() + "-shm", ignored);
}

}  // namespace tarvel::app
