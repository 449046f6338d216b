/*
 * Pins down which texts the identity types accept and how they fail. Most tests run a table of
 * rows through one factory and print the row's text on a mismatch, with pairs of rows on both
 * sides of a limit. The others cover the reserved rule, the JSON forms, and equality and hashing.
 * Decoding failures go through identityError, which separates an identity error from an exception
 * of the JSON reader.
 */
#include "core/findings/pack_identity.h"

#include <unordered_set>

#include <gtest/gtest.h>

#include "core/foundation/ordered_document.h"

namespace tarnu {
namespace {

// The text of the PackIdentityError thrown by `decode`, or "" when another
// exception or none came out.
template <typename Decode>
std::string identityError(Decode decode) {
    // The empty result covers both another exception and no exception, so a test that must tell
    // these apart needs an EXPECT_THROW besides.
    try {
        decode();
    } catch (const PackIdentityError& e) {
        return e.field();
    } catch (...) {
        return "";
    }
    return "";
}

TEST(PackIdentity, RuleNames) {
    struct Case {
        std::string text;
        bool valid;
    };
    // The 40 and 41 byte rows sit on both sides of the length limit. The last row ends in a
    // two-byte UTF-8 character, which fails byte by byte.
    const Case cases[] = {
        {"a", true},
        {"curl-pipe-sh", true},
        {"x9", true},
        {std::string(40, 'a'), true},
        {std::string(41, 'a'), false},
        {"", false},
        {"-a", false},
        {"a-", false},
        {"A", false},
        {"a.b", false},
        {"a/b", false},
        {"a_b", false},
        {"a b", false},
        {"caf\xc3\xa9", false},
    };
    for (const auto& c : cases) EXPECT_EQ(PackIdentity::isRuleName(c.text), c.valid) << c.text;
}

TEST(CatalogID, ShapeAndDerivedProperties) {
    struct Case {
        std::string text;
        bool valid;
    };
    // "-" and "feeds-" are valid here although they would fail as rule names; the limit lies
    // between 16 and 17 bytes.
    const Case cases[] = {
        {"public", true},     {"-", true},          {"feeds-", true}, {std::string(16, 'a'), true},
        {"", false},          {std::string(17, 'a'), false},          {"Public", false},
        {"a.b", false},       {"a_b", false},
    };
    for (const auto& c : cases) EXPECT_EQ(CatalogID::make(c.text).has_value(), c.valid) << c.text;

    std::vector<std::string> known;
    for (const auto& id : CatalogID::known()) known.push_back(id.rawValue());
    // Compares whole vectors, so a changed order fails as well as a missing or added catalog.
    EXPECT_EQ(known, (std::vector<std::string>{"bundled", "public", "tarnu-feeds", "linked", "local"}));
    EXPECT_EQ(CatalogID::feeds().description(), "tarnu-feeds");

    struct Derived {
        std::string text;
        bool firstParty, userAdded, registry;
    };
    // "tarnu-feeds" is the row that is first-party and still has registry metadata, so neither
    // property can be computed from the other.
    const Derived derived[] = {
        {"bundled", true, false, false},  {"public", false, false, true}, {"tarnu-feeds", true, false, true},
        {"linked", false, true, false},   {"local", false, true, false},  {"other", false, false, true},
    };
    for (const auto& d : derived) {
        // The optional is dereferenced unchecked, so every text in the table above must be a valid
        // catalog.
        const auto id = *CatalogID::make(d.text);
        EXPECT_EQ(id.isFirstParty(), d.firstParty) << d.text;
        EXPECT_EQ(id.isUserAdded(), d.userAdded) << d.text;
        EXPECT_EQ(id.hasRegistryMetadata(), d.registry) << d.text;
    }
}

TEST(PackID, Shape) {
    // 96 bytes of valid labels: 47 + "." + 48.
    const std::string ninetySix = std::string(47, 'a') + "." + std::string(48, 'b');
    struct Case {
        std::string text;
        bool valid;
    };
    // Adding "c" to the 96-byte text leaves both labels valid, so that row fails on length alone.
    // The rows with misplaced dots each produce an empty label at the start, middle or end.
    const Case cases[] = {
        {"a.b", true},
        {"com.example.pack-one", true},
        {"x.9-9.z", true},
        {ninetySix, true},
        {ninetySix + "c", false},
        {"a", false},
        {"", false},
        {"a..b", false},
        {".a.b", false},
        {"a.b.", false},
        {"-a.b", false},
        {"a-.b", false},
        {"a.-b", false},
        {"a.b-", false},
        {"a_b.c", false},
        {"a.b_c", false},
        {"A.b", false},
        {"a/b.c", false},
    };
    for (const auto& c : cases) EXPECT_EQ(PackID::make(c.text).has_value(), c.valid) << c.text;
}

TEST(PackID, ReservedNamespaces) {
    struct Case {
        std::string text;
        bool reserved;
    };
    // The near misses differ from a reserved prefix just where its final dot stands, as in
    // "com.applex.a" and "com.apple-x.a", or only in letter case.
    const Case cases[] = {
        {"tarnu.x", true},         {"com.apple.finder", true}, {"com.korvanel", true}, {"com.valdrm.a", true},
        {"apple", true},           {"com.tarnu.a.b", true},    {"tarnux.a", false},    {"com.applex.a", false},
        {"com.apple-x.a", false},  {"Tarnu.x", false},         {"COM.APPLE.x", false}, {"org.example", false},
        {"tarnu.", true},  // the test is on the text alone
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PackID::isReservedText(c.text), c.reserved) << c.text;
        // Rows such as "apple" and "tarnu." are reserved texts but not valid pack ids, so the
        // member function is checked only where a PackID can be made.
        if (auto id = PackID::make(c.text)) {
            EXPECT_EQ(id->isReserved(), c.reserved) << c.text;
        }
    }
    // Fails when a prefix is added or dropped, a reminder to extend the table above.
    EXPECT_EQ(PackID::reservedPrefixes().size(), 6u);
}

TEST(PackKey, ReservedPackOnlyInFirstPartyCatalogs) {
    // A reserved id is still a valid PackID; only pairing it with a catalog can be refused.
    const auto apple = *PackID::make("com.apple.checks");
    EXPECT_FALSE(PackKey::make(CatalogID::public_(), apple));
    EXPECT_FALSE(PackKey::make(CatalogID::local(), apple));
    // A well-formed catalog outside the known list gets no first-party rights.
    EXPECT_FALSE(PackKey::make(*CatalogID::make("elsewhere"), apple));
    EXPECT_TRUE(PackKey::make(CatalogID::bundled(), apple));
    EXPECT_TRUE(PackKey::make(CatalogID::feeds(), apple));
    EXPECT_TRUE(PackKey::make(CatalogID::local(), *PackID::make("org.example")));

    const auto key = *PackKey::make(CatalogID::public_(), *PackID::make("org.example.pack"));
    EXPECT_EQ(key.description(), "public/org.example.pack");
    // Comparing the dumped text also fixes the key order, catalog before pack.
    EXPECT_EQ(key.toJson().dump(), R"({"catalog":"public","pack":"org.example.pack"})");
    EXPECT_EQ(PackKey::fromJson(key.toJson()), key);
    // Covers the plain JSON overload, with the keys in the opposite order to show that decoding
    // goes by name.
    EXPECT_EQ(PackKey::fromJson(nlohmann::json::parse(R"({"pack":"org.example.pack","catalog":"public"})")), key);
}

TEST(PackKey, DecodingErrorsNameTheField) {
    struct Case {
        const char* json;
        const char* field;  // "" : the JSON reader's own error
    };
    // The first row has two well-formed fields and fails only on their combination. The last three
    // fail in the JSON reader: a missing key, a number for a string, and an array for an object.
    const Case cases[] = {
        {R"({"catalog":"local","pack":"tarnu.evil"})", "reserved pack namespace"},
        {R"({"catalog":"Local","pack":"org.example"})", "catalog"},
        {R"({"catalog":"local","pack":"org"})", "pack"},
        // The catalog is read before the pack.
        {R"({"catalog":"","pack":"org"})", "catalog"},
        {R"({"catalog":"local"})", ""},
        {R"({"catalog":5,"pack":"org.example"})", ""},
        {R"(["local","org.example"])", ""},
    };
    for (const auto& c : cases) {
        const auto json = OrderedJson::parse(c.json);
        EXPECT_EQ(identityError([&] { PackKey::fromJson(json); }), c.field) << c.json;
        // An empty result from identityError could also mean that nothing was thrown, so these
        // rows must show the reader's exception as well.
        if (!*c.field) {
            EXPECT_THROW(PackKey::fromJson(json), nlohmann::json::exception) << c.json;
        }
    }
}

TEST(Identities, StringJsonFormsValidate) {
    EXPECT_EQ(CatalogID::fromJson(OrderedJson("public")), CatalogID::public_());
    EXPECT_EQ(identityError([] { CatalogID::fromJson(OrderedJson("PUBLIC")); }), "catalog");
    EXPECT_EQ(PackID::fromJson(OrderedJson("a.b")), *PackID::make("a.b"));
    EXPECT_EQ(identityError([] { PackID::fromJson(OrderedJson("ab")); }), "pack");
    EXPECT_EQ(CheckID::fromJson(OrderedJson("tarnu/wallet/seed-file")), *CheckID::wallet("seed-file"));
    // The text has the right three parts, but "other" is none of the device check areas.
    EXPECT_EQ(identityError([] { CheckID::fromJson(OrderedJson("tarnu/other/x")); }), "check");
    EXPECT_EQ(CheckID::posture("fw")->toJson().dump(), R"("tarnu/posture/fw")");
    // A value of the wrong type is the reader's error, not an identity error.
    EXPECT_THROW(CatalogID::fromJson(OrderedJson(3)), nlohmann::json::type_error);
    EXPECT_THROW(CheckID::fromJson(OrderedJson::array()), nlohmann::json::type_error);
}

TEST(CheckID, Shape) {
    struct Case {
        std::string text;
        bool valid;
    };
    // "tarnu-feeds/tarnu.core/rule" passes because only the exact catalog "tarnu" selects the
    // device check branch; the general branch then allows the reserved pack in a first-party
    // catalog. "//" has the required two slashes but fails on its empty parts.
    const Case cases[] = {
        {"tarnu/posture/firewall-off", true},
        {"tarnu/exposure/ssh", true},
        {"tarnu/wallet/seed", true},
        {"tarnu/network/ssh", false},
        {"tarnu/org.example/ssh", false},
        {"public/org.example/rule-1", true},
        {"public/org.example/rule-1/x", false},
        {"public/org.example/", false},
        {"public/org.example/-rule", false},
        {"public/org.example/Rule", false},
        {"public/org/rule", false},
        {"Public/org.example/rule", false},
        {"public/com.apple.x/rule", false},
        {"bundled/com.apple.x/rule", true},
        {"tarnu-feeds/tarnu.core/rule", true},
        {"public/org.example", false},
        {"", false},
        {"//", false},
    };
    for (const auto& c : cases) EXPECT_EQ(CheckID::make(c.text).has_value(), c.valid) << c.text;
}

TEST(CheckID, BuiltFromPartsValidatesTheWhole) {
    const auto key = *PackKey::make(CatalogID::linked(), *PackID::make("io.example.pack"));
    EXPECT_EQ(CheckID::make(key, "rule-a")->rawValue(), "linked/io.example.pack/rule-a");
    // The joined text is "linked/io.example.pack/a/b", refused for its third slash.
    EXPECT_FALSE(CheckID::make(key, "a/b"));
    // An empty check leaves a text ending in "/", whose last part is no rule name.
    EXPECT_FALSE(CheckID::make(key, ""));

    EXPECT_EQ(CheckID::posture("fw")->rawValue(), "tarnu/posture/fw");
    EXPECT_EQ(CheckID::exposure("ssh")->rawValue(), "tarnu/exposure/ssh");
    EXPECT_EQ(CheckID::wallet("seed")->rawValue(), "tarnu/wallet/seed");
    // The loop keeps the temporary vector alive until it ends, so `bad` stays valid. The 41-byte
    // row shows that the length limit applies to the name and not to the whole check text.
    for (const std::string& bad : std::vector<std::string>{"", "Fw", "a/b", "-x", std::string(41, 'a')})
        EXPECT_FALSE(CheckID::posture(bad)) << bad;
}

TEST(Identities, EqualityAndHashByText) {
    // Needs both the std::hash specialization and operator== of PackKey, and the two must agree on
    // equal texts.
    std::unordered_set<PackKey> keys;
    keys.insert(*PackKey::make(CatalogID::public_(), *PackID::make("a.b")));
    keys.insert(*PackKey::make(*CatalogID::make("public"), *PackID::make("a.b")));
    keys.insert(*PackKey::make(CatalogID::local(), *PackID::make("a.b")));
    // The first two keys have the same texts, though one catalog comes from the accessor and the
    // other from make(), so they collapse into one. The third differs in its catalog alone.
    EXPECT_EQ(keys.size(), 2u);
    EXPECT_EQ(PackIdentityError::invalid("rule"), PackIdentityError::invalid("rule"));
    EXPECT_NE(PackIdentityError::invalid("rule"), PackIdentityError::invalid("codes"));
    // The pointer from what() refers to the temporary error, which lives until this comparison is
    // done.
    EXPECT_STREQ(PackIdentityError::invalid("digest").what(), "digest");
}

}  // namespace
}  // namespace tarnu
