// The file system's logger: subsystem "com.tarveldrive.app.fs", category "fs".
// Thread-safe.
#pragma once

#include "Platform/Log.h"

namespace tarvel {

const Logger& fsLog();

}  // namespace tarvel
