// What an operation's thread carries for the requests it starts: the retry flag (set
// when a request may have landed without an answer) and the retry watch binding.
// Both live in thread-locals, so work handed to another thread must carry them over:
// capture them where the work is handed off and bind them where it runs.
//
//     std::jthread worker(TaskLocals::current().bound([&] { ...requests... }));
//
// Value type; a captured TaskLocals may be bound on any number of threads at once.
#pragma once

#include "CloudAccess/HTTPRetry.h"
#include "CloudAccess/RetryWatch.h"

#include <memory>
#include <optional>

namespace tarvel {

class TaskLocals {
public:
    // The current thread's values.
    static TaskLocals current();

    // Binds the values on the current thread until the scope ends, then restores
    // what the thread had before.
    class Scope {
    public:
        explicit Scope(const TaskLocals& locals) : flag_(locals.flag_), watch_(locals.watch_) {}

    private:
        HTTPRetry::Flag::Scope flag_;
        RetryWatch::Scope watch_;
    };

    // `f` (called without arguments) wrapped so that, on whatever thread it is
    // called, it runs with these values.
    template <typename F>
    auto bound(F f) const {
        return [locals = *this, f = std::move(f)]() mutable {
            Scope scope(locals);
            return f();
        };
    }

private:
    std::shared_ptr<HTTPRetry::Flag> flag_;
    std::optional<RetryWatch::Binding> watch_;
};

}  // namespace tarvel
