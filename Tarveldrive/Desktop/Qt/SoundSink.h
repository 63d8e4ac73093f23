// Where the program's sounds go: the session's sound service through libcanberra
// (CanberraSink). A sound is a WAV file played under an id; a running one can be
// cancelled by it. Main thread only (the callback comes back to it).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

namespace tarvel::app {

class SoundSink {
public:
    virtual ~SoundSink() = default;
    // Starts `file` under `id` ("music" for a long one, else a short event);
    // `finished` runs on the main thread once it has played to its end (not when it
    // was cancelled or failed). False when it could not start.
    virtual bool play(const std::filesystem::path& file, uint32_t id, bool music, std::function<void()> finished) = 0;
    virtual void cancel(uint32_t id) = 0;
};

class CanberraSink final : public SoundSink {
public:
    // None when libcanberra has no context to give (no driver at all).
    static std::unique_ptr<CanberraSink> open();
    ~CanberraSink() override;
    CanberraSink(const CanberraSink&) = delete;
    CanberraSink& operator=(const CanberraSink&) = delete;

    bool play(const std::filesystem::path& file, uint32_t id, bool music, std::function<void()> finished) override;
    void cancel(uint32_t id) override;

private:
    struct Context;
    explicit CanberraSink(std::unique_ptr<Context> context);
    std::unique_ptr<Context> context_;
};

}  // namespace tarvel::app
