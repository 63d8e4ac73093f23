#include "Tarveldrive/Model/Settings/DriveErrorText.h"

#include "Tarveldrive/Model/Texts/PlatformTexts.h"

#include <cctype>

namespace tarvel::app {

namespace {

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The rest of `text` after "<toolPath> failed (<digits>):" and the whitespace after
// it; `text` itself when it does not start so.
std::string_view withoutToolPrefix(std::string_view text, std::string_view toolPath) {
    if (toolPath.empty()) return text;
    std::string head = std::string(toolPath) + " failed (";
    if (!text.starts_with(head)) return text;
    size_t at = head.size();
    const size_t digits = at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
    if (at == digits || text.substr(at, 2) != "):") return text;
    at += 2;
    while (at < text.size() && isSpace(text[at])) ++at;
    return text.substr(at);
}

}  // namespace

std::string shortenedFailure(std::string_view message, std::string_view toolPath) {
    const std::string_view rest = withoutToolPrefix(message, toolPath);
    std::string_view line = rest;
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find('\n', start);
        if (end == std::string_view::npos) end = rest.size();
        if (end > start) {
            line = rest.substr(start, end - start);
            break;
        }
        start = end + 1;
    }
    if (line.starts_with("mount: ")) line.remove_prefix(7);
    return std::string(line);
}

DriveFailureText driveErrorText(std::string_view message, std::string_view toolPath,
                                const std::optional<FuseReadiness>& readiness) {
    if (readiness) {
        if (const FuseCheckResult* failed = readiness->firstFailure()) {
            std::string problem = failed->problem.empty() ? std::string("fuse isn't ready") : failed->problem;
            while (!problem.empty() && (problem.back() == '.' || isSpace(problem.back()))) problem.pop_back();
            return {std::string(texts::thisComputer) + " needs a change first: " + lowered(problem) +
                        " (we'll show you how).",
                    true};
        }
    }
    return {"couldn't turn it on: " + lowered(shortenedFailure(message, toolPath)), false};
}

}  // namespace tarvel::app
