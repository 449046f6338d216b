/*
 * Tests the sealed worker mostly from outside, by starting the real binary, feeding it frames
 * through a pipe and checking its exit status and output. Modules are written as WebAssembly text,
 * assembled by wat2wasm and wrapped by sealModule, so a case usually supplies only a function
 * body. check builds the usual sequence of request, module and data, and runWorker delivers it and
 * collects an Outcome. The process tests skip on kernels that cannot confine the worker. The last
 * test calls signatureIs and admitModule directly and needs no child process.
 */
#include "helpers/tarnu-sealed-worker/sealed_worker.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/piped_child.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tarnu {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Needs wat2wasm on the PATH. The process id and the counter keep file names apart between
// parallel test processes and between calls within one.
Bytes wat(const std::string& text, const std::string& flags = "") {
  static int counter = 0;
  std::string base = ::testing::TempDir() + "/sealed_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
  {
    std::ofstream f(base + ".wat");
    f << text;
  }
  std::string command = "wat2wasm " + flags + " '" + base + ".wat' -o '" + base + ".wasm'";
  EXPECT_EQ(std::system(command.c_str()), 0) << text;
  std::ifstream in(base + ".wasm", std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove((base + ".wat").c_str());
  std::remove((base + ".wasm").c_str());
  return bytes;
}

// Puts a four-byte big-endian length before the payload; 258 bytes give the header 0, 0, 1, 2. An
// empty payload is still a frame, which differs from end of input.
Bytes frame(const Bytes& payload) {
  std::uint32_t n = static_cast<std::uint32_t>(payload.size());
  Bytes out(4 + payload.size());
  out[0] = static_cast<std::uint8_t>(n >> 24);
  out[1] = static_cast<std::uint8_t>(n >> 16);
  out[2] = static_cast<std::uint8_t>(n >> 8);
  out[3] = static_cast<std::uint8_t>(n);
  std::copy(payload.begin(), payload.end(), out.begin() + 4);
  return out;
}
Bytes frame(const std::string& text) { return frame(Bytes(text.begin(), text.end())); }

struct Outcome {
  // Stays -1 when the worker did not exit by itself, for instance when a signal killed it.
  int status = -1;
  Bytes output;  // after the ready frame
  bool ready = false;
  // Wall time from just before the spawn until the worker is reaped, so it includes process
  // start-up.
  double seconds = 0;
};

// Sends the input, closes the pipe so the worker sees end of input, and reads until the worker
// closes its output. Input may be cut short on purpose; the worker is then expected to react to
// the early end.
Outcome runWorker(const Bytes& input) {
  // The worker may exit before taking all its input. With the signal ignored, write reports an
  // error and the writer loop stops, where the default action would kill the test process.
  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2];
  // Close-on-exec keeps the child from inheriting the parent's pipe ends. If it held a copy of
  // in[1], its own standard input would never reach end of file. The dup2 copies at 0 and 1 do
  // survive the exec.
  EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  char path[] = TARNU_SEALED_WORKER;
  char* argv[] = {path, nullptr};
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  EXPECT_EQ(posix_spawn(&pid, path, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its copies of the child's ends: an open out[1] would keep the read loop
  // below waiting after the worker has gone.
  close(in[0]);
  close(out[1]);
  // Writing on a second thread avoids a deadlock in which both processes block on full pipes. The
  // bigger inputs here run past 8 MB, far more than a pipe holds.
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < input.size()) {
      ssize_t w = write(in[1], input.data() + done, input.size() - done);
      if (w <= 0) break;
      done += static_cast<std::size_t>(w);
    }
    close(in[1]);
  });
  Bytes all;
  std::uint8_t buffer[4096];
  for (;;) {
    ssize_t r = read(out[0], buffer, sizeof buffer);
    if (r <= 0) break;
    all.insert(all.end(), buffer, buffer + r);
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Joined only after the worker is reaped. By then the input pipe has no reader, so a write still
  // blocked fails and the thread finishes.
  writer.join();
  Outcome o;
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // The ready frame is a length of 5 and the word itself. It is stripped so that output holds only
  // what follows, normally the verdict byte.
  static const Bytes ready = {0, 0, 0, 5, 'r', 'e', 'a', 'd', 'y'};
  if (all.size() >= ready.size() && std::equal(ready.begin(), ready.end(), all.begin())) {
    o.ready = true;
    o.output.assign(all.begin() + static_cast<std::ptrdiff_t>(ready.size()), all.end());
  }
  return o;
}

const std::string kRequest = R"({"op":"seal"})";

// The defaults give a module that admitModule accepts, including an exported global that it skips.
// sealBody can use $p for the offset and $n for the length, and extra goes in as further module
// fields.
std::string sealModule(const std::string& sealBody, const std::string& memory = "1 512",
                       const std::string& allocBody = "i32.const 0", const std::string& extra = "") {
  return "(module (memory (export \"memory\") " + memory + ") (global (export \"g\") i32 (i32.const 1))" +
         " (func (export \"alloc\") (param i32) (result i32) " + allocBody + ")" +
         " (func (export \"seal\") (param $p i32) (param $n i32) (result i32) " + sealBody + ")" + extra + ")";
}

Outcome check(const Bytes& module, const Bytes& data = {}) {
  Bytes input = frame(kRequest);
  auto m = frame(module);
  auto d = frame(data);
  input.insert(input.end(), m.begin(), m.end());
  input.insert(input.end(), d.begin(), d.end());
  return runWorker(input);
}

TEST(SealedWorker, VerdictsOfModules) {
  if (!testing::kernelConfines()) GTEST_SKIP() << "this kernel lacks Landlock or seccomp: the worker exits 65";
  struct Case {
    const char* name;
    std::string module;
    std::string flags;
    Bytes data;
    // When empty, the case checks only that the ready frame arrived.
    std::optional<std::uint8_t> verdict;
  };
  // Some verdicts are sums worth tracing. "reads its data" adds the first byte, 4, to the length,
  // 2. "empty data" adds two true comparisons, length 0 and offset 100. "grows to 512 pages" gets
  // the old size, 1, back from memory.grow, and that match times 8 is 8. The second memory and the
  // extra tables are not exported, so admitModule does not see them and the refusal has to come
  // from compilation or the store's limits.
  const Case cases[] = {
      {"returns 7", sealModule("i32.const 7"), "", {1, 2, 3}, 7},
      {"returns 0", sealModule("i32.const 0"), "", {}, 0},
      {"returns 15", sealModule("i32.const 15"), "", {}, 15},
      {"returns 16", sealModule("i32.const 16"), "", {}, 1},
      {"returns 255", sealModule("i32.const 255"), "", {}, 1},
      {"returns -1", sealModule("i32.const -1"), "", {}, 1},
      {"reads its data", sealModule("local.get $p i32.load8_u local.get $n i32.add"), "", {4, 9}, 6},
      {"maximum 513 pages", sealModule("i32.const 7", "1 513"), "", {}, 1},
      {"no maximum", sealModule("i32.const 7", "1"), "", {}, 1},
      {"extra function export", sealModule("i32.const 7", "1 512", "i32.const 0", "(func (export \"helper\"))"), "", {}, 1},
      {"an import", "(module (import \"env\" \"f\" (func)) (memory (export \"memory\") 1 512)"
                    " (func (export \"alloc\") (param i32) (result i32) i32.const 0)"
                    " (func (export \"seal\") (param i32 i32) (result i32) i32.const 7))", "", {}, 1},
      {"seal returning i64", "(module (memory (export \"memory\") 1 512) (func (export \"alloc\") (param i32) (result i32) i32.const 0)"
                             " (func (export \"seal\") (param i32 i32) (result i64) i64.const 7))", "", {}, 1},
      {"SIMD", sealModule("v128.const i32x4 0 0 0 0 drop i32.const 7"), "", {}, 1},
      {"two memories", sealModule("i32.const 7", "1 512", "i32.const 0", "(memory 1)"), "--enable-multi-memory", {}, 1},
      {"two tables", sealModule("i32.const 7", "1 512", "i32.const 0", "(table 1 funcref) (table 1 funcref)"), "", {}, 1},
      {"alloc gives -1", sealModule("i32.const 7", "1 512", "i32.const -1"), "", {1}, 1},
      {"data does not fit", sealModule("i32.const 7", "1 512", "i32.const 65535"), "", {1, 2}, 1},
      {"data fits exactly", sealModule("i32.const 7", "1 512", "i32.const 65534"), "", {1, 2}, 7},
      {"seal not called when data does not fit", sealModule("i32.const 7", "1 512", "i32.const 65536"), "", {1}, 1},
      {"no data at the end of memory", sealModule("i32.const 7", "1 512", "i32.const 65536"), "", {}, 7},
      {"empty data", sealModule("local.get $n i32.eqz local.get $p i32.const 100 i32.eq i32.add", "1 512", "i32.const 100"), "", {}, 2},
      {"grows to 512 pages", sealModule("i32.const 511 memory.grow i32.const 1 i32.eq i32.const 8 i32.mul"), "", {}, 8},
      {"grows past 512 pages", sealModule("i32.const 512 memory.grow drop i32.const 7"), "", {}, 1},
      {"traps", sealModule("unreachable"), "", {}, 1},
  };
  for (const Case& c : cases) {
    Outcome o = check(wat(c.module, c.flags), c.data);
    // An assertion, since status and output mean little if the worker never finished hardening.
    ASSERT_TRUE(o.ready) << c.name;
    if (c.verdict) {
      EXPECT_EQ(o.status, 0) << c.name;
      EXPECT_EQ(o.output, Bytes{*c.verdict}) << c.name;
    }
  }
}

// The watchdog has to end a module that never returns, and it does so without a verdict byte:
// status 75 and empty output.
TEST(SealedWorker, EndlessSealEndsAtTheDeadline) {
  if (!testing::kernelConfines()) GTEST_SKIP() << "this kernel lacks Landlock or seccomp: the worker exits 65";
  Outcome o = check(wat(sealModule("(loop br 0) i32.const 7")));
  ASSERT_TRUE(o.ready);
  // A billion units of fuel outlast 0.6 s of interpretation.
  EXPECT_EQ(o.status, 75);
  EXPECT_TRUE(o.output.empty());
  // The lower bound shows the loop really ran up to the deadline and was not refused early; the
  // upper one leaves slack for start-up on a slow machine.
  EXPECT_GT(o.seconds, 0.5);
  EXPECT_LT(o.seconds, 2.0);
}

// A module that cannot be compiled must not be reported early. The worker answers 1 only once the
// data frame has arrived, and a missing data frame is a protocol error whatever the module was.
TEST(SealedWorker, UnusableModulesAnswerAfterTheDataFrame) {
  if (!testing::kernelConfines()) GTEST_SKIP() << "this kernel lacks Landlock or seccomp: the worker exits 65";
  // No bytes at all, and the text form of a module where the binary form is required.
  const Bytes modules[] = {{}, Bytes{'(', 'm', 'o', 'd', 'u', 'l', 'e', ')'}};
  for (const Bytes& m : modules) {
    Outcome withData = check(m, {1});
    EXPECT_EQ(withData.status, 0);
    EXPECT_EQ(withData.output, Bytes{1});
    Bytes input = frame(kRequest);
    auto f = frame(m);
    input.insert(input.end(), f.begin(), f.end());
    Outcome noData = runWorker(input);
    EXPECT_EQ(noData.status, 76);
    EXPECT_TRUE(noData.output.empty());
  }
}

TEST(SealedWorker, RequestsAndFrames) {
  if (!testing::kernelConfines()) GTEST_SKIP() << "this kernel lacks Landlock or seccomp: the worker exits 65";
  Bytes module = wat(sealModule("i32.const 3"));
  struct Case {
    const char* name;
    Bytes input;
    int status;
    Bytes output;
  };
  // Follows the given request text with a valid module and an empty data frame, so a refusal can
  // come only from the request.
  auto request = [&](const std::string& text) {
    Bytes in = frame(text);
    auto m = frame(module);
    auto d = frame(Bytes{});
    in.insert(in.end(), m.begin(), m.end());
    in.insert(in.end(), d.begin(), d.end());
    return in;
  };
  Bytes tooLong = frame(std::string(4097, ' '));
  // Padded to exactly the request limit; decodeSeal skips the trailing spaces, so the size alone
  // is under test.
  Bytes exactly = request(kRequest + std::string(4096 - kRequest.size(), ' '));
  Bytes noModule = frame(kRequest);
  // Two of the four length bytes, then end of input.
  Bytes truncatedHeader = {0, 0};
  Bytes bigData = frame(kRequest);
  {
    auto m = frame(module);
    bigData.insert(bigData.end(), m.begin(), m.end());
    // One byte above the 8,388,608 that main.cpp allows for data.
    Bytes header = {0x00, 0x80, 0x00, 0x01};  // 8,388,609 bytes
    bigData.insert(bigData.end(), header.begin(), header.end());
    bigData.resize(bigData.size() + 8'388'609, 0);
  }
  // Accepted requests all give 3, the constant the module returns. Refused ones end with 76 and no
  // verdict. No input at all is the clean close, with status 0 and no output.
  const Case cases[] = {
      {"object", request(R"({"op":"seal"})"), 0, {3}},
      {"array", request(R"(["seal"])"), 0, {3}},
      {"trailing newline", request("{\"op\":\"seal\"}\n"), 0, {3}},
      {"escaped", request(R"( { "op" : "s\u0065al" } )"), 0, {3}},
      {"4,096 bytes", exactly, 0, {3}},
      {"capital", request(R"({"op":"Seal"})"), 76, {}},
      {"empty object", request("{}"), 76, {}},
      {"extra key", request(R"({"op":"seal","extra":1})"), 76, {}},
      {"repeated op", request(R"({"op":"seal","op":"seal"})"), 76, {}},
      {"other op", request(R"({"op":"compile"})"), 76, {}},
      {"not a string", request(R"({"op":1})"), 76, {}},
      {"empty array", request("[]"), 76, {}},
      {"longer array", request(R"(["seal","seal"])"), 76, {}},
      {"trailing comma", request(R"(["seal",])"), 76, {}},
      {"4,097 bytes", tooLong, 76, {}},
      {"end after ready", {}, 0, {}},
      {"truncated header", truncatedHeader, 76, {}},
      {"no module frame", noModule, 76, {}},
      {"8,388,609 data bytes", bigData, 76, {}},
  };
  for (const Case& c : cases) {
    Outcome o = runWorker(c.input);
    ASSERT_TRUE(o.ready) << c.name;
    EXPECT_EQ(o.status, c.status) << c.name;
    EXPECT_EQ(o.output, c.output) << c.name;
  }
}

// 128 pages are exactly 8,388,608 bytes, so the data just fits below the last page. The byte read
// is 0x11, and masking it with 0x0F leaves 1.
TEST(SealedWorker, LargestDataIsJudged) {
  if (!testing::kernelConfines()) GTEST_SKIP() << "this kernel lacks Landlock or seccomp: the worker exits 65";
  Bytes data(8'388'608, 0x11);
  // Memory of 129 pages holds the data at offset 0; seal reads its last byte.
  Outcome o = check(wat(sealModule("local.get $n i32.const 1 i32.sub i32.load8_u i32.const 0x0F i32.and", "129 512")), data);
  ASSERT_TRUE(o.ready);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.output, Bytes{1});
}

TEST(SealedWorkerAdmission, SignatureAndInterface) {
  using wasm::ValType;
  static constexpr ValType one[] = {ValType::i32};
  // The accepted type is followed by a wrong parameter type, two results and no result.
  EXPECT_TRUE(SealedWorker::signatureIs({{ValType::i32}, {ValType::i32}}, one));
  EXPECT_FALSE(SealedWorker::signatureIs({{ValType::i64}, {ValType::i32}}, one));
  EXPECT_FALSE(SealedWorker::signatureIs({{ValType::i32}, {ValType::i32, ValType::i32}}, one));
  EXPECT_FALSE(SealedWorker::signatureIs({{ValType::i32}, {}}, one));
  wasm::Engine engine;
  auto good = wasm::Module::compile(engine, wat(sealModule("i32.const 1")));
  ASSERT_TRUE(good);
  EXPECT_TRUE(SealedWorker::admitModule(*good));
  // An exported table is outside the allow list, so it refuses a module that is otherwise
  // complete.
  auto table = wasm::Module::compile(engine, wat(sealModule("i32.const 1", "1 512", "i32.const 0", "(table (export \"t\") 1 funcref)")));
  ASSERT_TRUE(table);
  EXPECT_FALSE(SealedWorker::admitModule(*table));
  // Every export here is acceptable by itself; the module fails because the memory flag is never
  // set.
  auto noMemory = wasm::Module::compile(engine, wat("(module (func (export \"alloc\") (param i32) (result i32) i32.const 0)"
                                                    " (func (export \"seal\") (param i32 i32) (result i32) i32.const 7))"));
  ASSERT_TRUE(noMemory);
  EXPECT_FALSE(SealedWorker::admitModule(*noMemory));
}

}  // namespace
}  // namespace tarnu
