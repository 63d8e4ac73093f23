// A keyboard shortcut in a `wash` capsule ("Ctrl+K", "esc"): 7 points either side,
// at least 22 × 19. Main thread only.
#pragma once

#include "Tarveldrive/Views/Controls/CapsuleText.h"

namespace tarvel::app::views {

class KeyChip : public CapsuleText {
public:
    explicit KeyChip(QString keys, QWidget* parent = nullptr) : CapsuleText(std::move(keys), {7, 0, 22, 19}, parent) {}
    void setKeys(QString keys) { setText(std::move(keys)); }
};

}  // namespace tarvel::app::views
