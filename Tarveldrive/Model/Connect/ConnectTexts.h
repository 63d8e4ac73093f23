// The user texts of errors met while connecting: an error's own words when it has
// them (the SFTP layer's and the account errors), a generic line otherwise. Pure;
// safe from any thread.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace tarvel::app {

// A failure whose text is ready for the user as it is.
class ConnectMessage : public std::runtime_error {
public:
    explicit ConnectMessage(const std::string& text) : std::runtime_error(text) {}
};

std::string connectReadable(std::exception_ptr error);

}  // namespace tarvel::app
