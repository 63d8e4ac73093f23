// The tray host offscreen over a real model: what only the program does reaches it
// through its TrayProgram port (a click before the palette exists opens the settings
// window; quitting shows the quitting pill), and no tray host means no menu.
#include "../Model/App/ModelFixture.h"
#include "OffscreenApplication.h"

#include "Tarveldrive/App/ModelDropActions.h"
#include "Tarveldrive/App/QtPrompts.h"
#include "Tarveldrive/App/TrayHost.h"

#include <QApplication>

#include <cstdlib>

namespace tarvel::app::testing {
namespace {

// Prompts that are never asked to open anything here.
struct QuietPromptsProgram final : QtPrompts::Program {
    bool quitting() override { return false; }
    void openSettings(const std::optional<std::string>&) override {}
};

struct RecordingTrayProgram final : TrayProgram {
    std::vector<std::string> calls;
    void openSettings() override { calls.push_back("openSettings"); }
    void showQuittingPill() override { calls.push_back("showQuittingPill"); }
};

class TrayHostTest : public ModelTest {
protected:
    void SetUp() override {
        application = offscreenApplication(true);
        build();
        actions = std::make_unique<AppActions>();
        prompts = std::make_unique<QtPrompts>(*actions, promptsProgram);
        drops = std::make_unique<ModelDropActions>(*model, *prompts);
        host = std::make_unique<TrayHost>(*model, queue, *drops, *actions, program);
    }
    void TearDown() override {
        host.reset();
        drops.reset();
        prompts.reset();
        actions.reset();
        application.reset();
    }

    std::unique_ptr<QApplication> application;
    RecordingTrayProgram program;
    QuietPromptsProgram promptsProgram;
    std::unique_ptr<AppActions> actions;
    std::unique_ptr<QtPrompts> prompts;
    std::unique_ptr<ModelDropActions> drops;
    std::unique_ptr<TrayHost> host;
};

TEST_F(TrayHostTest, TheProgramsSideIsReachedThroughItsPort) {
    EXPECT_EQ(TrayHost::hostKind(), TrayHostKind::none);
    EXPECT_EQ(host->tray().icon().contextMenu(), nullptr) << "no tray host: no menu";
    // A click before the palette is plugged in: the settings window.
    host->tray().togglePalette();
    host->showPopover();
    EXPECT_EQ(program.calls, (std::vector<std::string>{"openSettings", "openSettings"}));
    host->showQuitting();
    EXPECT_EQ(program.calls.back(), "showQuittingPill");
}

}  // namespace
}  // namespace tarvel::app::testing
