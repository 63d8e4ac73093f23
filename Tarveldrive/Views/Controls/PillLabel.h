// A short caption in a `wash` capsule ("or into a folder"): 10 points either side, 4
// above and below. Main thread only.
#pragma once

#include "Tarveldrive/Views/Controls/CapsuleText.h"

namespace tarvel::app::views {

class PillLabel : public CapsuleText {
public:
    explicit PillLabel(QString text, QWidget* parent = nullptr) : CapsuleText(std::move(text), {10, 4, 0, 0}, parent) {}
};

}  // namespace tarvel::app::views
