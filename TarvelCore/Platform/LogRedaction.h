// Redaction of an error's reason before it is logged: a reason says why something
// failed (a database error, a cloud's answer, a server's message) and is shown, but
// what looks like a secret inside it is replaced by "<private>":
//  - the value after a secret's name ("access_token", "refresh_token", "id_token",
//    "client_secret", "password", "passwd", "passphrase", "secret", "token", "code",
//    "sig", "key",
//    "authorization", "cookie", "signature", and a longer word ending in "_" or "-"
//    and one of them) followed by "=", ":" or a JSON quote and colon, up to the end
//    of the value; "code" and "sig" only before "=" (a URL's or form's parameter),
//    since an error's JSON holds "code": 400;
//  - the credential after "Bearer " or "Basic ";
//  - a URL's user information ("sftp://user:pass@host").
// Control characters become spaces (a reason cannot forge a second log line) and a
// longer reason is cut to kReasonLimit bytes at a character boundary, marked "…": a
// body echoed in an answer cannot carry a file's contents into the log.
// A pure function; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvel::LogRedaction {

inline constexpr size_t kReasonLimit = 512;

std::string scrubbed(std::string_view reason);

}  // namespace tarvel::LogRedaction
