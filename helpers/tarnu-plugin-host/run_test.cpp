#include "helpers/tarnu-plugin-host/run.h"

#include "helpers/tarnu-plugin-host/admission.h"
#include "helpers/tarnu-plugin-host/fixtures.h"

#include <gtest/gtest.h>

namespace tarnu::pluginhost {
namespace {

using namespace testing_fixtures;

struct Served {
  std::string reply;
  std::vector<std::string> calls;
};

// One run in process, with a parent that answers every call with `answer`
// (no answer when absent) and a clock that moves `step` ns per reading and
// `wait` ns more during each round trip.
Served serve(const std::string& text, std::optional<std::string> answer = "[]", std::int64_t step = 0,
             std::int64_t wait = 0) {
  static wasm::Engine engine(engineConfig());
  auto module = wasm::Module::compile(engine, wat(text));
  EXPECT_TRUE(module) << text;
  if (!module) return {};
  Served served;
  HelperRuntime::Instant now = 0;
  Clock clock = [&] { return now += step; };
  Parent parent = [&](const std::string& message) -> std::optional<Json> {
    served.calls.push_back(message);
    now += wait;
    if (!answer) return std::nullopt;
    return *readJson(*answer);
  };
  served.reply = serveRun(engine, *module, 7, runInput(7), parent, clock);
  return served;
}

const std::string kDone = R"({"done":{"findings":[{"rule":"r","risk":"low"}]}})";
const std::string kDoneUnanswered = R"({"done":{"findings":[{"rule":"r","risk":"low"}],"unanswered":true}})";

std::string repeat(int n, const std::string& call) {
  std::string out;
  for (int i = 0; i < n; ++i) out += call;
  return out;
}

TEST(HostCalls, CallBudgets) {
  auto eight = serve(detector(repeat(8, callQuery()), region(256, kFound.size()), kImportQuery));
  EXPECT_EQ(eight.calls.size(), 8u);
  EXPECT_EQ(eight.reply, kDone);
  auto nine = serve(detector(repeat(9, callQuery()), region(256, kFound.size()), kImportQuery));
  EXPECT_EQ(nine.calls.size(), 8u);
  EXPECT_EQ(nine.reply, kDoneUnanswered);

  const std::string token = "{\"token\":\"" + kToken + "\"}";
  auto five = serve(detector(repeat(5, callMint()), region(256, kFound.size()), kImportMint), token);
  EXPECT_EQ(five.calls.size(), 4u);
  EXPECT_EQ(five.reply, kDone);  // a refused mint is no unanswered query

  auto cited = serve(detector(callMint(), region(512, kCited.size()), kImportMint), token);
  EXPECT_EQ(cited.reply, R"({"done":{"findings":[{"rule":"r","risk":"low","evidence":[")" + kToken + "\"]}]}}");
}

TEST(HostCalls, RequestBytes) {
  for (std::size_t len : {std::size_t{16'384}, std::size_t{16'385}}) {
    std::string body = kQuery + std::string(len - kQuery.size(), ' ');
    auto served = serve(detector(callQuery(8192, len), region(256, kFound.size()), kImportQuery, "2 1024", data(8192, body)));
    EXPECT_EQ(served.calls.size(), len == 16'384 ? 1u : 0u) << len;
    EXPECT_EQ(served.reply, len == 16'384 ? kDone : kDoneUnanswered) << len;
  }
}

TEST(HostCalls, MovedBytes) {
  // Request plus answer: exactly 1 MiB is still moved, one byte more is not.
  for (std::size_t extra : {std::size_t{0}, std::size_t{1}}) {
    std::size_t answerLength = maxMovedBytes - kQuery.size() + extra;
    std::string answer = "\"" + std::string(answerLength - 2, 'x') + "\"";
    auto served = serve(detector(callQuery(), region(256, kFound.size()), kImportQuery), answer);
    EXPECT_EQ(served.calls.size(), 1u);
    EXPECT_EQ(served.reply, extra == 0 ? kDone : kDoneUnanswered) << extra;
  }
}

TEST(HostCalls, AnswerReachesTheGuest) {
  // The detector returns the region the host handed back: the answer text.
  auto served = serve(detector("", "(call $query (i64.load (local.get $p)) (i32.const 0) (i32.const 14))", kImportQuery),
                      R"({"findings":[{"rule":"a","risk":"high"}]})");
  EXPECT_EQ(served.reply, R"({"done":{"findings":[{"rule":"a","risk":"high"}]}})");
  auto none = serve(detector("", "(call $query (i64.load (local.get $p)) (i32.const 0) (i32.const 14))", kImportQuery),
                    std::nullopt);
  EXPECT_EQ(none.reply, R"({"trap":"output"})");
}

TEST(HostCalls, AllocTrapDuringAnswerIsTheRunsTrap) {
  std::string text = detector(callQuery(), region(256, kFound.size()), kImportQuery);
  // An allocator that traps once a host call is answering.
  auto at = text.find("(local.set $at");
  text.insert(at, "(if (i32.eq (local.get $n) (i32.const 2)) (then unreachable))");
  EXPECT_EQ(serve(text).reply, R"({"trap":"trap"})");
}

TEST(Stopwatch, GuestTimeAndParentWaits) {
  const std::string text = detector(callQuery(), region(256, kFound.size()), kImportQuery);
  // Readings: run start, call entry, after the round trip, after detect.
  EXPECT_EQ(serve(text, "[]", 1'000'000'000).reply, R"({"trap":"stopwatch"})");
  EXPECT_EQ(serve(text, "[]", 500'000'000, 100'000'000'000).reply, kDone);
  EXPECT_EQ(serve(detector(""), "[]", 1'999'999'999).reply, kDone);
  EXPECT_EQ(serve(detector(""), "[]", 2'000'000'000).reply, R"({"trap":"stopwatch"})");
}

TEST(Stopwatch, EndlessLoopIsInterruptedByTicks) {
  // A real clock and ticks: fuel or the stopwatch, whichever comes first.
  static wasm::Engine engine(engineConfig());
  startEpochTicker(engine);
  auto module = wasm::Module::compile(engine, wat(detector("(loop $l (br $l))")));
  ASSERT_TRUE(module);
  auto reply = serveRun(engine, *module, 1, runInput(1), [](const std::string&) { return std::nullopt; },
                        [] { return HelperRuntime::now(); });
  EXPECT_TRUE(reply == R"({"trap":"fuel"})" || reply == R"({"trap":"stopwatch"})") << reply;
}

}  // namespace
}  // namespace tarnu::pluginhost
