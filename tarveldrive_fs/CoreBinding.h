// How the mount program builds the core of one cloud: the service stack of the
// cloud over its store, and the drive volume on that stack. The one place where the
// program meets the per-cloud services.
#pragma once

#include "FileSystem/CloudCore.h"
#include "Store/Paths.h"

namespace tarvel {

CoreFactory makeCoreFactory(const Paths& paths);

}  // namespace tarvel
