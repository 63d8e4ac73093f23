#include "Tarveldrive/Model/Connect/RecoveryKey.h"

#include "Platform/UnicodeText.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tarvel::app::RecoveryKey {

std::vector<std::string> words(const std::string& phrase) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= phrase.size()) {
        size_t end = phrase.find(' ', at);
        if (end == std::string::npos) end = phrase.size();
        if (end > at) out.push_back(phrase.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

std::string normalisedRecoveryWords(const std::string& typed) {
    const std::string lower = lowercased(typed);
    std::string out;
    std::string word;
    auto flush = [&] {
        if (word.empty()) return;
        if (!out.empty()) out += ' ';
        out += word;
        word.clear();
    };
    int32_t i = 0;
    const auto length = static_cast<int32_t>(lower.size());
    while (i < length) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(lower.data(), i, length, c);
        if (c >= 0 && u_isUWhiteSpace(c)) flush();
        else word.append(lower, static_cast<size_t>(start), static_cast<size_t>(i - start));
    }
    flush();
    return out;
}

std::string dateLine(const std::string& longDate) {
    return "created " + longDate + ". anyone with these words can unlock your files. keep it offline.";
}

bool insideDrive(const std::filesystem::path& file, const std::filesystem::path& mountPoint) {
    if (mountPoint.empty()) return false;
    auto normal = [](const std::filesystem::path& p) {
        std::error_code ec;
        auto real = std::filesystem::weakly_canonical(p, ec);
        return (ec ? p : real).lexically_normal();
    };
    const auto f = normal(file), m = normal(mountPoint);
    auto mi = m.begin(), fi = f.begin();
    for (; mi != m.end(); ++mi, ++fi) {
        if (mi->empty()) continue;  // a trailing separator
        if (fi == f.end() || *fi != *mi) return false;
    }
    return true;
}

std::string insideDriveWarning() {
    return "that folder is in tarvel drive. keep the recovery key somewhere else: if the drive is ever lost, the key "
           "goes with it";
}

std::string saveFailed(const std::string& reason) {
    return "couldn't save the pdf: " + reason + ". pick another folder";
}

}  // namespace tarvel::app::RecoveryKey
