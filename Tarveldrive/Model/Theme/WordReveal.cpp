#include "Tarveldrive/Model/Theme/WordReveal.h"

#include <algorithm>
#include <cmath>

namespace tarvel::app {

namespace {

bool endsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

std::vector<RevealWord> revealWords(std::string_view text) {
    std::vector<RevealWord> words;
    bool flag = false;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view word = text.substr(at, end - at);
        at = end + 1;
        if (word.empty()) continue;
        const bool starts = word.front() == '*';
        bool emphasised;
        if (endsWith(word, "*") || endsWith(word, "*.")) {
            emphasised = starts || flag;
            flag = false;
        } else {
            emphasised = starts || flag;
            flag = endsWith(word, "*,") ? false : emphasised;
        }
        std::string shown(word);
        shown.erase(std::remove(shown.begin(), shown.end(), '*'), shown.end());
        words.push_back({std::move(shown), emphasised});
    }
    return words;
}

}  // namespace tarvel::app

#include "Tarveldrive/Model/Theme/Motion.h"

namespace tarvel::app {

namespace {
constexpr double kStagger = 0.07;
constexpr EaseOut kReducedFade{0.2};
Spring wordSpring(size_t index) { return Spring{0.7, 0.85, kStagger * double(index)}; }
}  // namespace

RevealPose revealPose(size_t index, double seconds, bool reduceMotion) {
    if (reduceMotion) return {kReducedFade.progress(seconds), 0, 0};
    const double p = wordSpring(index).progress(seconds);
    const double rest = 1 - p;
    return {std::clamp(p, 0.0, 1.0), std::max(0.0, 10 * rest), 24 * rest};
}

double revealDuration(size_t count, bool reduceMotion) {
    if (reduceMotion) return kReducedFade.duration;
    return count == 0 ? 0 : wordSpring(count - 1).settleTime();
}

}  // namespace tarvel::app
