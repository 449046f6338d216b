/*
 * Checks the insertion-ordered JSON document through the JSON library's own interface: parsing,
 * dumping, lookup, erasure, conversion and speed. Inputs fall on both sides of the map's unindexed
 * limit of 8 members, because small objects are scanned in order and larger ones go through the
 * hash index, and both paths must behave alike.
 */
#include "core/foundation/ordered_document.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

namespace tarnu {
namespace {

struct RoundTrip {
    const char* name;
    std::string text;
    std::string written;
};

TEST(OrderedJson, WritesKeysInTheOrderMet) {
    // The third case has ten distinct keys, so the index exists by the time the repeated "k5"
    // arrives; it must be found there and overwritten in place. The last one keeps the largest
    // unsigned 64-bit integer exact and writes a float with its ".0".
    const std::vector<RoundTrip> cases = {
        {"small object", R"({"z":1,"a":2,"m":[3,{"y":true,"b":null}]})", R"({"z":1,"a":2,"m":[3,{"y":true,"b":null}]})"},
        {"repeated key keeps its first place and its last value", R"({"b":1,"a":2,"b":3})", R"({"b":3,"a":2})"},
        {"past the unindexed size",
         R"({"k9":9,"k8":8,"k7":7,"k6":6,"k5":5,"k4":4,"k3":3,"k2":2,"k1":1,"k0":0,"k5":55})",
         R"({"k9":9,"k8":8,"k7":7,"k6":6,"k5":55,"k4":4,"k3":3,"k2":2,"k1":1,"k0":0})"},
        {"texts and numbers", R"({"é":"\u00e9","n":-0.5e3,"u":18446744073709551615})",
         "{\"é\":\"é\",\"n\":-500.0,\"u\":18446744073709551615}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OrderedJson::parse(c.text).dump(), c.written);
    }
}

TEST(OrderedJson, MapOperationsKeepOrderAndIndex) {
    // Five members never build an index. Forty build one of 64 slots at the ninth member, and at
    // the 33rd, when it would be more than half full, rebuild it with 256.
    for (const int size : {5, 40}) {
        SCOPED_TRACE(size);
        OrderedJson object = OrderedJson::object();
        // Keys go in from highest to lowest, so a map that sorted them would fail the order
        // checks.
        for (int k = size - 1; k >= 0; --k) object["k" + std::to_string(k)] = k;
        // Setting an existing key keeps its place.
        object["k0"] = "zero";
        EXPECT_EQ(object.begin().key(), "k" + std::to_string(size - 1));
        EXPECT_EQ((--object.end()).key(), "k0");
        EXPECT_EQ(object.at("k0"), "zero");
        EXPECT_EQ(object.count("k1"), 1u);
        EXPECT_TRUE(object.contains("k2"));
        EXPECT_FALSE(object.contains("k" + std::to_string(size)));
        // Callers see the JSON library's exception type here, not the std::out_of_range that the
        // map's own lookup throws.
        EXPECT_THROW((void)object.at("missing"), nlohmann::json::out_of_range);
        // Erasing keeps the others findable, in order.
        EXPECT_EQ(object.erase("k1"), 1u);
        EXPECT_EQ(object.erase("k1"), 0u);
        object.erase(object.find("k2"));
        EXPECT_EQ(object.size(), static_cast<std::size_t>(size - 2));
        // Erasing shifts later members, so stale index entries would show up here as lost or
        // wrongly found keys.
        for (int k = 0; k < size; ++k) EXPECT_EQ(object.contains("k" + std::to_string(k)), k != 1 && k != 2) << k;
        std::string order;
        for (const auto& [key, value] : object.items()) order += key + ",";
        EXPECT_TRUE(order.ends_with("k3,k0,")) << order;
        // An erased key returns as a new one: it goes last, not back to its old place before "k0".
        object["k1"] = 1;
        EXPECT_EQ((--object.end()).key(), "k1");
    }
}

TEST(OrderedJson, ConvertsToAndFromThePlainDocument) {
    // The plain document sorts its keys, so the order b, a is already lost here and the ordered
    // copy can only take over a, b. Converting the other way sorts nested objects too.
    const nlohmann::json plain = nlohmann::json::parse(R"({"b":[1,{"d":2,"c":3}],"a":"x"})");
    const OrderedJson ordered(plain);
    EXPECT_EQ(ordered.dump(), R"({"a":"x","b":[1,{"c":3,"d":2}]})");
    EXPECT_TRUE(ordered.contains("b"));
    EXPECT_EQ(nlohmann::json(OrderedJson::parse(R"({"z":1,"a":[{"y":2,"x":3}]})")).dump(),
              R"({"a":[{"x":3,"y":2}],"z":1})");
    EXPECT_EQ(OrderedJson::parse(R"({"a":1,"b":2})"), OrderedJson::parse(R"({"a":1,"b":2})"));
    // Order is part of equality, since the map compares its members as a sequence.
    EXPECT_NE(OrderedJson::parse(R"({"a":1,"b":2})"), OrderedJson::parse(R"({"b":2,"a":1})"));
}

// An object of many keys reads in time close to an array of as many
// elements: no key is found by walking the members before it.
TEST(OrderedJson, ManyKeysReadInLinearTime) {
    constexpr int kKeys = 60'000;
    std::string keys = "{";
    std::string elements = "[";
    for (int k = 0; k < kKeys; ++k) {
        // Starting at 1,000,000 gives every name the same length, so both texts carry equal
        // strings.
        const std::string name = "\"k" + std::to_string(1'000'000 + k) + "\"";
        keys += (k ? "," : "") + name + ":1";
        elements += (k ? "," : "") + name + ",1";
    }
    keys += "}";
    elements += "]";
    const auto best = [](const std::string& text) {
        auto fastest = std::chrono::steady_clock::duration::max();
        // The fastest of three runs is the one least disturbed by other load on the machine.
        for (int run = 0; run < 3; ++run) {
            const auto start = std::chrono::steady_clock::now();
            const OrderedJson document = OrderedJson::parse(text);
            // The object must hold its last key, 1,000,000 + 59,999; the array, which has no keys,
            // must hold 120,000 elements.
            EXPECT_TRUE(document.contains("k1059999") || document.size() == 2 * kKeys);
            fastest = std::min(fastest, std::chrono::steady_clock::now() - start);
        }
        return fastest;
    };
    const auto object = best(keys);
    const auto array = best(elements);
    // Measuring against the array cancels out the machine's speed. Walking earlier members would
    // take about 1.8 billion comparisons for 60,000 keys, far beyond the factor of ten allowed for
    // hashing.
    EXPECT_LT(object, 10 * array) << std::chrono::duration<double>(object).count() << " s against "
                                  << std::chrono::duration<double>(array).count() << " s";
}

}  // namespace
}  // namespace tarnu
