// The transfer of a whole-file download, shared by the HTTP backends: the answer's
// body streams into a 0600 temporary file beside the destination, which replaces the
// destination in one rename on a 200 answer. An error answer's body is read back into
// the returned answer so the provider's verdict can judge it; another 2xx comes back
// without its body and places nothing. The temporary file never stays behind.
// Stateless; safe from any thread.
#pragma once

#include "Platform/HttpSession.h"

#include <filesystem>
#include <stop_token>

namespace tarvel {

// Throws the session's TransportError, or std::system_error when the temporary file
// cannot be made, written, read or moved.
HttpResponse fetchToFile(HttpSession& session, const HttpRequest& request, const std::filesystem::path& destination,
                         std::stop_token stop);

}  // namespace tarvel
