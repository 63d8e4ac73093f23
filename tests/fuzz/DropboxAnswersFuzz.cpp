// Dropbox answers as the client reads them: metadata records, listing pages, error
// bodies and batch entries (tag paths, buried offsets, the verdict), and the upload
// session URLs read back from upload rows. The first byte picks the reader.
#include "CloudAccess/Backoff.h"
#include "CloudAccess/DriveError.h"
#include "Dropbox/DropboxArgs.h"
#include "Dropbox/DropboxNames.h"
#include "Dropbox/DropboxRecords.h"
#include "Dropbox/DropboxTransport.h"
#include "Encryption/CryptoError.h"
#include "Platform/JsonInput.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarvel;
    using json = nlohmann::json;
    if (size == 0) return 0;
    const uint8_t selector = data[0];
    std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        switch (selector % 4) {
            case 0: {  // a listing page or one record
                json doc = JsonInput::parseOrDiscarded(input);
                try {
                    auto page = dropbox::Listing::fromJSON(doc);
                    for (const auto& meta : page.entries) (void)dropbox::fileFromMeta(meta, "dbx-root:x");
                } catch (const json::exception&) {
                }
                try {
                    auto meta = dropbox::DropboxMeta::fromJSON(doc);
                    (void)dropbox::fileFromMeta(meta, "id:parent");
                    (void)meta.toJSON();
                } catch (const json::exception&) {
                }
                break;
            }
            case 1: {  // an error body or a batch entry
                json doc = JsonInput::parseOrDiscarded(input);
                (void)dropbox::tagPath(doc);
                (void)dropbox::deepValue("correct_offset", doc);
                (void)Backoff::dropboxVerdict(409, input);
                (void)Backoff::dropboxVerdict(429, input);
                (void)dropbox::DropboxTransport::entryError(dropbox::tagPath(doc));
                break;
            }
            case 2:  // a session URL from an upload row
                try {
                    auto parts = dropbox::sessionParts(input);
                    (void)dropbox::apiArg(parts.commit);
                } catch (const DriveError&) {
                } catch (const CryptoError&) {
                } catch (const json::exception&) {
                }
                break;
            default:  // stored names
                (void)dropbox::storedNameParts(input, selector & 4);
                (void)dropbox::revisionVersion(input);
                break;
        }
    } catch (const DriveError&) {
    }
    return 0;
}
