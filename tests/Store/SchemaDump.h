// A text dump of a database's format (tables with their columns, keys and foreign
// keys, indexes; triggers) for comparison with a golden file.
#pragma once

#include "Platform/Database/Database.h"

#include <string>

namespace tarvel::testing {

std::string dumpSchema(db::Connection& c);

}  // namespace tarvel::testing
