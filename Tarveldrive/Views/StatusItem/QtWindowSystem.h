// The screens as the toolkit reports them (the primary first), each with the part the
// desktop's panels leave free. Main thread only.
#pragma once

#include "Tarveldrive/Model/Ports/WindowSystem.h"

namespace tarvel::app::views {

class QtWindowSystem final : public WindowSystem {
public:
    std::vector<Screen> screens() const override;
};

}  // namespace tarvel::app::views
