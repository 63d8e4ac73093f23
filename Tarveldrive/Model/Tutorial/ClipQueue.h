// The cat's clip queue: a pose is a loop clip that repeats and an optional clip played
// once before it. The queue keeps up to three clips lined up so the cat never stops:
// a new pose (a new beat or another loop clip) cuts the queue to the clip playing
// now, which plays to its end, then lines up the once clip and loop clips; the same
// pose again restarts nothing. `still` pauses without touching the queue. Clips
// without a resource are skipped silently.
// The clips here are the painted poses of the cat, each with a fixed duration; the
// view advances the queue when one ends. Confined to the main queue.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>

namespace tarvel::app {

class ClipQueue {
public:
    static constexpr size_t depth = 3;

    // Whether a clip of that name exists; unset: every clip exists.
    explicit ClipQueue(std::function<bool(const std::string&)> exists = {}) : exists_(std::move(exists)) {}

    void update(const std::string& loop, const std::optional<std::string>& once, int beat, bool still);
    // The clip at the front ended: the next one plays, and the loop tops the queue up.
    void clipEnded();
    // The view left its window: paused and empty, until a new pose.
    void detach();

    const std::deque<std::string>& items() const { return items_; }
    bool playing() const { return playing_; }
    // The clip on screen; none when the queue is empty.
    std::optional<std::string> current() const;

private:
    void enqueue(const std::string& name);
    void topUp();

    std::function<bool(const std::string&)> exists_;
    std::deque<std::string> items_;
    std::string loop_;
    int beat_ = -1;
    bool playing_ = false;
};

}  // namespace tarvel::app
