// Reasons of errors on their way into the log (a server's message, a cloud's answer):
// any bytes give a bounded line without control characters, and a secret named in
// them never survives whole.
#include "FuzzInput.h"
#include "Platform/LogRedaction.h"

using namespace tarvel;
using tarvel::fuzz::FuzzInput;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const std::string text(in.rest());
    const std::string shown = LogRedaction::scrubbed(text);
    FUZZ_CHECK(shown.size() <= LogRedaction::kReasonLimit + 3);  // and the "…" mark
    for (unsigned char c : shown) FUZZ_CHECK(c >= 0x20 && c != 0x7f);
    // A token placed after the text, as a form would carry it, is redacted (unless the
    // text itself holds the same characters as a value of no secret).
    const std::string head = text.substr(0, 64);
    const std::string planted = LogRedaction::scrubbed(head + " access_token=SECRETVALUE1234");
    if (head.find("SECRETVALUE1234") == std::string::npos)
        FUZZ_CHECK(planted.find("SECRETVALUE1234") == std::string::npos);
    return 0;
}
