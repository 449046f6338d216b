#include "core/incident/credential_shapes.h"

#include <gtest/gtest.h>

#include <string>

#include "core/guard-notices/guard_notice.h"

namespace tarnu {
namespace {

using namespace ProviderShapes;

TEST(ProviderShapes, TableByProvider) {
    struct Row {
        const char* provider;
        std::size_t keywords;
        // Per shape: prefix count, prefix length, charset, tail bounds.
        struct S {
            std::size_t prefixes;
            std::size_t prefixLength;  // 0: lengths differ
            Charset charset;
            std::int64_t minTail;
            std::optional<std::int64_t> maxTail;
        };
        std::vector<S> shapes;
    };
    const std::vector<Row> rows{
        {"aws", 5, {{4, 4, Charset::upperAlnum, 16, 16}}},
        {"github", 6, {{5, 4, Charset::alnum, 36, 36}, {1, 11, Charset::alnumUnderscore, 22, std::nullopt}}},
        {"gitlab", 1, {{1, 6, Charset::alnumUnderscoreDash, 20, std::nullopt}}},
        {"npm", 1, {{1, 4, Charset::alnum, 36, 36}}},
        {"slack", 3, {{3, 5, Charset::alnumDash, 10, std::nullopt}}},
        {"stripe", 6, {{6, 8, Charset::alnum, 10, 99}}},
        {"anthropic", 1, {{1, 7, Charset::alnumUnderscoreDash, 20, std::nullopt}}},
        {"openai", 1, {{4, 0, Charset::alnumUnderscoreDash, 20, std::nullopt}}},
        {"huggingface", 1, {{1, 3, Charset::alnum, 30, std::nullopt}}},
        {"privateKey", 1, {}},
    };
    ASSERT_EQ(entries().size(), rows.size());
    EXPECT_EQ(providers().front(), "aws");
    EXPECT_EQ(providers().back(), "privateKey");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Entry& e = entries()[i];
        const Row& r = rows[i];
        EXPECT_EQ(e.provider, r.provider);
        EXPECT_EQ(providers()[i], r.provider);
        EXPECT_EQ(e.keywords.size(), r.keywords) << r.provider;
        for (const auto& k : e.keywords) {
            std::string lower = k;
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            EXPECT_EQ(k, lower) << r.provider;
        }
        ASSERT_EQ(e.shapes.size(), r.shapes.size()) << r.provider;
        for (std::size_t j = 0; j < r.shapes.size(); ++j) {
            const Shape& s = e.shapes[j];
            EXPECT_EQ(s.prefixes.size(), r.shapes[j].prefixes) << r.provider;
            if (r.shapes[j].prefixLength) {
                for (const auto& p : s.prefixes) EXPECT_EQ(p.size(), r.shapes[j].prefixLength) << p;
            }
            EXPECT_EQ(s.charset, r.shapes[j].charset) << r.provider;
            EXPECT_EQ(s.minTail, r.shapes[j].minTail) << r.provider;
            EXPECT_EQ(s.maxTail, r.shapes[j].maxTail) << r.provider;
        }
    }
    // The four access-key prefixes are also aws's cues, in lower case; the
    // six github prefixes are its cues as written.
    EXPECT_EQ(entries()[0].keywords[0].size(), 3u);
    EXPECT_EQ(entries()[0].keywords[1], "akia");
    std::vector<std::string> githubPrefixes = entries()[1].shapes[0].prefixes;
    githubPrefixes.push_back(entries()[1].shapes[1].prefixes[0]);
    EXPECT_EQ(entries()[1].keywords, githubPrefixes);
    for (const auto& p : entries()[7].shapes[0].prefixes) EXPECT_TRUE(p.starts_with(entries()[7].shapes[0].prefixes.back()));
    EXPECT_EQ(entries()[9].keywords[0].substr(0, 5), "-----");
}

TEST(ProviderShapes, ShapeFits) {
    const Shape& npm = entries()[3].shapes[0];
    EXPECT_TRUE(npm.fits("npm_" + std::string(36, 'a')));
    EXPECT_FALSE(npm.fits("npm_" + std::string(35, 'a')));
    EXPECT_FALSE(npm.fits("npm_" + std::string(37, 'a')));
    EXPECT_FALSE(npm.fits("npm_" + std::string(35, 'a') + "-"));
    const Shape& aws = entries()[0].shapes[0];
    EXPECT_TRUE(aws.fits("AKIA" + std::string(16, 'Z')));
    EXPECT_FALSE(aws.fits("AKIA" + std::string(16, 'z')));
}

TEST(WalletKeyFile, PublicIdentifiers) {
    const std::string hex64(64, 'a');
    const std::string fullwidthA = "\uFF41";  // fullwidth small a
    struct Case {
        std::string candidate;
        std::string_view provider;
        bool expected;
    };
    const std::vector<Case> cases{
        {std::string(32, '1'), WalletKeyFile::solana, true},
        {std::string(44, 'z'), WalletKeyFile::solana, true},
        {std::string(31, '1'), WalletKeyFile::solana, false},
        {std::string(45, '1'), WalletKeyFile::solana, false},
        {std::string(31, '1') + "0", WalletKeyFile::solana, false},
        {std::string(31, '1') + "O", WalletKeyFile::solana, false},
        {std::string(31, '1') + "I", WalletKeyFile::solana, false},
        {std::string(31, '1') + "l", WalletKeyFile::near, false},
        {std::string(40, 'k'), WalletKeyFile::near, true},
        {"0x" + hex64, WalletKeyFile::aptos, true},
        {"0x" + std::string(32, '0') + std::string(32, 'f'), WalletKeyFile::aptos, true},
        {"0x" + std::string(63, 'a') + "A", WalletKeyFile::aptos, false},
        {"0x" + std::string(63, 'a') + "F", WalletKeyFile::aptos, false},
        {"0x" + std::string(63, 'a'), WalletKeyFile::aptos, false},
        {"0x" + std::string(65, 'a'), WalletKeyFile::aptos, false},
        {"00" + hex64, WalletKeyFile::aptos, false},
        {hex64 + "aa", WalletKeyFile::aptos, false},
        {"0x" + std::string(63, 'a') + "g", WalletKeyFile::aptos, false},
        {"0x" + std::string(63, 'a') + fullwidthA, WalletKeyFile::aptos, true},
        {"0x" + std::string(63, 'a') + "\uFF21", WalletKeyFile::aptos, false},  // fullwidth capital A
        {"0x" + hex64, WalletKeyFile::sui, false},
        {std::string(40, 'k'), WalletKeyFile::sui, false},
        {std::string(40, 'k'), "solana", false},
        {std::string(40, 'k'), "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WalletKeyFile::isPublicID(c.candidate, c.provider), c.expected)
            << c.provider << " " << c.candidate.size();
}

GuardNotice notice(GuardID guard, FindingKind kind, std::optional<std::string> concept_) {
    FindingFacts facts;
    facts.concept_ = std::move(concept_);
    return GuardNotice(GuardNotice::Init{
        .guardID = std::move(guard), .kind = kind, .subject = NoticeSubject::shell(), .facts = std::move(facts)});
}

TEST(WalletKeyFile, KeyRows) {
    EXPECT_EQ(WalletKeyFile::providers().size(), 4u);
    struct Case {
        GuardID guard;
        FindingKind kind;
        std::optional<std::string> concept_;
        bool expected;
    };
    const std::vector<Case> cases{
        {GuardID::seeds(), FindingKind::devSecret, "solana-cli", true},
        {GuardID::seeds(), FindingKind::devSecret, "sui-cli", true},
        {GuardID::seeds(), FindingKind::devSecret, "near-cli", true},
        {GuardID::seeds(), FindingKind::devSecret, "aptos-cli", true},
        {GuardID::wallet(), FindingKind::devSecret, "solana-cli", false},
        {GuardID::seeds(), FindingKind::other, "solana-cli", false},
        {GuardID::seeds(), FindingKind::devSecret, std::nullopt, false},
        {GuardID::seeds(), FindingKind::devSecret, "Solana-cli", false},
        {GuardID::seeds(), FindingKind::devSecret, "aws", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WalletKeyFile::isKeyRow(notice(c.guard, c.kind, c.concept_)), c.expected)
            << c.guard.rawValue << " " << c.concept_.value_or("-");
}

}  // namespace
}  // namespace tarnu
