// Port: starting the program when the user logs in. Main thread.
#pragma once

namespace tarvel::app {

class LoginItem {
public:
    virtual ~LoginItem() = default;
    virtual bool enabled() const = 0;
    // Throws std::system_error when the entry cannot be written or removed.
    virtual void setEnabled(bool enabled) = 0;
};

}  // namespace tarvel::app
