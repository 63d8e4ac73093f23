// The local Google Drive server's reading of the range headers a client sends: Range
// on a media read and Content-Range on an upload session's PUT, over real requests.
// The server answers every value with a status it documents, never a crash or a 5xx,
// and a 206 carries exactly the bytes its Content-Range names.
#include "FuzzInput.h"
#include "Platform/HttpSession.h"
#include "fakes/FakeGoogleDrive.h"

#include <charconv>
#include <stdexcept>

using namespace tarvel;
using tarvel::fuzz::FuzzInput;
using tarvel::testing::FakeGoogleDrive;

namespace {

constexpr std::string_view kContent = "0123456789abcdefghijklmnopqrstuvwxyz";

struct Drive {
    FakeGoogleDrive fake;
    std::string fileId;
    Drive() { fileId = fake.addFile({.name = "f.txt", .content = std::string(kContent)}); }
};

Drive& drive() {
    static Drive d;
    return d;
}

HttpHeaders withToken(HttpHeaders headers) {
    headers.emplace_back("Authorization", "Bearer fake-access-token");
    return headers;
}

std::optional<HttpResponse> send(HttpRequest request) {
    try {
        return HttpSession::shared().send(request);
    } catch (const std::invalid_argument&) {
        return std::nullopt;  // a value the client itself never sends (a line break)
    }
}

int64_t number(std::string_view text) {
    int64_t n = -1;
    std::from_chars(text.data(), text.data() + text.size(), n);
    return n;
}

void mediaRead(std::string_view range) {
    HttpRequest request;
    request.url = drive().fake.baseURL() + "/drive/v3/files/" + drive().fileId + "?alt=media";
    request.headers = withToken({{"Range", std::string(range)}});
    auto response = send(request);
    if (!response) return;
    FUZZ_CHECK(response->status == 200 || response->status == 206 || response->status == 416);
    if (response->status == 200) FUZZ_CHECK(response->body == kContent);
    if (response->status == 206) {
        // "bytes first-last/total"
        const std::string answer = response->header("Content-Range").value_or("");
        FUZZ_CHECK(answer.starts_with("bytes "));
        const size_t dash = answer.find('-'), slash = answer.find('/');
        FUZZ_CHECK(dash != std::string::npos && slash != std::string::npos && dash < slash);
        const int64_t first = number(std::string_view(answer).substr(6, dash - 6));
        const int64_t last = number(std::string_view(answer).substr(dash + 1, slash - dash - 1));
        FUZZ_CHECK(first >= 0 && first <= last && last < static_cast<int64_t>(kContent.size()));
        FUZZ_CHECK(response->body == kContent.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1)));
    }
}

void sessionPut(std::string_view contentRange, std::string_view body) {
    HttpRequest open;
    open.method = "POST";
    open.url = drive().fake.baseURL() + "/upload/drive/v3/files?uploadType=resumable";
    open.headers = withToken({{"Content-Type", "application/json"}});
    open.body = R"({"name":"up.bin","parents":["root"]})";
    auto opened = send(open);
    FUZZ_CHECK(opened && opened->status == 200);
    HttpRequest put;
    put.method = "PUT";
    put.url = opened->header("Location").value_or("");
    put.headers = {{"Content-Range", std::string(contentRange)}};
    put.body = std::string(body);
    auto response = send(put);
    if (!response) return;
    FUZZ_CHECK(response->status < 500);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const bool upload = in.takeBool();
    const std::string_view value = in.takeLine();
    if (upload) sessionPut(value, in.rest());
    else mediaRead(value);
    return 0;
}
