// Port: the desktop's accessibility preferences the views follow. Main thread.
#pragma once

namespace tarvel::app {

class A11yPrefs {
public:
    virtual ~A11yPrefs() = default;
    // The user asked for less motion: views drop movement, blur and scaling.
    virtual bool reduceMotion() const = 0;
};

}  // namespace tarvel::app
