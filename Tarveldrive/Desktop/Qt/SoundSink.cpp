#include "Tarveldrive/Desktop/Qt/SoundSink.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <canberra.h>

#include <atomic>

namespace tarvel::app {

struct CanberraSink::Context {
    ca_context* ca = nullptr;
    // Cleared when the sink goes: a callback that comes later finds nothing to call.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
};

namespace {

// One playing sound's callback, owned by libcanberra until it reports the end.
struct Pending {
    std::weak_ptr<std::atomic<bool>> alive;
    std::function<void()> finished;
};

// Called on libcanberra's own thread.
void ended(ca_context*, uint32_t, int error, void* userdata) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(userdata));
    if (error != CA_SUCCESS || !pending->finished || !QCoreApplication::instance()) return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [alive = pending->alive, finished = std::move(pending->finished)] {
            if (const auto a = alive.lock(); a && *a) finished();
        },
        Qt::QueuedConnection);
}

}  // namespace

std::unique_ptr<CanberraSink> CanberraSink::open() {
    auto context = std::make_unique<Context>();
    if (ca_context_create(&context->ca) != CA_SUCCESS) return nullptr;
    ca_context_change_props(context->ca, CA_PROP_APPLICATION_NAME, "tarvel drive", CA_PROP_APPLICATION_ID,
                            "com.tarveldrive", nullptr);
    return std::unique_ptr<CanberraSink>(new CanberraSink(std::move(context)));
}

CanberraSink::CanberraSink(std::unique_ptr<Context> context) : context_(std::move(context)) {}

CanberraSink::~CanberraSink() {
    *context_->alive = false;
    ca_context_destroy(context_->ca);
}

bool CanberraSink::play(const std::filesystem::path& file, uint32_t id, bool music, std::function<void()> finished) {
    ca_proplist* props = nullptr;
    if (ca_proplist_create(&props) != CA_SUCCESS) return false;
    ca_proplist_sets(props, CA_PROP_MEDIA_FILENAME, file.c_str());
    ca_proplist_sets(props, CA_PROP_MEDIA_ROLE, music ? "music" : "event");
    // Our own files, written once: nothing for the sound server to keep.
    ca_proplist_sets(props, CA_PROP_CANBERRA_CACHE_CONTROL, music ? "never" : "volatile");
    auto pending = std::make_unique<Pending>(Pending{context_->alive, std::move(finished)});
    const int result = ca_context_play_full(context_->ca, id, props, ended, pending.get());
    ca_proplist_destroy(props);
    if (result != CA_SUCCESS) return false;
    pending.release();  // libcanberra hands it back to `ended`
    return true;
}

void CanberraSink::cancel(uint32_t id) {
    ca_context_cancel(context_->ca, id);
}

}  // namespace tarvel::app
