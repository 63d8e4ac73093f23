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
    if (it != frame.end() && it->is_number_integer()) value = it->is_number_unsigned() ? it->get<uint64_t>() : static_cast<uint64_t>(it->get<int64_t>());
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%llx", static_cast<unsigned long long>(value));
    return buffer;
}

std::string frameLine(const json& frame) {
    auto name = frame.find("binaryName");
    auto uuid = frame.find("binaryUUID");
    std::string line = name != frame.end() && name->is_string() ? name->get<std::string>() : "?";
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
    return &value.front();
}

int64_t number(const json& report, const char* key) {
    auto it = report.find(key);
    if (it == report.end() || !it->is_number_integer()) return -1;
    return it->is_number_unsigned() ? static_cast<int64_t>(std::min<uint64_t>(it->get<uint64_t>(), INT64_MAX))
                                    : it->get<int64_t>();
}

// Replaces "<prefix><name>" (name running to the next slash) by "~".
std::string replaceHomes(std::string text, std::string_view prefix) {
    std::string out;
    size_t from = 0;
    for (;;) {
        size_t at = text.find(prefix, from);
        if (at == std::string::npos) break;
        size_t end = text.find('/', at + prefix.size());
        if (end == std::string::npos) end = text.size();
        if (end == at + prefix.size()) {  // no name: not a home folder
            out.append(text, from, end - from);
            from = end;
            continue;
        }
        out.append(text, from, at - from);
        out += "~";
        from = end;
    }
    out.append(text, from, std::string::npos);
    return out;
}

// Cuts to `count` characters without splitting a UTF-8 sequence.
std::string firstCharacters(const std::string& text, size_t count) {
    size_t i = 0;
    for (size_t n = 0; i < text.size() && n < count; ++n) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return text.substr(0, i);
}

}  // namespace

std::vector<std::string> crashFrames(std::string_view callStackTree) {
    std::vector<std::string> lines;
    json tree = JsonInput::parseOrDiscarded(callStackTree, kMaxTreeDepth);
    if (tree.is_discarded() || !tree.is_object()) return lines;
    auto stacks = tree.find("callStacks");
    if (stacks == tree.end() || !firstObject(*stacks)) return lines;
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
    while (frame) {
        lines.push_back(frameLine(*frame));
        if (lines.size() >= kMaxFrames) break;
        auto sub = frame->find("subFrames");
        frame = sub == frame->end() ? nullptr : firstObject(*sub);
    }
    return lines;
}

std::string scrub(std::string_view text, std::string_view home) {
    std::string out(text);
    // The home folder may lie elsewhere than /home; it goes first so its own name is
    // not left behind by the patterns below.
    if (home.size() > 1) {
        std::string h(home);
        while (h.size() > 1 && h.back() == '/') h.pop_back();
        std::string replaced;
        size_t from = 0;
        for (size_t at; (at = out.find(h, from)) != std::string::npos; from = at + h.size()) {
            size_t end = at + h.size();
            bool whole = end == out.size() || out[end] == '/';
            replaced.append(out, from, at - from);
            replaced += whole ? std::string("~") : h;
        }
        replaced.append(out, from, std::string::npos);
        out = std::move(replaced);
    }
    out = replaceHomes(std::move(out), "/Users/");
    out = replaceHomes(std::move(out), "/home/");
    return firstCharacters(out, kMaxReasonLength);
}

json properties(const json& report, std::string_view home) {
    auto text = [&](const char* key) {
        auto it = report.find(key);
        return it != report.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    std::vector<std::string> frames;
    if (auto tree = report.find("callStackTree"); tree != report.end()) frames = crashFrames(tree->dump());
    return json{{"crashed_version", text("crashed_version")},
                {"exception_type", number(report, "exception_type")},
                {"exception_code", number(report, "exception_code")},
                {"signal", number(report, "signal")},
                {"termination_reason", scrub(text("termination_reason"), home)},
                {"frames", frames}};
}

void sendPending(const fs::path& folder, std::string_view home, const std::function<void(json)>& send) {
    std::error_code ec;
    std::vector<fs::path> files;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".json") files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        json report = json(nullptr);
        std::error_code sizeError;
        auto size = fs::file_size(file, sizeError);
        if (!sizeError && size <= kMaxReportBytes && fs::is_regular_file(fs::symlink_status(file))) {
            std::ifstream in(file, std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            report = JsonInput::parseOrDiscarded(bytes.str(), kMaxTreeDepth);
        }
        fs::remove(file, ec);
        if (report.is_object()) send(properties(report, home));
    }
}

}  // namespace tarvel::app::CrashReports
