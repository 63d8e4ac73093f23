// Cloud records as a Google Drive answer carries them: file objects, listing pages,
// change pages, the about answer (quota) and the small answers beside them, then a
// decoded file as the store turns it into an item (sealed names and sizes opened
// under a drive's key). A record that does not decode must fail with
// nlohmann::json::exception, the one failure the client turns into an invalid answer.
#include "Encryption/DriveNameCipher.h"
#include "Encryption/TDE1.h"
#include "FuzzInput.h"
#include "CloudRecords/ChangePage.h"
#include "CloudRecords/DriveAbout.h"
#include "GoogleDrive/DriveBodies.h"
#include "CloudRecords/DriveFile.h"
#include "CloudRecords/FileList.h"
#include "Store/Item.h"

#include <nlohmann/json.hpp>

using namespace tarvel;
using tarvel::fuzz::FuzzInput;

namespace {

const DriveNameCipher& cipher() {
    static const DriveNameCipher c = DriveNameCipher::forMasterKey(SymmetricKey(std::string(32, '\x44')));
    return c;
}

void checkFile(const DriveFile& file) {
    if (file.size) FUZZ_CHECK(*file.size >= 0 && *file.size <= TDE1::maxCiphertextSize);
    const Item item = Item::fromDrive(file, cipher());
    FUZZ_CHECK(item.size >= 0 && item.size <= TDE1::maxCiphertextSize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const auto kind = in.take<uint8_t>();
    const nlohmann::json json = nlohmann::json::parse(in.rest(), nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded()) return 0;
    try {
        switch (kind % 6) {
            case 0: checkFile(DriveFile::fromJSON(json)); break;
            case 1:
                for (const DriveFile& f : FileList::fromJSON(json).files) checkFile(f);
                break;
            case 2:
                for (const DriveChange& c : ChangePage::fromJSON(json).changes)
                    if (c.file) checkFile(*c.file);
                break;
            case 3: {
                const DriveAbout about = gdrive::AboutAnswer::fromJSON(json).toAbout();
                const DriveAbout::Space space =
                    DriveAbout::volumeSpace({about, about}, static_cast<int64_t>(json.dump().size()) - 8);
                FUZZ_CHECK(space.free >= 0 && space.total >= space.free);
                break;
            }
            case 4: gdrive::Ids::fromJSON(json); break;
            default: gdrive::StartTokenAnswer::fromJSON(json); break;
        }
    } catch (const nlohmann::json::exception&) {
    }
    return 0;
}
