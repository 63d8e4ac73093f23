// The saved login's JSON text, as read back from the secret store.
#include "CloudAccess/AuthError.h"
#include "SFTP/SFTPLogin.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        auto login = tarvel::SFTPLogin::decoded(std::string_view(reinterpret_cast<const char*>(data), size));
        // What decodes must survive its own round trip.
        if (!login.since && !(tarvel::SFTPLogin::decoded(login.encoded()) == login)) abort();
        tarvel::SFTPLogin::parts(login.email());
    } catch (const tarvel::AuthError&) {
    }
    return 0;
}
