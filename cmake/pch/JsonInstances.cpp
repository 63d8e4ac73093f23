// The one instantiation of the JSON value type's members that JsonInstances.h announces.
#include <nlohmann/json.hpp>

#if defined(__GNUC__) && !defined(__clang__)
template class nlohmann::basic_json<>;
#endif
