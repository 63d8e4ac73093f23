// The add-files chooser answers with files and folders together, only with what was
// picked, under its own prompt.
#include "Tarveldrive/Views/Controls/AddFilesChooser.h"

#include "support/TempHome.h"

#include <QApplication>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QListView>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace tarvel::app::views;
namespace fs = std::filesystem;

namespace {

// Every test gets a fresh folder holding one file and one subfolder, with the chooser already open
// on it and its rows loaded. An assertion that fails in SetUp keeps the test body from running
// with a null or half-filled list.
class AddFilesChooserTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(dir.path() / "a.txt") << "a";
        fs::create_directory(dir.path() / "photos");
        chooser.setAttribute(Qt::WA_DontShowOnScreen);
        chooser.setDirectory(QString::fromStdString(dir.path().string()));
        chooser.show();
        list = chooser.findChild<QListView*>(QStringLiteral("listView"));
        ASSERT_TRUE(list);
        // Qt's file system model reads a folder in the background, so the rows turn up some time
        // after show(). This runs the event loop until both entries are there, for ten seconds at
        // most; picking earlier could find no row to select.
        ASSERT_TRUE(QTest::qWaitFor([&] { return list->model()->rowCount(list->rootIndex()) == 2; }, 10000));
    }
    // Picks the named rows as a click and Ctrl+clicks would.
    void pick(std::initializer_list<const char*> names) {
        // Select adds to what is already selected, so without this a second pick would keep the
        // first one's rows, and pick({}) would not leave the list empty.
        list->selectionModel()->clearSelection();
        auto* model = list->model();
        for (const char* name : names) {
            for (int row = 0; row < model->rowCount(list->rootIndex()); ++row) {
                const QModelIndex index = model->index(row, 0, list->rootIndex());
                if (index.data().toString() == name)
                    list->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
            }
        }
        QApplication::processEvents();
    }

    // Members are destroyed in reverse order, so the folder object outlives the dialog that shows
    // it.
    tarvel::testing::TempDir dir;
    AddFilesChooser chooser;
    QListView* list = nullptr;
};

TEST_F(AddFilesChooserTest, TakesFilesAndFoldersTogetherUnderItsPrompt) {
    EXPECT_EQ(chooser.labelText(QFileDialog::Accept), QString("add to tarvel drive"));
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
    pick({"a.txt", "photos"});
    chooser.accept();
    ASSERT_EQ(chooser.result(), QDialog::Accepted);
    auto chosen = chooser.chosen();
    // The order of the answer is not part of the test; sorting puts "a.txt" before "photos" to
    // match the expected list.
    std::sort(chosen.begin(), chosen.end());
    EXPECT_EQ(chosen, (std::vector<fs::path>{dir.path() / "a.txt", dir.path() / "photos"}));
}

TEST_F(AddFilesChooserTest, AFileAloneIsAnAnswerToo) {
    pick({"a.txt"});
    chooser.accept();
    ASSERT_EQ(chooser.result(), QDialog::Accepted);
    EXPECT_EQ(chooser.chosen(), (std::vector<fs::path>{dir.path() / "a.txt"}));
}

TEST_F(AddFilesChooserTest, NothingPickedOrCancelledAddsNothing) {
    pick({});
    chooser.accept();
    EXPECT_TRUE(chooser.isVisible()) << "the folder shown is not taken for an answer";
    EXPECT_TRUE(chooser.chosen().empty());
    pick({"photos"});
    // The row is still selected when the dialog is cancelled, so chosen() has to go by the outcome
    // and not by the selection alone.
    chooser.reject();
    EXPECT_TRUE(chooser.chosen().empty());
}

}  // namespace
