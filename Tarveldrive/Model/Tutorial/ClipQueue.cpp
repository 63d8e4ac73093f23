#include "Tarveldrive/Model/Tutorial/ClipQueue.h"

namespace tarvel::app {

void ClipQueue::update(const std::string& loop, const std::optional<std::string>& once, int beat, bool still) {
    if (beat != beat_ || loop != loop_) {
        loop_ = loop;
        beat_ = beat;
        if (items_.size() > 1) items_.erase(items_.begin() + 1, items_.end());
        if (once) enqueue(*once);
        topUp();
    }
    playing_ = !still;
}

void ClipQueue::clipEnded() {
    if (!items_.empty()) items_.pop_front();
    topUp();
}

void ClipQueue::detach() {
    playing_ = false;
    items_.clear();
}

std::optional<std::string> ClipQueue::current() const {
    if (items_.empty()) return std::nullopt;
    return items_.front();
}

void ClipQueue::enqueue(const std::string& name) {
    if (exists_ && !exists_(name)) return;
    items_.push_back(name);
}

void ClipQueue::topUp() {
    for (size_t missing = items_.size() < depth ? depth - items_.size() : 0; missing > 0; --missing) enqueue(loop_);
}

}  // namespace tarvel::app
