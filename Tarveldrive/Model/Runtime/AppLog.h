// The application's log: subsystem "com.tarveldrive.app", category "app". Same rules as
// the core's Logger (arguments private unless wrapped in pub). Thread-safe.
#pragma once

#include "Platform/Log.h"

namespace tarvel::app {

inline const Logger& appLog() {
    static const Logger logger("com.tarveldrive.app", "app");
    return logger;
}

}  // namespace tarvel::app
