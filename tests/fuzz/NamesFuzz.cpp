// Names that come from outside (cloud file names, the names users give their clouds,
// host names in conflict copies) cut to the 255-byte limit of a file name: a fitted
// name stays within the limit, never splits a UTF-8 sequence of valid input, and a
// folder name is either usable (not empty, no "/", not hidden) or refused.
#include "FuzzInput.h"
#include "Platform/TextFold.h"
#include "Platform/UnicodeText.h"
#include "Store/ConflictNames.h"
#include "Store/FolderNames.h"
#include "Store/NameFitting.h"

using namespace tarvel;
using tarvel::fuzz::FuzzInput;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const auto limit = in.take<uint8_t>();
    const auto seconds = in.take<int32_t>();  // 1902 ... 2038
    const std::string suffix(in.takeLine().substr(0, 20));
    const std::string_view name = in.rest();
    const bool valid = isValidUTF8(name);

    if (auto folder = usableFolderName(name)) {
        FUZZ_CHECK(!folder->empty() && folder->size() <= kMaxFolderNameBytes);
        FUZZ_CHECK(folder->front() != '.' && folder->find('/') == std::string::npos);
        if (valid) FUZZ_CHECK(isValidUTF8(*folder));
    }
    const std::string fitted = NameFitting::fit(name, suffix);
    if (name.size() + suffix.size() <= NameFitting::kMaxNameBytes)
        FUZZ_CHECK(fitted == NameFitting::insertingSuffix(suffix, name));
    if (valid && isValidUTF8(suffix)) FUZZ_CHECK(isValidUTF8(fitted));
    FUZZ_CHECK(fitted.size() <= NameFitting::kMaxNameBytes);

    const std::string prefix = prefixFitting(name, limit);
    FUZZ_CHECK(prefix.size() <= limit || prefix.size() == name.size());
    FUZZ_CHECK(name.substr(0, prefix.size()) == prefix);

    const std::string conflict =
        ConflictName::make(name, suffix, SystemTime(std::chrono::seconds(seconds)));
    FUZZ_CHECK(conflict.size() >= name.size());
    foldName(name);
    trimWhitespace(name);
    lowercased(name);
    return 0;
}
