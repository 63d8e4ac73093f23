// Read by every source through the precompiled header: with GCC, the JSON value type's
// own members are compiled once, in JsonInstances.cpp, instead of again in every
// translation unit that uses them (much of the code generation of a source that parses
// or builds JSON). Member templates are still instantiated where they are used. clang
// keeps the members' bodies to optimise them where they are used even so: there the
// declaration would only add a copy.
#pragma once
#include <nlohmann/json.hpp>

#if defined(__GNUC__) && !defined(__clang__)
extern template class nlohmann::basic_json<>;
#endif
