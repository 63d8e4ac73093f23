// The reason of a failure as the actions show it in their alerts. Pure; any thread.
#pragma once

#include <exception>
#include <string>
#include <system_error>

namespace tarvel::app {

// The error's own text, or a general one for an exception that carries none.
std::string errorText(const std::exception_ptr& error);
std::string errorText(const std::error_code& error);

}  // namespace tarvel::app
