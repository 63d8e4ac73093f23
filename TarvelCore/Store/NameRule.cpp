/*
 * Reduces a name to the key that same() compares.
 */
#include "Store/NameRule.h"

#include "Platform/TextFold.h"

namespace tarvel {

std::string NameRule::key(std::string_view name) const { return folds_ ? foldName(name) : precomposed(name); }

}  // namespace tarvel
