/*
 * Pins how version texts are read, ordered and refused under the two grammars. Most tests feed
 * short texts to reads or order and compare the outcome with tables of expected results; a few
 * read one dense text and look at the parsed fields. Ascending chains go through expectAscending,
 * which asks order about the pairs in both directions, while the Same tables hold different
 * spellings of one version. The last tests use numbers beyond 64 bits and texts around and far
 * above the byte cap.
 */
#include "core/repo-state/package_version_order.h"

#include <gtest/gtest.h>

#include <limits>

namespace tarnu {
namespace {

using PackageVersionOrder::Numeral;
using PackageVersionOrder::order;
using PackageVersionOrder::reads;
constexpr auto semver = PackageVersionGrammar::semver;
constexpr auto pep440 = PackageVersionGrammar::pep440;

// Turns an answer into a word, so a failed check prints "lower" or "absent". The empty optional is
// tested first because the comparisons below dereference it.
std::string name(std::optional<std::strong_ordering> o) {
    if (!o) return "absent";
    return *o < 0 ? "lower" : *o > 0 ? "higher" : "same";
}

// Every earlier text of a chain is lower than every later one, each is the
// same as itself, and the answer flips when the arguments swap.
void expectAscending(const std::vector<std::string>& chain, PackageVersionGrammar grammar) {
    // Compares all pairs, not just neighbours, so an order that fails to carry over from one step
    // to the next is caught. A chain of 8 texts gives 8 self checks and 28 pairs, each asked both
    // ways. A text that does not read fails its self check with "absent".
    for (std::size_t i = 0; i < chain.size(); ++i) {
        EXPECT_EQ(name(order(chain[i], chain[i], grammar)), "same") << chain[i];
        for (std::size_t j = i + 1; j < chain.size(); ++j) {
            EXPECT_EQ(name(order(chain[i], chain[j], grammar)), "lower") << chain[i] << " vs " << chain[j];
            EXPECT_EQ(name(order(chain[j], chain[i], grammar)), "higher") << chain[j] << " vs " << chain[i];
        }
    }
}

TEST(Numeral, OrdersByLengthThenDigitsAndReadsRuns) {
    EXPECT_EQ(Numeral::from(0).digits, "0");
    // The largest 64-bit value has 20 digits, so the conversion must keep them all.
    EXPECT_EQ(Numeral::from(std::numeric_limits<std::uint64_t>::max()).digits, "18446744073709551615");
    // A run of zeros keeps one digit, while the empty run below is absent, not zero.
    EXPECT_EQ(Numeral::read("000")->digits, "0");
    EXPECT_EQ(Numeral::read("0042")->digits, "42");
    EXPECT_FALSE(Numeral::read(""));
    EXPECT_FALSE(Numeral::read("4a"));
    EXPECT_LT(Numeral::from(9), Numeral::from(10));  // text order would say otherwise
    // With equal lengths the first differing digit decides: 1 against 2, although 9 is above 1 in
    // the last place.
    EXPECT_LT(Numeral::from(19), Numeral::from(21));
    EXPECT_EQ(*Numeral::read("007"), Numeral::from(7));
}

TEST(PackageVersionGrammar, RawValuesBothWays) {
    for (auto g : {semver, pep440}) EXPECT_EQ(parsePackageVersionGrammar(toString(g)), g);
    EXPECT_FALSE(parsePackageVersionGrammar("npm"));
    EXPECT_FALSE(parsePackageVersionGrammar("SEMVER"));
}

TEST(PackageVersionOrder, InputGateAppliesToBothGrammars) {
    // The prefix is 6 bytes, so 122 more make exactly 128, the longest text allowed. The Python
    // text has a 4-byte prefix and takes 124. One further byte in the table must turn each into a
    // refusal.
    const std::string at128 = "1.0.0-" + std::string(122, 'a');
    ASSERT_EQ(at128.size(), 128u);
    const std::string at128py = "1.0+" + std::string(124, 'a');
    ASSERT_EQ(at128py.size(), 128u);
    struct Case {
        std::string text;
        PackageVersionGrammar grammar;
        bool reads;
    };
    // Spaces, control bytes and non-ASCII bytes are refused, not trimmed or skipped. The NUL case
    // passes its length of 4 explicitly: built from a plain C string it would end at the NUL and
    // become "1.0", which reads.
    const Case cases[] = {
        {at128, semver, true},
        {at128 + "a", semver, false},
        {at128py, pep440, true},
        {at128py + "a", pep440, false},
        {"", semver, false},
        {"", pep440, false},
        {" 1.0.0", semver, false},
        {"1.0.0 ", semver, false},
        {" 1.0", pep440, false},
        {"1.0 ", pep440, false},
        {"1.0.0\t", semver, false},
        {"1.0\x7f", pep440, false},
        {"1.0.0-\xc3\xa9", semver, false},
        {"1.0+\xc3\xa9", pep440, false},
        {std::string("1.0\0", 4), pep440, false},
    };
    // The size is printed as well because some of these texts hold bytes that do not show.
    for (const auto& c : cases) EXPECT_EQ(reads(c.text, c.grammar), c.reads) << c.text.size() << " bytes: " << c.text;
}

TEST(SemanticVersion, ReadsLenientFormsAndRefusesTheRest) {
    struct Case {
        const char* text;
        bool reads;
    };
    // Missing parts, leading zeros and empty identifiers are accepted, but a core number may not
    // be empty ("1.", ".1"), a fourth one is refused, and so is a second "+". Only a single
    // lower-case "v" may lead.
    const Case cases[] = {
        {"v1.2.3", true},    {"V1.2.3", false},     {"vv1.2.3", false},  {"1", true},
        {"1.2", true},       {"01.2.3", true},      {"1.2.3.4", false},  {"1.2.x", false},
        {"1.", false},       {"1.2.3.", false},     {"x1", false},       {"v", false},
        {"1.2.3a", false},   {"1.0.0-", true},      {"1.0.0--", true},   {"1.0.0-a..b", true},
        {"1.0.0-a_b", false}, {"1.0.0+", true},     {"1.0.0+a_b", false}, {"1.0.0+a..b", true},
        {"1.0.0-rc.1+b.7", true}, {"1.0.0+b-1+c", false}, {"1-alpha", true}, {".1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(reads(c.text, semver), c.reads) << c.text;

    // One text covers several rules: the "v" goes, "01" becomes 1 and the missing patch becomes 0.
    // "0alpha" is text because not all of it is digits, "007" is the number 7, a lone "-" is text,
    // and "+meta" leaves nothing behind.
    const auto v = SemanticVersion::read("v01.2-0alpha.007.-+meta");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->core, (std::vector{Numeral::from(1), Numeral::from(2), Numeral::from(0)}));
    using Id = SemanticVersion::Identifier;
    EXPECT_EQ(v->pre, (std::vector<Id>{Id{Id::Text{"0alpha"}}, Id{Id::Number{Numeral::from(7)}}, Id{Id::Text{"-"}}}));
    EXPECT_FALSE(SemanticVersion::read("1.0.0+meta")->pre);
}

TEST(SemanticVersion, Ordering) {
    // Shows the pre-release rules in one chain: the shorter list is lower (alpha, alpha.1), a
    // number is below text (alpha.1, alpha.beta), numbers compare by value (2 before 11), and the
    // plain release is highest.
    expectAscending({"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                     "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0"},
                    semver);
    // Missing parts count as zero, so "0.1" is 0.1.0 and stands above 0.0.1, and 0.9.9 is below
    // 0.10.0 because 10 has more digits than 9.
    expectAscending({"0.0.1", "0.1", "0.9.9", "0.10.0", "1.2", "1.2.1", "2"}, semver);
    // A text identifier that is a prefix of another is lower; ASCII order otherwise.
    expectAscending({"1.0.0-A", "1.0.0-a", "1.0.0-ab", "1.0.0-b"}, semver);

    struct Same {
        const char* a;
        const char* b;
    };
    // An empty identifier equals "-", which is why "1.0.0-" matches "1.0.0--". Build metadata has
    // no say, even when it differs.
    const Same same[] = {
        {"1", "1.0.0"},           {"01.2.3", "1.2.3"},       {"v1.2.3", "1.2.3"},
        {"1.0.0+build.7", "1.0.0+other"}, {"1.0.0-", "1.0.0--"}, {"1.0.0-a..b", "1.0.0-a.-.b"},
        {"1.0.0-01", "1.0.0-1"},   {"1.0.0-rc.1+x", "1.0.0-rc.1"},
    };
    for (const auto& s : same) EXPECT_EQ(name(order(s.a, s.b, semver)), "same") << s.a << " vs " << s.b;
}

TEST(PythonVersion, ReadsLenientFormsAndRefusesTheRest) {
    struct Case {
        const char* text;
        bool reads;
    };
    // A dash after the release needs a number ("1.0-1" is a post-release, "1.0-" is refused), yet
    // a separator may trail a named part ("1.0a-"). Named parts may not repeat or change order,
    // and empty local pieces are refused, unlike empty semver identifiers.
    const Case cases[] = {
        {"1.0", true},         {"V1.0", true},          {"v1.0", true},         {"1!0.1", true},
        {"!1.0", false},       {"1!", false},           {"a1", false},          {"1.0RC1", true},
        {"1.0-rc.1", true},    {"1.0_c_1", true},       {"1.0.post", true},     {"1.0-1", true},
        {"1.0-", false},       {"1.0+", false},         {"1.0+a..b", false},    {"1.0+a.-b", false},
        {"1.0+ABC", true},     {"1.0+a_b-c.1", true},   {"1.0+a!b", false},     {"1.0.dev", true},
        {"1.0a.dev1", true},   {"1.0a-", true},         {"1.0.x", false},       {"1.0a1b1", false},
        {"1.0.post1.post2", false}, {"1.0dev1a1", false}, {"1.0.0.0.0.0.0.1", true}, {"1.0!2", false},
    };
    for (const auto& c : cases) EXPECT_EQ(reads(c.text, pep440), c.reads) << c.text;

    // Traces the full form: epoch 2; release 1.0.0 cut to 1; "RC.3" as stage 2, number 3; the bare
    // "-4" as post 4; "Dev5" as dev 5; and a local label split at the dash, lower-cased, with 007
    // read as 7.
    const auto v = PythonVersion::read("V2!01.0.0RC.3-4.Dev5+Ubuntu-007");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->epoch, Numeral::from(2));
    EXPECT_EQ(v->release, (std::vector{Numeral::from(1)}));
    ASSERT_TRUE(v->pre);
    EXPECT_EQ(v->pre->stage, Numeral::from(2));
    EXPECT_EQ(v->pre->number, Numeral::from(3));
    EXPECT_EQ(v->post, Numeral::from(4));
    EXPECT_EQ(v->dev, Numeral::from(5));
    using Id = SemanticVersion::Identifier;
    EXPECT_EQ(v->local, (std::vector<Id>{Id{Id::Text{"ubuntu"}}, Id{Id::Number{Numeral::from(7)}}}));

    // Removing trailing zeros leaves nothing of an all-zero release, so "0" and "0.0" share the
    // empty list.
    EXPECT_TRUE(PythonVersion::read("0.0")->release.empty());
    // With no number after a named part, a separator before a letter belongs
    // to the next part.
    const auto a = PythonVersion::read("1.0a.dev1");
    ASSERT_TRUE(a && a->pre && a->dev);
    EXPECT_EQ(a->pre->number, Numeral::from(0));
    EXPECT_EQ(*a->dev, Numeral::from(1));
}

TEST(PythonVersion, Ordering) {
    expectAscending({"1.0.dev1", "1.0a1", "1.0b2", "1.0rc1", "1.0", "1.0.post1", "1.1.dev0"}, pep440);
    expectAscending({"1.0.post1.dev2", "1.0.post1"}, pep440);
    // The dev and post parts nest inside a pre-release: all forms of 1.0a1 stay below 1.0a2, and a
    // dev build stays below what it leads to.
    expectAscending({"1.0a1.dev1", "1.0a1", "1.0a1.post1.dev1", "1.0a1.post1", "1.0a2"}, pep440);
    // The epoch outranks the release, so 1!0.1 is above 2.0.
    expectAscending({"2.0", "1!0.1", "1!1.0", "2!0"}, pep440);
    // In a local label numbers are above text, the reverse of semver: abd is below 5. Having no
    // label is lowest.
    expectAscending({"1.0", "1.0+abc", "1.0+abc.1", "1.0+abd", "1.0+5", "1.0+5.a", "1.0+6"}, pep440);
    expectAscending({"1.0", "1.0.1", "1.1", "1.9", "1.10"}, pep440);

    struct Same {
        const char* a;
        const char* b;
    };
    // "c", "pre" and "preview" are spellings of "rc"; "r", "rev" and a bare "-1" are spellings of
    // "post". A missing number counts as 0.
    const Same same[] = {
        {"1.0", "1.0.0"},      {"1.0RC1", "1.0-rc.1"}, {"1.0RC1", "1.0c1"},   {"1.0RC1", "1.0pre1"},
        {"1.0rc1", "1.0preview1"}, {"1.0alpha", "1.0a0"}, {"1.0a", "1.0a0"},   {"1.0beta_2", "1.0b2"},
        {"1.0-1", "1.0.post1"}, {"1.0-1", "1.0r1"},   {"1.0rev1", "1.0r1"},   {"1.0.post", "1.0.post0"},
        {"0", "0.0"},          {"0!1", "1"},           {"1.0+Ubuntu.1", "1.0+ubuntu-01"}, {"01.02", "1.2"},
    };
    for (const auto& s : same) {
        EXPECT_EQ(name(order(s.a, s.b, pep440)), "same") << s.a << " vs " << s.b;
        // Two absent results would be equal too; the check before this one fails in that case.
        EXPECT_EQ(PythonVersion::read(s.a), PythonVersion::read(s.b)) << s.a << " vs " << s.b;
    }
}

TEST(PackageVersionOrder, AbsentWhenEitherTextDoesNotRead) {
    for (auto g : {semver, pep440}) {
        EXPECT_EQ(name(order("1.0", "nope", g)), "absent");
        EXPECT_EQ(name(order("nope", "1.0", g)), "absent");
        // Identical texts that do not read are still absent, not the same.
        EXPECT_EQ(name(order("", "", g)), "absent");
    }
    // The grammar decides: these read under one only.
    EXPECT_EQ(name(order("1.0a1", "1.0", semver)), "absent");
    EXPECT_EQ(name(order("1.0.0-x.1", "1.0", pep440)), "absent");
    // Here "1.0" is filled up to 1.0.0, and the pre-release of that version is lower.
    EXPECT_EQ(name(order("1.0.0-x.1", "1.0", semver)), "lower");
    EXPECT_EQ(name(order("1.0a1", "1.0", pep440)), "lower");
}

TEST(PackageVersionOrder, HugeNumbersCompareWithoutOverflow) {
    // 19 nines still fit in 64 bits and 20 do not, so the pair straddles the limit.
    const std::string nines19(19, '9'), nines20(20, '9');
    const std::string past64 = "18446744073709551616";  // one above the largest 64-bit value
    for (auto g : {semver, pep440}) {
        EXPECT_EQ(name(order(nines20, nines19, g)), "higher");
        // The lower text is the longer one, 21 bytes against 20, so the digit count of the first
        // number must decide, not the text length.
        EXPECT_EQ(name(order(nines19 + ".0", nines20, g)), "lower");
        EXPECT_EQ(name(order(past64, "18446744073709551615", g)), "higher");
        EXPECT_EQ(name(order("000" + past64, past64, g)), "same");
    }
    const std::string hundred(100, '9');
    // Both numbers have 100 digits and differ only in the last, 9 against 8. The texts stay under
    // the cap at 106 bytes.
    EXPECT_EQ(name(order("1.0.0-" + hundred, "1.0.0-" + hundred.substr(1) + "8", semver)), "higher");
    EXPECT_EQ(name(order("1.0.post" + hundred, "1.0.post" + hundred.substr(1), pep440)), "higher");
    EXPECT_EQ(name(order(hundred + "!1", "99!1", pep440)), "higher");
}

TEST(PackageVersionOrder, OversizedTextsAreRefusedWhole) {
    // A hostile text of a mebibyte reads as nothing, whatever it holds.
    const std::string digits(1 << 20, '9');
    // Half a mebi of "1." pairs plus a final "1": many small components, where the other text is
    // one huge number.
    const std::string dots = [] {
        std::string s;
        for (int i = 0; i < (1 << 19); ++i) s += "1.";
        return s + "1";
    }();
    for (auto g : {semver, pep440}) {
        EXPECT_FALSE(reads(digits, g));
        EXPECT_FALSE(reads(dots, g));
        EXPECT_EQ(name(order(digits, "1", g)), "absent");
    }
    // The longest texts that do read: many components, many identifiers.
    std::string manyComponents = "1";
    while (manyComponents.size() + 2 <= PackageVersionOrder::maximumBytes) manyComponents += ".1";
    const auto v = PythonVersion::read(manyComponents);
    ASSERT_TRUE(v);
    // The loop adds 2 bytes at a time from 1 and stops at 127, giving 64 components. They are
    // ones, so no trailing zeros are removed.
    EXPECT_EQ(v->release.size(), (manyComponents.size() + 1) / 2);
    std::string manyIdentifiers = "1.0.0-";
    while (manyIdentifiers.size() + 1 <= PackageVersionOrder::maximumBytes) manyIdentifiers += ".";
    const auto s = SemanticVersion::read(manyIdentifiers);
    ASSERT_TRUE(s && s->pre);
    // 122 dots after the dash separate 123 empty identifiers, which is 128 - 5.
    EXPECT_EQ(s->pre->size(), manyIdentifiers.size() - 5);
}

}  // namespace
}  // namespace tarnu
