#include "CloudAccess/CommitWait.h"

#include <utility>

namespace tarvel {

namespace {
thread_local CommitWait::Handler tHandler;
}  // namespace

CommitWait::Scope::Scope(Handler handler) : previous_(std::exchange(tHandler, std::move(handler))) {}

CommitWait::Scope::~Scope() { tHandler = std::move(previous_); }

void CommitWait::waiting() {
    if (tHandler) tHandler();
}

}  // namespace tarvel
