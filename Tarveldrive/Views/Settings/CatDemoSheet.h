// The cat demo's card as a window-modal sheet, 540 points wide: the cat beside a
// speech bubble (a card with a tail pointing at the cat, casting a shadow), "skip" (Escape) and "show me around" (Return, the default button),
// over the settings window's backdrop with ten petals drifting across it.
// Main thread only.
#pragma once

#include "Tarveldrive/Model/Settings/CatDemo.h"

#include <QDialog>

namespace tarvel::app::views {

class CatDemoSheet : public QDialog {
public:
    // Either button closes the sheet. REQUIRES: both ports outlive the sheet.
    CatDemoSheet(SettingsServices& services, SettingsProgram& program, QWidget* window);

    // Escape: the same as "skip".
    void reject() override { demo_.skip(); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    CatDemo demo_;
    QWidget* backdrop_ = nullptr;
    QWidget* petals_ = nullptr;
    QWidget* bubbleLayer_ = nullptr;
    bool arrived_ = false;
};

}  // namespace tarvel::app::views
