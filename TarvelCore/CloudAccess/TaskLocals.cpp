/*
 * Captures the calling thread's bindings, so it must run before the hand-off.
 */
#include "CloudAccess/TaskLocals.h"

namespace tarvel {

TaskLocals TaskLocals::current() {
    TaskLocals locals;
    locals.flag_ = HTTPRetry::Flag::current();
    locals.watch_ = RetryWatch::current();
    return locals;
}

}  // namespace tarvel
