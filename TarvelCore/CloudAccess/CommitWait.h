// A backend whose final chunk ends in a commit shared with other uploads (many small
// files committed with one request) spends most of that call waiting for the others
// to join. The caller binds a handler on its thread before the call; the backend
// calls `waiting()` once the upload's bytes are sent and only the shared commit is
// left, so the caller can give the upload's lane to the next one while it waits.
//
// Thread-local: a handler is seen only by calls made on the thread that bound it.
// With no handler bound `waiting()` does nothing. Scopes nest.
#pragma once

#include <functional>

namespace tarvel {

class CommitWait {
public:
    using Handler = std::function<void()>;

    // Binds `handler` for the current thread until the scope ends, restoring the
    // previous binding then.
    class Scope {
    public:
        explicit Scope(Handler handler);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        Handler previous_;
    };

    // Tells the bound handler, if any, that the call now only waits on the shared
    // commit. The handler runs on this thread; the backend holds none of its locks.
    static void waiting();
};

}  // namespace tarvel
