// The actions' questions as message boxes: which answer a key gives, and that a question
// asked over a window (the palette) stands on that window.
#include "OffscreenApplication.h"
#include "Tarveldrive/App/QtPrompts.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

#include <stdlib.h>

namespace tarvel::app {
namespace {

class QtPromptsTest : public ::testing::Test {
protected:
    void SetUp() override {
        qt = testing::offscreenApplication(false);
    }
    void TearDown() override { qt.reset(); }

    // Asks `question` over `parent`, answering with `key` once the box is up; the box's
    // parent is kept in `seenParent`.
    size_t askAndPress(const Confirmation& question, QWidget* parent, Qt::Key key) {
        QTimer::singleShot(0, [&] {
            QWidget* box = QApplication::activeModalWidget();
            ASSERT_TRUE(box);
            seenParent = box->parentWidget();
            QTest::keyClick(box, key);
        });
        return QtPrompts::ask(question, parent);
    }

    std::unique_ptr<QApplication> qt;
    QWidget* seenParent = nullptr;
};

TEST_F(QtPromptsTest, KeysAnswerTheReturnButtonOrTheWayOut) {
    const Confirmation question{"cancel this upload?", "", {"cancel upload", "keep uploading"}, 0};
    struct Case {
        Qt::Key key;
        size_t answer;
    } cases[] = {{Qt::Key_Return, 0}, {Qt::Key_Escape, 1}};
    for (const Case& c : cases) EXPECT_EQ(askAndPress(question, nullptr, c.key), c.answer) << c.key;
}

TEST_F(QtPromptsTest, AQuestionAskedOverAWindowStandsOnIt) {
    QWidget window;
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.show();
    const Confirmation question{"quit while uploading?", "", {"quit anyway", "keep uploading"}, 1};
    EXPECT_EQ(askAndPress(question, &window, Qt::Key_Return), 1u);
    EXPECT_EQ(seenParent, &window);
}

}  // namespace
}  // namespace tarvel::app
