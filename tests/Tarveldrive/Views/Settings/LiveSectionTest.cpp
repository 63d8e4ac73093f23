// A rebuilt section shows its new content at once: nothing waits for the event loop,
// so no lookup or paint in between finds the section empty. What the builder hid
// stays hidden, and the old content is gone from sight.
#include "Tarveldrive/Views/Settings/LiveSection.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace tarvel::app::views {
namespace {

TEST(LiveSection, ARebuildShowsItsNewContentWithoutTheEventLoop) {
    int builds = 0;
    QPushButton* shown = nullptr;
    QPushButton* nested = nullptr;
    QPushButton* hidden = nullptr;
    QWidget window;
    auto* outer = new QVBoxLayout(&window);
    auto* section = new LiveSection([&](QVBoxLayout* out, LiveSection&) {
        ++builds;
        shown = new QPushButton(QString("build %1").arg(builds));
        out->addWidget(shown);
        auto* line = new QHBoxLayout;
        nested = new QPushButton("in a row");
        line->addWidget(nested);
        out->addLayout(line);
        hidden = new QPushButton("hidden");
        hidden->hide();
        out->addWidget(hidden);
    });
    outer->addWidget(section);
    window.show();
    QPushButton* before = shown;
    EXPECT_TRUE(before->isVisible());

    section->rebuild();
    EXPECT_EQ(builds, 2);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_TRUE(nested->isVisible()) << "a widget inside a nested layout";
    EXPECT_FALSE(hidden->isVisible()) << "what the builder hid";
    EXPECT_FALSE(before->isVisible()) << "the old content";
}

}  // namespace
}  // namespace tarvel::app::views
