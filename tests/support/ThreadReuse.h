// Whether a job runs on a thread that ran one of these jobs before: a pool that makes
// a thread per job never answers true.
#pragma once

namespace tarvel::testing {

// Call once in each job; true when this thread called it before.
inline bool ranHereBefore() {
    thread_local bool before = false;
    const bool was = before;
    before = true;
    return was;
}

}  // namespace tarvel::testing
