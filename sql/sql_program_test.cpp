// The program over real pipes: frames in, frames out, exit statuses.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

using namespace std::string_literals;

#include "tests/support/piped_child.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

using testing::PipedChild;
using testing::frame;
using testing::readyFrame;

// Each test gets its own copy of this fixture, with a database whose table t(a, b) holds the
// single row (1, 'x'). The tests start the helper on that file and talk to it only through
// descriptors.
class SQLProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so no test goes on without its
        // database.
        if (!testing::kernelConfines()) GTEST_SKIP() << "this kernel lacks Landlock or seccomp: tarnu-sql exits 65";
        db = (dir / "fixture.db").string();
        sqlite3* handle = nullptr;
        ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(handle, "CREATE TABLE t(a, b); INSERT INTO t VALUES (1, 'x');", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        // The fixture's own connection is gone before a child opens the file.
        sqlite3_close(handle);
    }

    // The statement is pasted into the JSON unescaped, so it must hold no double quote or
    // backslash. The time budget is pasted as digits, which lets a test send a number the policy
    // refuses.
    static std::string request(const std::string& sql, const std::string& millis = "200") {
        return R"({"sql":")" + sql + R"(","params":{},"tables":{"t":["a"]},"maxRows":10,"maxSteps":100000,"millis":)" +
               millis + "}";
    }

    // The payload of the next response frame.
    static std::string response(PipedChild& child) {
        std::string header = child.read(4);
        // A child that ended early gives fewer than four bytes. The marker equals no JSON payload,
        // so the comparison in the test fails with a readable text.
        if (header.size() != 4) return "<no frame>";
        // The length is big-endian: 00 00 01 02 means 258. Going through uint8_t first keeps a
        // byte of 0x80 or more from being sign-extended where char is signed.
        std::size_t n = (std::size_t(std::uint8_t(header[0])) << 24) | (std::size_t(std::uint8_t(header[1])) << 16) |
                        (std::size_t(std::uint8_t(header[2])) << 8) | std::uint8_t(header[3]);
        return child.read(n);
    }

    testing::TempDir dir;
    std::string db;
};

// A refused request is an answer, not an end: the same process goes on to the next frame and exits
// 0 only once its input is closed.
TEST_F(SQLProgramTest, ReadyThenAnswersThenEndsCleanly) {
    PipedChild child({TARNU_SQL_PROGRAM, db});
    // These nine bytes must be taken first, or response() would read the start of the ready frame
    // as a length.
    ASSERT_EQ(child.read(9), readyFrame());
    child.write(frame(request("select a from t")));
    EXPECT_EQ(response(child), R"({"columns":["a"],"rows":[[{"i":1}]]})");
    // random is not among SQLPolicy::functions().
    child.write(frame(request("select random()")));
    EXPECT_EQ(response(child), R"({"columns":[],"failure":"denied","rows":[]})");
    // 201 is one above SQLPolicy::maxMillis. The request still decodes, so it gets a response
    // frame, unlike the request without millis in ExitStatuses, which ends the program with 76.
    child.write(frame(request("select a from t", "201")));
    EXPECT_EQ(response(child), R"({"columns":[],"failure":"protocol","rows":[]})");
    child.closeInput();
    EXPECT_EQ(child.readAll(), "");
    EXPECT_EQ(child.wait(), 0);
}

TEST_F(SQLProgramTest, InputClosedAtOnceWritesReadyAndExits0) {
    PipedChild child({TARNU_SQL_PROGRAM, db});
    child.closeInput();
    EXPECT_EQ(child.readAll(), readyFrame());
    EXPECT_EQ(child.wait(), 0);
}

TEST_F(SQLProgramTest, ConfinedWhileItWaits) {
    // Pairs descriptor 7 with /etc/passwd for the child. The exact set of targets expected below
    // has no room for that file.
    PipedChild child({TARNU_SQL_PROGRAM, db}, {}, {{7, "/etc/passwd"}});
    ASSERT_EQ(child.read(9), readyFrame());
    // One answer: the database is open now, and the helper waits for the next.
    child.write(frame(request("select a from t")));
    ASSERT_EQ(response(child), R"({"columns":["a"],"rows":[[{"i":1}]]})");
    std::string proc = "/proc/" + std::to_string(child.pid());
    std::set<std::string> fds;
    for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd")) fds.insert(entry.path().filename());
    // Beyond the standard three, only what the helper opened itself after
    // the start-up: the database and its own memory counters.
    std::set<std::string> targets;
    for (const auto& fd : fds) {
        if (std::stoi(fd) > 2) targets.insert(std::filesystem::read_symlink(proc + "/fd/" + fd).string());
    }
    EXPECT_EQ(targets, (std::set<std::string>{db, proc + "/statm"}));
    EXPECT_TRUE(fds.contains("0") && fds.contains("1") && fds.contains("2"));
    // The set of targets would hide two descriptors on the same file, so the count is checked too:
    // three standard ones, the database and statm.
    EXPECT_EQ(fds.size(), 5U);
    EXPECT_EQ(std::filesystem::read_symlink(proc + "/fd/2"), "/dev/null");
    std::ifstream status(proc + "/status");
    std::stringstream text;
    text << status.rdbuf();
    EXPECT_NE(text.str().find("NoNewPrivs:\t1"), std::string::npos);
    // Mode 2 is a seccomp filter; 1 would be strict mode and 0 none.
    EXPECT_NE(text.str().find("Seccomp:\t2"), std::string::npos);
    child.closeInput();
    EXPECT_EQ(child.wait(), 0);
}

// Each case compares the whole output as well as the status. The cases that end with 64 or 65
// write nothing, while those that end with 66 or 76 have already sent the ready frame.
TEST_F(SQLProgramTest, ExitStatuses) {
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        bool closeInput;
        std::string input;
        int status;
        std::string output;
    };
    // A full 4096 bytes, but without the header string that starts every SQLite database.
    auto plain = dir.write("plain.db", std::string(4096, 'x')).string();
    // A 3 MB schema that parses into some 170 MB: triggers whose bodies
    // hold IN lists as long as a statement may be.
    auto hostile = (dir / "hostile.db").string();
    {
        sqlite3* handle = nullptr;
        ASSERT_EQ(sqlite3_open(hostile.c_str(), &handle), SQLITE_OK);
        // 4,000 ones and 3,999 commas make 7,999 bytes; 400 triggers of that size give the 3 MB.
        std::string list = "1";
        for (int i = 1; i < 4'000; ++i) list += ",1";
        // With writable_schema on, the rows go into sqlite_schema as plain text. The triggers are
        // parsed only when a connection loads the schema, which here falls to the child.
        std::string sql = "CREATE TABLE base(x); PRAGMA writable_schema = ON;";
        for (int i = 0; i < 400; ++i) {
            std::string name = "tr" + std::to_string(i);
            sql += "INSERT INTO sqlite_schema VALUES ('trigger', '" + name + "', 'base', 0, 'CREATE TRIGGER " + name +
                   " AFTER INSERT ON base BEGIN SELECT 1 WHERE 1 IN (" + list + "); END');";
        }
        ASSERT_EQ(sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(handle);
    }
    // Big-endian 0x00010001 is 65,537, one above SQLPolicy::maxRequestBytes, and no payload
    // follows it. The s suffix keeps the NUL bytes, at which a plain literal would end.
    std::string oversize = "\x00\x01\x00\x01"s;
    const std::vector<Case> cases = {
        {"input closed", {TARNU_SQL_PROGRAM, db}, true, "", 65, ""},
        {"no argument", {TARNU_SQL_PROGRAM}, false, "", 64, ""},
        {"relative", {TARNU_SQL_PROGRAM, "fixture.db"}, false, "", 64, ""},
        {"missing", {TARNU_SQL_PROGRAM, db + ".none"}, false, "", 64, ""},
        {"two arguments", {TARNU_SQL_PROGRAM, db, db}, false, "", 64, ""},
        {"not a database", {TARNU_SQL_PROGRAM, plain}, false, "", 66, readyFrame()},
        {"a schema past the memory ceiling", {TARNU_SQL_PROGRAM, hostile}, false, "", 66, readyFrame()},
        {"65,537-byte header", {TARNU_SQL_PROGRAM, db}, false, oversize, 76, readyFrame()},
        {"empty frame", {TARNU_SQL_PROGRAM, db}, false, frame(""), 76, readyFrame()},
        {"truncated header", {TARNU_SQL_PROGRAM, db}, false, "\0\0"s, 76, readyFrame()},
        {"no millis", {TARNU_SQL_PROGRAM, db}, false,
         frame(R"({"sql":"select a from t","params":{},"tables":{"t":["a"]},"maxRows":10,"maxSteps":10})"), 76,
         readyFrame()},
    };
    for (const auto& c : cases) {
        PipedChild child(c.argv, {}, {}, c.closeInput);
        child.write(c.input);
        child.closeInput();
        EXPECT_EQ(child.readAll(), c.output) << c.name;
        EXPECT_EQ(child.wait(), c.status) << c.name;
    }
}

TEST_F(SQLProgramTest, AFrameOfExactlyTheCapIsRead) {
    std::string payload = request("select a from t");
    // Blanks after the closing brace are legal JSON, so the padding changes the size and not the
    // request.
    payload.resize(65536, ' ');
    PipedChild child({TARNU_SQL_PROGRAM, db});
    ASSERT_EQ(child.read(9), readyFrame());
    child.write(frame(payload));
    EXPECT_EQ(response(child), R"({"columns":["a"],"rows":[[{"i":1}]]})");
    child.closeInput();
    EXPECT_EQ(child.wait(), 0);
}

TEST_F(SQLProgramTest, AParentThatClosedTheOutputEndsTheStartUpWith76) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    ::close(out[0]);  // no reader anywhere: the ready frame cannot be written
    // The fork comes after the read end is closed, so neither process holds a reader.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::signal(SIGPIPE, SIG_DFL);  // the helper must ignore it itself
        ::execl(TARNU_SQL_PROGRAM, TARNU_SQL_PROGRAM, db.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Death by SIGPIPE would show up here as a signal, not as an exit status.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 76);
}

}  // namespace
}  // namespace tarnu
