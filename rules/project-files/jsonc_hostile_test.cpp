// The reader on hostile shapes: one long key above many values or issues.
// Memory and copying are measured with a meter on the global allocator, so
// the bounds are exact counts rather than timings.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "rules/project-files/jsonc.h"

namespace {

std::atomic<bool> metering{false};
std::atomic<std::int64_t> liveBytes{0};
std::atomic<std::int64_t> peakBytes{0};
std::atomic<std::int64_t> totalBytes{0};
std::atomic<std::int64_t> allocations{0};

void* metered(std::size_t n) {
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    if (metering.load(std::memory_order_relaxed)) {
        const auto size = static_cast<std::int64_t>(malloc_usable_size(p));
        totalBytes += size;
        ++allocations;
        const std::int64_t now = liveBytes += size;
        std::int64_t peak = peakBytes.load();
        while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
        }
    }
    return p;
}

void unmetered(void* p) noexcept {
    if (p == nullptr) return;
    if (metering.load(std::memory_order_relaxed)) liveBytes -= static_cast<std::int64_t>(malloc_usable_size(p));
    std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return metered(n); }
void* operator new[](std::size_t n) { return metered(n); }
void operator delete(void* p) noexcept { unmetered(p); }
void operator delete[](void* p) noexcept { unmetered(p); }
void operator delete(void* p, std::size_t) noexcept { unmetered(p); }
void operator delete[](void* p, std::size_t) noexcept { unmetered(p); }

namespace tarnu::JSONC {
namespace {

struct Meter {
    std::int64_t peak = 0;         // most bytes held at once during the call, above what was held before
    std::int64_t total = 0;        // every byte allocated during the call
    std::int64_t allocations = 0;  // how many blocks were allocated
};

template <typename F>
Meter measure(F&& call) {
    liveBytes = 0;
    peakBytes = 0;
    totalBytes = 0;
    allocations = 0;
    metering = true;
    call();
    metering = false;
    return {peakBytes.load(), totalBytes.load(), allocations.load()};
}

std::string repeated(const std::string& unit, std::size_t count, const char* separator) {
    std::string out;
    out.reserve((unit.size() + 1) * count);
    for (std::size_t k = 0; k < count; ++k) {
        if (k) out += separator;
        out += unit;
    }
    return out;
}

const std::string kLongKey(64 * 1024, 'k');

struct HostileCase {
    const char* name;
    std::function<std::string(const std::string& key)> text;
    std::size_t issues;
};

// Each shape is read twice, under a long key and under a one-letter key: the
// long key may cost a few copies of its bytes, never one per value or issue.
TEST(JsoncHostile, LongKeyCostsItsBytesOnce) {
    const std::vector<HostileCase> cases = {
        {"duplicates under a long key",
         [](const std::string& key) { return "{\"" + key + "\":{" + repeated("\"a\":1", 10'000, ",") + "}}"; }, 9'999},
        {"numbers under a long key",
         [](const std::string& key) { return "{\"" + key + "\":[" + repeated("1", 20'000, ",") + "]}"; }, 0},
        {"non-finite numbers under a long key",
         [](const std::string& key) { return "{\"" + key + "\":[" + repeated("nan", 10'000, ",") + "]}"; }, 10'000},
        {"containers under two long keys",
         [](const std::string& key) {
             return "{\"" + key + "\":{\"" + key + "\":[" + repeated("{\"b\":inf}", 5'000, ",") + "]}}";
         },
         5'000},
        {"strings with lone surrogates under a long key",
         [](const std::string& key) { return "{\"" + key + "\":[" + repeated("\"\\uDC00\"", 5'000, ",") + "]}"; },
         5'000},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        Meter meters[2];
        for (int k = 0; k < 2; ++k) {
            const std::string text = c.text(k == 0 ? std::string("k") : kLongKey);
            std::size_t issues = 0;
            meters[k] = measure([&] {
                const Parsed parsed = parse(text, false);
                issues = parsed.issues.size();
            });
            EXPECT_EQ(issues, c.issues);
        }
        const auto key = static_cast<std::int64_t>(kLongKey.size());
        EXPECT_LE(meters[1].peak - meters[0].peak, 8 * key)
            << "peak " << meters[1].peak << " against " << meters[0].peak << " under a short key";
        EXPECT_LE(meters[1].total - meters[0].total, 8 * key)
            << "allocated " << meters[1].total << " against " << meters[0].total << " under a short key";
    }
}

// An issue under an element, a repeat of one key or an empty container costs
// no allocation of its own: doubling the count adds only the growth steps of
// the arrays that hold them.
TEST(JsoncHostile, ManyIssuesAndContainersAllocateOnlyTheirArrays) {
    const std::vector<std::pair<const char*, std::function<std::string(std::size_t)>>> cases = {
        {"non-finite elements", [](std::size_t n) { return "[" + repeated("1e999", n, ",") + "]"; }},
        {"non-finite elements below four keys",
         [](std::size_t n) { return R"({"a":{"b":{"c":{"d":[)" + repeated("nan", n, ",") + "]}}}}"; }},
        {"elements of nested arrays", [](std::size_t n) { return "[[" + repeated("inf", n, ",") + "]]"; }},
        {"repeats of one key", [](std::size_t n) { return "{" + repeated("\"a\":0", n, ",") + "}"; }},
        {"repeats of one key under an element",
         [](std::size_t n) { return "[{" + repeated("\"a\":0", n, ",") + "}]"; }},
        {"lone surrogates", [](std::size_t n) { return "[" + repeated("\"\\ud800\"", n, ",") + "]"; }},
        {"empty containers", [](std::size_t n) { return "[" + repeated("[],{}", n, ",") + "]"; }},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        Meter meters[2];
        std::size_t issues[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            const std::string input = text(k == 0 ? 2'000 : 4'000);
            meters[k] = measure([&] { issues[k] = parse(input, false).issues.size(); });
        }
        EXPECT_TRUE(issues[0] == 0 || issues[1] >= 2 * issues[0] - 1);
        EXPECT_LE(meters[1].allocations - meters[0].allocations, 8)
            << meters[1].allocations << " allocations against " << meters[0].allocations << " for half as many";
    }
}

// An object costs its members (one flat array, no node per member), and an
// issue past the limit costs nothing: doubling the count adds at most
// `perElement` bytes of peak per added element (the element, its share of
// the array's growth room, its member).
TEST(JsoncHostile, ObjectsCostTheirMembersAndIssuesPastTheLimitNothing) {
    struct Case {
        const char* name;
        std::function<std::string(std::size_t)> text;
        std::int64_t perElement;
    };
    const std::vector<Case> cases = {
        {"one-key objects", [](std::size_t n) { return "[" + repeated("{\"b\":1}", n, ",") + "]"; }, 180},
        {"one-key objects with an issue each", [](std::size_t n) { return "[" + repeated("{\"b\":nan}", n, ",") + "]"; },
         180},
        {"one-key objects with a lone surrogate each",
         [](std::size_t n) { return "[" + repeated("{\"b\":\"\\ud800\"}", n, ",") + "]"; }, 180},
        {"non-finite elements below four keys",
         [](std::size_t n) { return R"({"a":{"b":{"c":{"d":[)" + repeated("nan", n, ",") + "]}}}}"; }, 120},
        {"repeats of alternating keys",
         [](std::size_t n) { return "{" + repeated("\"a\":0,\"b\":1", n, ",") + "}"; }, 0},
    };
    const std::size_t count = 2 * issueLimit;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Meter meters[2];
        for (int k = 0; k < 2; ++k) {
            const std::string input = c.text(k == 0 ? count : 2 * count);
            meters[k] = measure([&] { (void)parse(input, false); });
        }
        EXPECT_LE(meters[1].peak - meters[0].peak, c.perElement * static_cast<std::int64_t>(count) + 4096)
            << "peak " << meters[1].peak << " against " << meters[0].peak << " for half as many";
    }
}

// A container that outgrows a large block gets room for all it can still
// hold at once: it is not copied again however long it runs, so reading
// four times as many elements allocates no more blocks (but for the
// doubling table of an object's keys), and the peak stays near one copy of
// the elements rather than the old and the grown array.
TEST(JsoncHostile, LargeContainersGrowOnce) {
    struct Case {
        const char* name;
        std::function<std::string(std::size_t)> text;
        std::int64_t perElement;  // bytes of peak per element at the larger count
        std::int64_t moreBlocks;  // allocated for four times as many elements
    };
    const std::vector<Case> cases = {
        {"numbers", [](std::size_t n) { return "[" + repeated("1", n, ",") + "]"; }, 48, 0},
        {"strings under a key", [](std::size_t n) { return "{\"a\":[" + repeated("\"\"", n, ",") + "]}"; }, 48, 0},
        {"strings after an element, between comments",
         [](std::size_t n) { return "[1,[" + repeated("\"\"", n, " /* , ] */ ") + "],2]"; }, 48, 0},
        {"elements holding brackets of the other kind",
         [](std::size_t n) { return "[" + repeated("[}]", n, ",") + "]"; }, 48, 0},
        {"distinct keys",
         [](std::size_t n) {
             std::string out = "{";
             for (std::size_t k = 0; k < n; ++k) out += (k ? ",\"" : "\"") + std::to_string(k) + "\":1";
             return out + "}";
         },
         130, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Meter meters[2];
        const std::size_t counts[2] = {100'000, 400'000};
        for (int k = 0; k < 2; ++k) {
            const std::string input = c.text(counts[k]);
            meters[k] = measure([&] { (void)parse(input, false); });
        }
        EXPECT_EQ(meters[1].allocations, meters[0].allocations + c.moreBlocks);
        EXPECT_LE(meters[1].peak, c.perElement * static_cast<std::int64_t>(counts[1]))
            << "peak " << meters[1].peak << " for " << counts[1];
    }
}

TEST(JsoncHostile, IssuesUnderOneKeyShareItsLabel) {
    const std::string text = "{\"" + kLongKey + "\":{\"a\":1,\"a\":2,\"a\":3,\"b\":[nan]}}";
    const Parsed parsed = parse(text, false);
    ASSERT_EQ(parsed.issues.size(), 3u);
    EXPECT_EQ(parsed.issues[0].path, (std::vector<std::string>{kLongKey, "a"}));
    EXPECT_EQ(parsed.issues[2].path, (std::vector<std::string>{kLongKey, "b", "0"}));
    for (const Issue& issue : parsed.issues) EXPECT_EQ(issue.path.label(0).get(), parsed.issues[0].path.label(0).get());
    // Equal texts are equal paths, shared or not.
    EXPECT_EQ(parsed.issues[0].path, (Path{kLongKey, "a"}));
    EXPECT_EQ(std::hash<Issue>{}(parsed.issues[0]),
              std::hash<Issue>{}({.kind = Issue::Kind::duplicateKey, .path = {kLongKey, "a"}, .count = std::nullopt}));
    EXPECT_NE(parsed.issues[0].path, (Path{kLongKey, "b"}));
    EXPECT_NE(parsed.issues[0].path, (Path{kLongKey}));
    // Objects of one shape share each key's label.
    const Parsed elements = parse("[{\"b\":nan},{\"b\":inf}]", false);
    ASSERT_EQ(elements.issues.size(), 2u);
    EXPECT_EQ(elements.issues[1].path, (std::vector<std::string>{"1", "b"}));
    EXPECT_EQ(elements.issues[0].path.label(1).get(), elements.issues[1].path.label(1).get());
}

}  // namespace
}  // namespace tarnu::JSONC
