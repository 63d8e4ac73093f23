/*
 * Reads crash report files, reduces each to a small set of event properties and sends them through
 * the analytics. sendPending drives the work: it lists the folder, parses one file at a time,
 * deletes it and passes the parsed object to properties. That function in turn uses crashFrames
 * for the stack and reasonKind for the termination text. The input is treated as untyped JSON, so
 * each field's type is checked before use and a bad field yields a placeholder, not an exception.
 */
#include "Tarveldrive/Model/Analytics/CrashReports.h"

#include "TarvelCore/Platform/JsonInput.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace tarvel::app::CrashReports {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string hex(const json& frame, const char* key) {
    auto it = frame.find(key);
    uint64_t value = 0;
    // A negative number is printed as its 64-bit two's complement, so -1 becomes sixteen f digits;
    // a missing or non-integer field prints as 0.
    if (it != frame.end() && it->is_number_integer()) value = it->is_number_unsigned() ? it->get<uint64_t>() : static_cast<uint64_t>(it->get<int64_t>());
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%llx", static_cast<unsigned long long>(value));
    return buffer;
}

std::string frameLine(const json& frame) {
    auto name = frame.find("binaryName");
    auto uuid = frame.find("binaryUUID");
    std::string line = name != frame.end() && name->is_string() ? name->get<std::string>() : "?";
    // An offset of 420 and an address of 4096 give "+0x1a4 @0x1000"; without a UUID the line ends
    // in a bare "#".
    line += "+0x" + hex(frame, "offsetIntoBinaryTextSegment");
    line += " @0x" + hex(frame, "address");
    line += " #";
    if (uuid != frame.end() && uuid->is_string()) line += uuid->get<std::string>().substr(0, 8);
    return line;
}

// The first element of `value` when it is a non-empty list whose elements are all
// objects; null otherwise.
const json* firstObject(const json& value) {
    if (!value.is_array() || value.empty()) return nullptr;
    if (!std::all_of(value.begin(), value.end(), [](const json& v) { return v.is_object(); })) return nullptr;
    // The pointer leads into `value`, which must outlive it.
    return &value.front();
}

int64_t number(const json& report, const char* key) {
    auto it = report.find(key);
    if (it == report.end() || !it->is_number_integer()) return -1;
    // The parser stores non-negative integers as unsigned, so this is the usual branch; the clamp
    // keeps huge values from turning negative.
    return it->is_number_unsigned() ? static_cast<int64_t>(std::min<uint64_t>(it->get<uint64_t>(), INT64_MAX))
                                    : it->get<int64_t>();
}

}  // namespace

std::vector<std::string> crashFrames(std::string_view callStackTree) {
    std::vector<std::string> lines;
    json tree = JsonInput::parseOrDiscarded(callStackTree, kMaxTreeDepth);
    if (tree.is_discarded() || !tree.is_object()) return lines;
    auto stacks = tree.find("callStacks");
    if (stacks == tree.end() || !firstObject(*stacks)) return lines;
    // The first stack serves when none is marked as attributed.
    const json* stack = &stacks->front();
    for (const auto& candidate : *stacks) {
        auto attributed = candidate.find("threadAttributed");
        if (attributed != candidate.end() && attributed->is_boolean() && attributed->get<bool>()) {
            stack = &candidate;
            break;
        }
    }
    auto roots = stack->find("callStackRootFrames");
    const json* frame = roots == stack->end() ? nullptr : firstObject(*roots);
    // Follows the first sub-frame at each level. A missing or malformed list ends the walk but
    // keeps the lines gathered so far.
    while (frame) {
        lines.push_back(frameLine(*frame));
        if (lines.size() >= kMaxFrames) break;
        auto sub = frame->find("subFrames");
        frame = sub == frame->end() ? nullptr : firstObject(*sub);
    }
    return lines;
}

std::string reasonKind(std::string_view reason) {
    // What follows the kind (an exception's message) may name files, folders whose
    // names carry e-mail addresses, or addresses with query values: none of it is
    // sent. Only the kinds the crash handler writes pass; any other text is "other".
    const std::string_view kind = reason.substr(0, reason.find(':'));
    if (kind.empty()) return "";
    if (kind == "uncaught exception" || kind == "terminate called" || kind == "signal") return std::string(kind);
    // "SIGSEGV: text" has been cut to "SIGSEGV" and passes; "SIG" alone is too short and
    // "SIGRTMIN+1" holds other characters, so both become "other".
    const bool signalName = kind.size() > 3 && kind.size() <= 10 && kind.substr(0, 3) == "SIG" &&
                            std::all_of(kind.begin() + 3, kind.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    return signalName ? std::string(kind) : "other";
}

json properties(const json& report) {
    auto text = [&](const char* key) {
        auto it = report.find(key);
        return it != report.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    std::vector<std::string> frames;
    // crashFrames takes bytes, so the subtree is serialized again and goes through its own parsing
    // and checks.
    if (auto tree = report.find("callStackTree"); tree != report.end()) frames = crashFrames(tree->dump());
    return json{{"crashed_version", text("crashed_version")},
                {"exception_type", number(report, "exception_type")},
                {"exception_code", number(report, "exception_code")},
                {"signal", number(report, "signal")},
                {"termination_reason", reasonKind(text("termination_reason"))},
                {"frames", frames}};
}

void sendPending(const fs::path& folder, Analytics& analytics) {
    std::error_code ec;
    // Paths are gathered before any file is deleted, so the deletions cannot disturb the directory
    // iteration.
    std::vector<fs::path> files;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".json") files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        json report = json(nullptr);
        std::error_code sizeError;
        auto size = fs::file_size(file, sizeError);
        // file_size follows a symbolic link but symlink_status does not, so a link is never read,
        // only removed. The report then stays null and sends no event.
        if (!sizeError && size <= kMaxReportBytes && fs::is_regular_file(fs::symlink_status(file))) {
            std::ifstream in(file, std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            report = JsonInput::parseOrDiscarded(bytes.str(), kMaxTreeDepth);
        }
        // Deleting before sending means a report that causes trouble further on is not met again
        // at the next start; the price is that an unsent event is lost.
        fs::remove(file, ec);
        if (report.is_object()) analytics.track("app_crash", properties(report));
    }
}

}  // namespace tarvel::app::CrashReports
