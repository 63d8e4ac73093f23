#include "Platform/Database/Database.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

namespace tarvel {
namespace {

class StatementTest : public ::testing::Test {
protected:
    StatementTest() : db_((dir_.path() / "s.sqlite").string(), db::Connection::Mode::readWrite) {
        db_.exec("CREATE TABLE t (a TEXT, b INTEGER)");
        db_.exec("INSERT INTO t VALUES ('x', 7)");
    }

    // Runs the cached `SELECT *` and returns the index of each asked column in its row.
    std::vector<int> indices(const std::vector<std::string>& names) {
        db::Statement& s = db_.cached("SELECT * FROM t");
        EXPECT_TRUE(s.step());
        std::vector<int> out;
        for (const auto& n : names) out.push_back(s.columnIndex(n));
        s.reset();
        return out;
    }

    testing::TempDir dir_;
    db::Connection db_;
};

TEST_F(StatementTest, ColumnIndexFindsEachColumnAndNothingElse) {
    EXPECT_EQ(indices({"a", "b", "c", "", "A"}), (std::vector<int>{0, 1, -1, -1, -1}));
}

// A cached statement is re-prepared after a schema change: the names of the next run
// are the new ones, even when their number stays the same.
TEST_F(StatementTest, ColumnIndexFollowsASchemaChangeBetweenRuns) {
    EXPECT_EQ(indices({"a", "b", "c"}), (std::vector<int>{0, 1, -1}));
    db_.exec("ALTER TABLE t ADD COLUMN c REAL");
    EXPECT_EQ(indices({"a", "b", "c"}), (std::vector<int>{0, 1, 2}));
    db_.exec("DROP TABLE t");
    db_.exec("CREATE TABLE t (c REAL, b INTEGER, a TEXT)");
    db_.exec("INSERT INTO t VALUES (1.5, 7, 'x')");
    EXPECT_EQ(indices({"a", "b", "c"}), (std::vector<int>{2, 1, 0}));
}

// Names asked in any order, and a name two columns share, answer as a scan from the
// first column would: the first column of that name.
TEST_F(StatementTest, ColumnIndexInAnyOrderAndForARepeatedName) {
    EXPECT_EQ(indices({"b", "a", "b", "a", "a", "b", "c"}), (std::vector<int>{1, 0, 1, 0, 0, 1, -1}));
    db::Statement& s = db_.cached("SELECT x.a, y.a, x.b FROM t AS x, t AS y");
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.columnIndex("a"), 0);
    EXPECT_EQ(s.columnIndex("a"), 0);
    EXPECT_EQ(s.columnIndex("b"), 2);
    EXPECT_EQ(s.columnIndex("a"), 0);
    s.reset();
}

// A run stepped to its end and stepped again starts a new run, as after a reset.
TEST_F(StatementTest, ColumnIndexAfterARunEndedWithoutReset) {
    db::Statement& s = db_.cached("SELECT * FROM t");
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.columnIndex("a"), 0);
    EXPECT_FALSE(s.step());
    db_.exec("DROP TABLE t");
    db_.exec("CREATE TABLE t (b INTEGER, a TEXT)");
    db_.exec("INSERT INTO t VALUES (7, 'x')");
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.columnIndex("a"), 1);
    s.reset();
}

}  // namespace
}  // namespace tarvel
