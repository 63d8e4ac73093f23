// What a server's answer headers carry into the client: header lines as libcurl
// hands them over, the lookup of a header by name, an upload session's Range answer
// and its Location URL. Fields come out trimmed with a name; a Range answer gives an
// offset above zero or none.
#include "FuzzInput.h"
#include "GoogleDrive/DriveBodies.h"
#include "Platform/HttpHeaderLine.h"
#include "Platform/HttpSession.h"
#include "Platform/Url.h"

using namespace tarvel;
using tarvel::fuzz::FuzzInput;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    HttpResponse response;
    while (!in.empty()) {
        const std::string_view raw = in.takeLine();
        const HttpHeaderLine line = HttpHeaderLine::parse(raw);
        if (line.kind == HttpHeaderLine::Kind::status) {
            response.headers.clear();
        } else if (line.kind == HttpHeaderLine::Kind::field) {
            FUZZ_CHECK(!line.name.empty() && line.name.find(':') == std::string::npos);
            FUZZ_CHECK(line.value.empty() || (line.value.back() != ' ' && line.value.back() != '\r'));
            response.headers.emplace_back(line.name, line.value);
            FUZZ_CHECK(response.header(line.name).has_value());
        }
        if (auto end = gdrive::rangeEnd(std::string(raw))) FUZZ_CHECK(*end >= 1);
    }
    if (auto end = gdrive::rangeEnd(response.header("Range"))) FUZZ_CHECK(*end >= 1);
    if (auto location = response.header("location")) Url::parse(*location);
    return 0;
}
