// Drives the program over real frames on its standard input and output.
#include "helpers/tarnu-plugin-host/fixtures.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

extern char** environ;

namespace tarnu::pluginhost {
namespace {

using namespace testing_fixtures;

// A frame is a four-byte length, highest byte first, and then the payload: 4097 bytes are
// announced as 00 00 10 01. The payload may hold zero bytes, since its length comes from the view.
std::string frame(std::string_view payload) {
  std::uint32_t n = static_cast<std::uint32_t>(payload.size());
  std::string out{char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
  return out.append(payload);
}
std::string frame(const Bytes& payload) { return frame(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size())); }

// The program as a child with pipes on both ends; every wait is for a
// frame or for the child's end.
class Host {
 public:
  // Returns only after the child's ready frame has been read, so a test's first read gets the
  // reply to its own request.
  Host() {
    // Writing to a child that has already ended would otherwise kill the whole test process. With
    // the signal ignored, write fails and send returns.
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    // Close-on-exec keeps this process's pipe ends out of the child. A child holding the write end
    // of its own input would never see that input end. The copies made by adddup2 do not carry the
    // flag and stay open.
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // An array and not a literal, because argv needs pointers to mutable characters.
    char path[] = TARNU_PLUGIN_HOST;
    char* argv[] = {path, nullptr};
    EXPECT_EQ(posix_spawn(&pid_, path, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copies of these ends. Keeping out[1] open here would stop read from
    // ever seeing the end of the child's output.
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    EXPECT_EQ(read(), "ready");
  }
  ~Host() {
    // Input and output are both closed before waiting, so a child that is still reading or writing
    // is released. After an earlier wait pid_ is -1, and the child is not waited for again.
    closeInput();
    if (from_ >= 0) close(from_);
    if (pid_ > 0) wait();
  }

  void send(const std::string& bytes) {
    std::size_t done = 0;
    // A pipe may take only part of a large payload, so the rest is written in further rounds.
    while (done < bytes.size()) {
      ssize_t w = ::write(to_, bytes.data() + done, bytes.size() - done);
      if (w <= 0) return;  // the child has gone; its status tells why
      done += static_cast<std::size_t>(w);
    }
  }
  void sendFrame(std::string_view payload) { send(frame(payload)); }
  void closeInput() {
    if (to_ >= 0) close(to_);
    to_ = -1;
  }
  // The next frame's payload, or absent at the end of output.
  std::optional<std::string> read() {
    // Fewer than four bytes means that the output ended. If it ends inside a payload, the shorter
    // text is returned, and the comparison in the test fails on it.
    std::string header = take(4);
    if (header.size() < 4) return std::nullopt;
    // Each byte goes through uint8_t first, because a signed char of 0x80 or more would spread
    // ones over the higher bits.
    std::uint32_t n = (std::uint32_t(std::uint8_t(header[0])) << 24) | (std::uint32_t(std::uint8_t(header[1])) << 16) |
                      (std::uint32_t(std::uint8_t(header[2])) << 8) | std::uint8_t(header[3]);
    return take(n);
  }
  int wait() {
    // End of input is what tells an idle host to finish, so no more frames can be sent after this
    // call.
    closeInput();
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    // A child killed by a signal gives -1, which differs from both statuses the tests expect, 0
    // and 76.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Sends the request and the module as two frames without reading the result, which the caller
  // has to fetch.
  void load(const std::string& request, const Bytes& module) {
    sendFrame(request);
    send(frame(module));
  }

 private:
  std::string take(std::size_t n) {
    std::string out;
    char buffer[4096];
    while (out.size() < n) {
      // A read may return less than asked, hence the loop. The minimum keeps it from taking bytes
      // that belong to the next frame.
      ssize_t r = ::read(from_, buffer, std::min(sizeof buffer, n - out.size()));
      if (r <= 0) break;
      out.append(buffer, static_cast<std::size_t>(r));
    }
    return out;
  }
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

const std::string kLoadQuery = R"({"op":"load","imports":["query"]})";
std::string queryDetector(const std::string& body = callQuery()) { return detector(body, region(256, kFound.size()), kImportQuery); }

// Each row starts its own child, because a module is admitted or refused once in a child's life.
TEST(PluginHost, AdmissionTable) {
  const std::string plain = detector("");
  // 33 is the length of the memory declaration being replaced. The module then imports its memory
  // and exports it again, so the export is still there and the import itself is what gets refused.
  std::string importedMemory = plain;
  importedMemory.replace(importedMemory.find("(memory (export \"memory\") 2 1024)"), 33,
                         "(import \"tarnu\" \"memory\" (memory 2 1024)) (export \"memory\" (memory 0))");
  const std::string sig = R"((import "tarnu" "query" (func $query (param i32) (result i32))))";
  struct Case {
    std::string request;
    std::string module;  // text; empty: the raw bytes below
    // Empty when the module is to be admitted.
    std::string reason;
    Bytes raw = {};
    std::string flags = "";
  };
  // The import list in the request has to match the module's imports exactly: a repeated, missing
  // or surplus name is a mismatch, and an unknown name has its own reason. Memory needs a declared
  // maximum of at most 1024 pages, so 1025 and no maximum are both refused. An extra exported
  // function is refused, while an exported global or an init without parameters is accepted.
  const std::vector<Case> cases = {
      {kLoadQuery, queryDetector(), ""},
      {R"({"op":"load","imports":[]})", plain, ""},
      {R"({"op":"load","imports":["query","query"]})", queryDetector(), "import-mismatch"},
      {R"({"op":"load","imports":["Query"]})", queryDetector(), "unknown-import"},
      {R"({"op":"load","imports":[]})", queryDetector(), "import-mismatch"},
      {R"({"op":"load","imports":["query","evidence_mint"]})", queryDetector(), "import-mismatch"},
      {R"({"op":"load","imports":[]})", "", "invalid", {}},
      {R"({"op":"load","imports":[]})", "", "invalid", {'n', 'o', 't', ' ', 'w', 'a', 's', 'm'}},
      {R"({"op":"load","imports":[]})",
       detector("", region(256, kFound.size()), "", "2 1024", "(func (result v128) (v128.const i64x2 0 0))"), "invalid"},
      {kLoadQuery, detector("", region(256, kFound.size()), sig), "import-signature"},
      {R"({"op":"load","imports":[]})", importedMemory, "import-kind"},
      {R"({"op":"load","imports":[]})", detector("", region(256, kFound.size()), "", "2 1025"), "memory"},
      {R"({"op":"load","imports":[]})", detector("", region(256, kFound.size()), "", "2"), "memory"},
      {R"({"op":"load","imports":[]})", detector("", region(256, kFound.size()), "", "2 1024", "(func (export \"extra\"))"), "export"},
      {R"({"op":"load","imports":[]})", detector("", region(256, kFound.size()), "", "2 1024", "(func (export \"init\") (param i32))"), "export"},
      {R"({"op":"load","imports":[]})", detector("", region(256, kFound.size()), "", "2 1024", "(func (export \"init\"))"), ""},
      {R"({"op":"load","imports":[]})", detector("", region(256, kFound.size()), "", "2 1024", "(global (export \"g\") i32 (i32.const 1))"), ""},
      {R"({"op":"load","imports":[]})", "(module (memory (export \"memory\") 1 1))", "export"},
  };
  for (const auto& c : cases) {
    Host host;
    host.load(c.request, c.module.empty() ? c.raw : wat(c.module, c.flags));
    auto result = host.read();
    // Stops here if the child gave no result, since the lines below dereference it.
    ASSERT_TRUE(result) << c.request << " " << c.module;
    if (c.reason.empty()) {
      EXPECT_EQ(*result, R"({"ok":true})") << c.module;
      EXPECT_EQ(host.wait(), 0);
    } else {
      EXPECT_EQ(*result, R"({"ok":false,"reason":")" + c.reason + "\"}") << c.request << " " << c.module;
      EXPECT_FALSE(host.read());  // nothing after the result, even with input left open
      // A refused module is an ordinary outcome with status 0, unlike the frame errors that end
      // with 76.
      EXPECT_EQ(host.wait(), 0);
    }
  }
}

TEST(PluginHost, QueryRoundTrips) {
  Host host;
  host.load(kLoadQuery, wat(queryDetector()));
  ASSERT_EQ(host.read(), R"({"ok":true})");
  // A run takes two frames, the request and then the input for the detector.
  host.sendFrame(R"({"op":"run","run":7})");
  host.send(frame(runInput(7)));
  EXPECT_EQ(host.read(), R"({"call":"query","run":7,"query":"q1","params":[]})");
  // An empty array is an answer, so the done message carries no unanswered flag.
  host.sendFrame(R"({"reply":[]})");
  EXPECT_EQ(host.read(), R"({"done":{"findings":[{"rule":"r","risk":"low"}]}})");
  host.sendFrame(R"({"op":"run","run":8})");
  host.send(frame(runInput(8)));
  EXPECT_EQ(host.read(), R"({"call":"query","run":8,"query":"q1","params":[]})");
  // Null is no answer. The finding is still delivered, now with the flag set, and the child still
  // ends with 0.
  host.sendFrame(R"({"reply":null})");
  EXPECT_EQ(host.read(), R"({"done":{"findings":[{"rule":"r","risk":"low"}],"unanswered":true}})");
  EXPECT_EQ(host.wait(), 0);
}

// The detector cites the same token in both runs, and only the first run has it minted.
TEST(PluginHost, TokensLiveForOneRun) {
  Host host;
  host.load(R"({"op":"load","imports":["evidence_mint"]})",
            wat(detector(callMint(), region(512, kCited.size()), kImportMint)));
  ASSERT_EQ(host.read(), R"({"ok":true})");
  host.sendFrame(R"({"op":"run","run":1})");
  host.send(frame(runInput(1)));
  EXPECT_EQ(host.read(), R"({"call":"mint","run":1,"field":"f","kind":"table"})");
  host.sendFrame(R"({"reply":{"token":")" + kToken + "\"}}");
  EXPECT_EQ(host.read(), R"({"done":{"findings":[{"rule":"r","risk":"low","evidence":[")" + kToken + "\"]}]}}");
  // The next run cites the same token without minting it again.
  host.sendFrame(R"({"op":"run","run":2})");
  host.send(frame(runInput(2)));
  EXPECT_EQ(host.read(), R"({"call":"mint","run":2,"field":"f","kind":"table"})");
  // Nothing was minted in run 2, so the citation is refused and the run traps on its output. The
  // token from run 1 does not carry over.
  host.sendFrame(R"({"reply":null})");
  EXPECT_EQ(host.read(), R"({"trap":"output"})");
  EXPECT_EQ(host.wait(), 0);
}

TEST(PluginHost, TrapWords) {
  // Calls itself without end, to use up the stack.
  const std::string recurse = "(func $r (call $r))";
  struct Case {
    std::string module;
    std::string word;
  };
  // Each module fails in its own way. Growing by 2000 pages goes past the maximum of 1024. In the
  // last row alloc returns 131070, two bytes below the end of a two-page memory (2 * 65536 =
  // 131072), and the run traps on its input.
  const std::vector<Case> cases = {
      {detector("(loop $l (br $l))"), "fuel|stopwatch"},
      {detector("(call $r)", region(256, kFound.size()), "", "2 1024", recurse), "stack"},
      {detector("(drop (i64.load (i32.const 2000000000)))"), "bounds"},
      {detector("unreachable"), "trap"},
      {detector("(drop (memory.grow (i32.const 2000)))"), "instance"},
      {detector("", "(i64.const 0)"), "output"},
      {"(module (memory (export \"memory\") 2 1024) (func (export \"alloc\") (param i32) (result i32) (i32.const 131070))"
       " (func (export \"detect\") (param i32 i32) (result i64) (i64.const 0)))", "input"},
  };
  for (const auto& c : cases) {
    Host host;
    host.load(R"({"op":"load","imports":[]})", wat(c.module));
    ASSERT_EQ(host.read(), R"({"ok":true})") << c.module;
    host.sendFrame(R"({"op":"run","run":1})");
    host.send(frame(runInput(1)));
    auto reply = host.read();
    ASSERT_TRUE(reply) << c.module;
    // An endless loop can meet either limit first, depending on the speed of the machine, so both
    // words are accepted.
    if (c.word == "fuel|stopwatch") {
      EXPECT_TRUE(*reply == R"({"trap":"fuel"})" || *reply == R"({"trap":"stopwatch"})") << *reply;
    } else {
      EXPECT_EQ(*reply, R"({"trap":")" + c.word + "\"}") << c.module;
    }
    // The next run is served.
    host.sendFrame(R"({"op":"run","run":2})");
    host.send(frame(runInput(2)));
    // Any reply will do, since the same module fails again; what counts is that the child survived
    // the trap.
    EXPECT_TRUE(host.read()) << c.module;
    EXPECT_EQ(host.wait(), 0);
  }
}

// Each block breaks the exchange at a different point and expects status 76, apart from the last
// one, which is a normal end. Every block has its own child, since none can go on after such an
// error.
TEST(PluginHost, FrameErrorsEnd76) {
  // Built once and shared by the blocks that need a loaded host.
  const Bytes module = wat(queryDetector());
  auto loaded = [&](Host& host) {
    host.load(kLoadQuery, module);
    EXPECT_EQ(host.read(), R"({"ok":true})");
  };
  {
    Host host;
    // One byte above 4096, the payload limit for a request.
    host.sendFrame(std::string(4097, ' '));
    EXPECT_EQ(host.wait(), 76);
  }
  {
    Host host;
    // The request is well formed, but no module has been loaded yet.
    host.sendFrame(R"({"op":"run","run":7})");
    EXPECT_EQ(host.wait(), 76);
  }
  {
    Host host;
    host.sendFrame(kLoadQuery);
    EXPECT_EQ(host.wait(), 76);  // no module frame
  }
  {
    Host host;
    loaded(host);
    host.sendFrame(R"({"op":"run","run":7})");
    // The run input is one byte above 65,536.
    host.sendFrame(std::string(65'537, 'x'));
    EXPECT_EQ(host.wait(), 76);
  }
  {
    Host host;
    loaded(host);
    // A second load is refused even though it repeats the first one.
    host.sendFrame(R"({"op":"load","imports":["query"]})");
    EXPECT_EQ(host.wait(), 76);
  }
  {
    Host host;
    loaded(host);
    host.sendFrame(R"({"op":"run","run":7})");
    host.send(frame(runInput(7)));
    EXPECT_TRUE(host.read());
    // The text around the string takes 12 bytes, ten before it and two after, so the payload is
    // 1,048,577 bytes, one above 1 MiB.
    host.sendFrame("{\"reply\":\"" + std::string(1'048'577 - 12, 'x') + "\"}");
    EXPECT_EQ(host.wait(), 76);
  }
  {
    Host host;
    loaded(host);
    host.sendFrame(R"({"op":"run","run":7})");
    host.send(frame(runInput(7)));
    EXPECT_TRUE(host.read());
    // Eight arrays inside the object make nine levels, one more than the reader allows.
    host.sendFrame(R"({"reply":[[[[[[[[]]]]]]]]})");
    EXPECT_EQ(host.wait(), 76);
  }
  {
    Host host;
    loaded(host);
    host.sendFrame(R"({"op":"run","run":7})");
    host.send(frame(runInput(7)));
    EXPECT_TRUE(host.read());
    EXPECT_EQ(host.wait(), 76);  // input closed while a reply is awaited
  }
  {
    Host host;
    // With nothing begun, the end of input is a normal finish.
    EXPECT_EQ(host.wait(), 0);  // end of input before the load request
  }
}

}  // namespace
}  // namespace tarnu::pluginhost
