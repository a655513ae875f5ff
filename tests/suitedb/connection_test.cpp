#include "suitedb/connection.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <limits>
#include <thread>

#include "engine_fixture.h"

namespace rqc::suitedb {
namespace {

using testing::EngineTest;

class ConnectionTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        if (IsSkipped())
            return;
        db().exec(
            "CREATE TABLE T (K INTEGER NOT NULL PRIMARY KEY, S VARCHAR(200), N BIGINT, "
            "R DOUBLE PRECISION)");
    }
};

TEST_P(ConnectionTest, HostileTextIsBoundAsDataAndComesBackUnchanged) {
    const std::string texts[] = {
        "plain",
        "it's",
        "'; DROP TABLE T; --",
        "? and ?",
        "$1 $2",
        "back\\slash \\N",
        "tab\tnew\nline\rreturn",
        "São José, Maringá, Ação",
        "\"quoted\"",
        "",
    };
    std::int64_t k = 0;
    for (const auto& t : texts) {
        EXPECT_EQ(db().execute("INSERT INTO T (K, S) VALUES (?, ?)", {++k, t}), 1);
    }
    k = 0;
    for (const auto& t : texts) {
        EXPECT_EQ(text("SELECT S FROM T WHERE K = ?", {++k}), t);
        EXPECT_EQ(count("SELECT COUNT(*) FROM T WHERE S = ?", {t}), 1) << t;
    }
}

TEST_P(ConnectionTest, NullsBindAndReadAsNull) {
    db().execute("INSERT INTO T (K, S, N, R) VALUES (?, ?, ?, ?)",
                 {std::int64_t{1}, nullptr, nullptr, nullptr});
    auto c = db().query("SELECT S, N, R FROM T WHERE K = ?", {std::int64_t{1}});
    ASSERT_TRUE(c->next());
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(c->isNull(i));
        EXPECT_EQ(c->text(i), "");
    }
    EXPECT_FALSE(c->next());
    EXPECT_EQ(count("SELECT COUNT(*) FROM T WHERE S IS NULL AND N IS NULL"), 1);
}

TEST_P(ConnectionTest, NumbersRoundTrip) {
    const std::int64_t ints[] = {0, -1, 42, std::numeric_limits<std::int64_t>::max(),
                                 std::numeric_limits<std::int64_t>::min()};
    const double reals[] = {0.0, 12.5, -3.25, 1e15, 0.001};
    std::int64_t k = 0;
    for (std::int64_t i : ints)
        db().execute("INSERT INTO T (K, N) VALUES (?, ?)", {++k, i});
    for (double r : reals)
        db().execute("INSERT INTO T (K, R) VALUES (?, ?)", {++k, r});
    auto c = db().query("SELECT N, R FROM T ORDER BY K");
    for (std::int64_t i : ints) {
        ASSERT_TRUE(c->next());
        EXPECT_EQ(c->int64(0), i);
    }
    for (double r : reals) {
        ASSERT_TRUE(c->next());
        EXPECT_DOUBLE_EQ(c->real(1), r);
    }
}

TEST_P(ConnectionTest, QuestionMarksInLiteralsAndCommentsAreNotParameters) {
    auto c = db().query("SELECT '?' AS A, ? AS B -- is this ?\n, 'it''s ?' AS C",
                        {std::string("bound")});
    ASSERT_TRUE(c->next());
    EXPECT_EQ(c->text(0), "?");
    EXPECT_EQ(c->text(1), "bound");
    EXPECT_EQ(c->text(2), "it's ?");
}

TEST_P(ConnectionTest, ColumnNamesComeBackUpperCase) {
    auto c = db().query("SELECT K, S AS NMFILIAL FROM T");
    ASSERT_EQ(c->columnCount(), 2);
    EXPECT_EQ(c->columnName(0), "K");
    EXPECT_EQ(c->columnName(1), "NMFILIAL");
}

TEST_P(ConnectionTest, ExecuteReturnsTheRowsChanged) {
    for (std::int64_t k = 1; k <= 5; ++k)
        db().execute("INSERT INTO T (K, N) VALUES (?, ?)", {k, k});
    EXPECT_EQ(db().execute("UPDATE T SET S = ? WHERE N > ?", {std::string("x"), std::int64_t{2}}),
              3);
    EXPECT_EQ(db().execute("DELETE FROM T WHERE K = ?", {std::int64_t{99}}), 0);
}

TEST_P(ConnectionTest, TransactionRollsBackInItsDestructorUnlessCommitted) {
    {
        Transaction tx(db());
        db().execute("INSERT INTO T (K) VALUES (?)", {std::int64_t{1}});
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM T"), 0);
    {
        Transaction tx(db());
        db().execute("INSERT INTO T (K) VALUES (?)", {std::int64_t{2}});
        tx.commit();
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM T"), 1);
}

TEST_P(ConnectionTest, FailureInsideATransactionLeavesNoHalfWrite) {
    try {
        Transaction tx(db());
        db().execute("INSERT INTO T (K) VALUES (?)", {std::int64_t{1}});
        db().execute("INSERT INTO T (K) VALUES (?)", {std::int64_t{1}});
        tx.commit();
        FAIL() << "duplicate key accepted";
    } catch (const DbError&) {
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM T"), 0);
    db().execute("INSERT INTO T (K) VALUES (?)", {std::int64_t{3}});
    EXPECT_EQ(count("SELECT COUNT(*) FROM T"), 1);
}

TEST_P(ConnectionTest, DbErrorSaysWhatFailed) {
    db().execute("INSERT INTO T (K) VALUES (?)", {std::int64_t{1}});
    try {
        db().execute("INSERT INTO T (K) VALUES (?)", {std::int64_t{1}});
        FAIL() << "duplicate key accepted";
    } catch (const DbError& e) {
        std::string m = e.what();
        EXPECT_NE(m.find("INSERT INTO T"), std::string::npos) << m;
        if (GetParam() == Engine::Postgres) {
            EXPECT_EQ(e.code(), "23505");
            EXPECT_NE(m.find("duplicate key"), std::string::npos) << m;
        } else {
            EXPECT_NE(m.find("UNIQUE constraint failed: T.K"), std::string::npos) << m;
        }
    }
    try {
        db().query("SELECT NOSUCHCOLUMN FROM T");
        FAIL() << "unknown column accepted";
    } catch (const DbError& e) {
        std::string m = e.what();
        for (char& ch : m)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_NE(m.find("nosuchcolumn"), std::string::npos) << m;
    }
    try {
        db().execute("INSERT INTO T (K) VALUES (?)", {});
        FAIL() << "missing parameter accepted";
    } catch (const DbError& e) {
        EXPECT_NE(std::string(e.what()).find("expects 1 parameters but 0"), std::string::npos)
            << e.what();
    }
}

TEST_P(ConnectionTest, CursorSurvivesTheSameStatementRunningAgain) {
    for (std::int64_t k = 1; k <= 3; ++k)
        db().execute("INSERT INTO T (K, N) VALUES (?, ?)", {k, k});
    const std::string sql = "SELECT N FROM T WHERE K >= ? ORDER BY K";
    auto outer = db().query(sql, {std::int64_t{1}});
    std::int64_t sum = 0;
    while (outer->next()) {
        auto inner = db().query(sql, {outer->int64(0)});
        while (inner->next())
            sum += inner->int64(0);
    }
    EXPECT_EQ(sum, (1 + 2 + 3) + (2 + 3) + 3);
}

TEST_P(ConnectionTest, BulkLoaderLoadsEveryKindOfValue) {
    {
        Transaction tx(db());
        auto b = db().bulkLoad("T", {"K", "S", "N", "R"});
        for (std::int64_t k = 1; k <= 3000; ++k) {
            b->int64(k).text("a\tb\\c\nd " + std::to_string(k)).int64(k * 2);
            if (k % 2 == 0) {
                b->null();
            } else {
                b->real(static_cast<double>(k) + 0.5);
            }
            b->endRow();
        }
        EXPECT_EQ(b->finish(), 3000);
        tx.commit();
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM T"), 3000);
    EXPECT_EQ(text("SELECT S FROM T WHERE K = ?", {std::int64_t{7}}), "a\tb\\c\nd 7");
    EXPECT_EQ(count("SELECT COUNT(*) FROM T WHERE R IS NULL"), 1500);
    EXPECT_EQ(count("SELECT SUM(N) FROM T"), 3000 * 3001);
}

TEST_P(ConnectionTest, BulkLoaderRejectsRowsOfTheWrongWidthAndBadNames) {
    auto b = db().bulkLoad("T", {"K", "S"});
    b->int64(1);
    EXPECT_THROW(b->endRow(), DbError);
    b->int64(2).text("x");
    EXPECT_THROW(b->text("too many"), DbError);
    b.reset();
    db().rollback();
    EXPECT_THROW(db().bulkLoad("T; DROP TABLE T", {"K"}), DbError);
    EXPECT_THROW(db().bulkLoad("T", {"K\"--"}), DbError);
}

TEST_P(ConnectionTest, AbandonedBulkLoadWritesNothing) {
    {
        Transaction tx(db());
        auto b = db().bulkLoad("T", {"K"});
        b->int64(1).endRow();
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM T"), 0);
}

RQC_ON_BOTH_ENGINES(ConnectionTest);

TEST(SqliteConnection, OpensInWalModeWithForeignKeysOn) {
    rqc::test::TempDir dir;
    auto c = Connection::open(dir.file("a.db"));
    EXPECT_EQ(c->engine(), Engine::Sqlite);
    auto mode = c->query("PRAGMA journal_mode");
    ASSERT_TRUE(mode->next());
    EXPECT_EQ(mode->text(0), "wal");
    mode.reset();
    c->exec(
        "CREATE TABLE P (ID INTEGER PRIMARY KEY); "
        "CREATE TABLE C (ID INTEGER PRIMARY KEY, P INTEGER REFERENCES P (ID))");
    EXPECT_THROW(c->execute("INSERT INTO C (ID, P) VALUES (1, ?)", {std::int64_t{9}}), DbError);
}

TEST(SqliteConnection, SecondWriterWaitsForTheFirstInsteadOfFailing) {
    rqc::test::TempDir dir;
    auto a = Connection::open(dir.file("a.db"));
    auto b = Connection::open(dir.file("a.db"));
    a->exec("CREATE TABLE T (K INTEGER PRIMARY KEY)");
    a->begin();
    a->execute("INSERT INTO T (K) VALUES (1)");
    std::thread holder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        a->commit();
    });
    b->begin();  // blocks on the busy timeout until a commits
    b->execute("INSERT INTO T (K) VALUES (2)");
    b->commit();
    holder.join();
    auto c = b->query("SELECT COUNT(*) FROM T");
    ASSERT_TRUE(c->next());
    EXPECT_EQ(c->int64(0), 2);
}

TEST(ConnectionOpen, FailuresNameTheTarget) {
    struct Case {
        std::string target;
        std::string expected;
    };
    const Case cases[] = {
        {"/nonexistent-folder/x/suite.db", "cannot open SQLite database '/nonexistent-folder"},
        {"postgresql://postgres:secret@127.0.0.1:1/none?connect_timeout=2",
         "cannot connect to PostgreSQL at 'postgresql://postgres:***@127.0.0.1:1/none"},
        {"firebird:/tmp/x.fdb", "Firebird"},
        {"", "no database given"},
    };
    for (const auto& c : cases) {
        try {
            Connection::open(c.target);
            ADD_FAILURE() << "opened " << c.target;
        } catch (const DbError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
        }
    }
}

TEST(ConnectionOpen, RecognisesPostgresTargets) {
    EXPECT_TRUE(Connection::isPostgresTarget("postgresql://u@h/db"));
    EXPECT_TRUE(Connection::isPostgresTarget("postgres://u@h/db"));
    EXPECT_TRUE(Connection::isPostgresTarget("host=127.0.0.1 dbname=x"));
    EXPECT_TRUE(Connection::isPostgresTarget("dbname=x"));
    EXPECT_FALSE(Connection::isPostgresTarget("/var/lib/suite/suite.db"));
    EXPECT_FALSE(Connection::isPostgresTarget("suite.db"));
}

}  // namespace
}  // namespace rqc::suitedb
