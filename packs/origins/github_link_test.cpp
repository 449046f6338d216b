#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "packs/origins/github_link.h"
#include "packs/origins/url_components.h"

namespace tarnu {
namespace {

using Refusal = GitHubLink::Refusal;

struct Expect {
    std::string owner;
    std::string repo;
    std::optional<std::string> ref;
};

std::string describe(const std::expected<GitHubLink, Refusal>& result) {
    if (!result) return result.error() == Refusal::commit ? "commit" : "notGitHub";
    return result->fullName() + (result->ref() ? "@" + *result->ref() : "");
}

TEST(GitHubLink, ParsesWhatUsersPaste) {
    const std::string hex40(40, 'a');
    const std::string hex64(64, 'F');
    struct Case {
        std::string text;
        std::string result;  // owner/repo[@ref], "notGitHub" or "commit"
    };
    const Case cases[] = {
        {"acme/rules", "acme/rules"},
        {"  acme/rules\n", "acme/rules"},
        {"\t\u00a0acme/rules\u2028", "acme/rules"},
        {"", "notGitHub"},
        {" \n\t", "notGitHub"},
        {"acme/rules/", "notGitHub"},
        {"/acme/rules", "notGitHub"},
        {"acme", "notGitHub"},
        {"acme/rules.git", "notGitHub"},
        {"acme/rules?ref=x", "notGitHub"},
        {"https://github.com/acme/rules.git", "acme/rules"},
        {"https://github.com/acme/rules.GIT", "acme/rules"},
        {"https://github.com/acme/rules", "acme/rules"},
        {"http://www.github.com/acme/rules/", "acme/rules"},
        {"HTTPS://GitHub.COM/acme/rules", "acme/rules"},
        {"github.com/acme/rules", "acme/rules"},
        {"GITHUB.COM/acme/rules", "notGitHub"},
        {"https://github.com//acme//rules", "acme/rules"},
        {"https://github.com/acme/rules?tab=readme#top", "acme/rules"},
        {"https://github.com/acme/rules/tree/feature/x", "acme/rules@feature/x"},
        {"https://github.com/acme/rules/tree/" + hex40, "commit"},
        {"https://github.com/acme/rules/tree/" + hex64, "commit"},
        {"https://github.com/acme/rules/commits", "commit"},
        {"https://github.com/acme/rules/commit/" + hex40, "commit"},
        {"https://github.com/acme/rules/commits/main", "commit"},
        {"https://github.com/acme/rules/tree", "notGitHub"},
        {"https://github.com/acme/rules/releases", "acme/rules"},
        {"https://github.com/acme/rules/releases/latest", "acme/rules"},
        {"https://github.com/acme/rules/releases/tag/1.2", "acme/rules@1.2"},
        {"https://github.com/acme/rules/releases/tag/" + hex40, "commit"},
        {"https://github.com/acme/rules/releases/download/1.2/x.zip", "notGitHub"},
        {"https://github.com/acme/rules/releases/tag", "notGitHub"},
        {"https://github.com/acme/rules/blob/main/README.md", "notGitHub"},
        {"https://github.com/acme/rules/issues", "notGitHub"},
        {"https://github.com/acme/rules/tree/bad..ref", "notGitHub"},
        {"https://github.com/acme/rules/tree/a%2Fb", "acme/rules@a/b"},
        {"https://github.com:443/acme/rules", "notGitHub"},
        {"https://git@github.com/acme/rules", "notGitHub"},
        {"https://u:p@github.com/acme/rules", "notGitHub"},
        {"git@github.com:acme/rules.git", "notGitHub"},
        {"acme:rules", "notGitHub"},
        {"https://gitlab.com/acme/rules", "notGitHub"},
        {"https://github.com.evil.example/acme/rules", "notGitHub"},
        {"https://evil.example/github.com/acme/rules", "notGitHub"},
        {"ftp://github.com/acme/rules", "notGitHub"},
        {"https://github.com/acme", "notGitHub"},
        {"https://github.com/-acme/rules", "notGitHub"},
        {"https://github.com/acme/..", "notGitHub"},
        {"https://github.com/acme/ru les", "notGitHub"},
        {"https://github.com/acme/rules%zz", "notGitHub"},
        {"https://github.com/acme/%FF", "notGitHub"},
        {"https://github.com/acme/caf%C3%A9", "notGitHub"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(describe(GitHubLink::parse(c.text)), c.result);
    }
}

TEST(GitHubLink, OwnerAndRepositoryRules) {
    const std::string owner39 = "a" + std::string(37, '-') + "b";
    const std::string owner40 = std::string(40, 'o');
    EXPECT_TRUE(GitHubLink::make(owner39, "r"));
    EXPECT_FALSE(GitHubLink::make(owner40, "r"));
    EXPECT_TRUE(GitHubLink::make(std::string(39, 'o'), "r"));
    EXPECT_FALSE(GitHubLink::make("", "r"));
    EXPECT_FALSE(GitHubLink::make("-acme", "r"));
    EXPECT_FALSE(GitHubLink::make("acme-", "r"));
    EXPECT_TRUE(GitHubLink::make("ac--me", "r"));
    EXPECT_FALSE(GitHubLink::make("ac_me", "r"));
    EXPECT_TRUE(GitHubLink::make("o", std::string(100, 'r')));
    EXPECT_FALSE(GitHubLink::make("o", std::string(101, 'r')));
    EXPECT_FALSE(GitHubLink::make("o", ""));
    EXPECT_FALSE(GitHubLink::make("o", "."));
    EXPECT_FALSE(GitHubLink::make("o", ".."));
    EXPECT_TRUE(GitHubLink::make("o", "..."));
    EXPECT_FALSE(GitHubLink::make("o", "rules.GIT"));
    EXPECT_TRUE(GitHubLink::make("o", "rules.gitx"));
    EXPECT_TRUE(GitHubLink::make("o", "a-b_c.d"));
    EXPECT_FALSE(GitHubLink::make("o", "a/b"));
    // Texts are used unchanged.
    EXPECT_FALSE(GitHubLink::make(" acme", "r"));
    EXPECT_EQ(GitHubLink::make("Acme", "Rules")->fullName(), "Acme/Rules");
}

TEST(GitHubLink, RefAndCommitRules) {
    struct Case {
        std::string ref;
        bool isRef;
    };
    const Case cases[] = {
        {"main", true},
        {"feature/x", true},
        {"v1.2.3", true},
        {std::string(39, 'a'), true},
        {std::string(40, 'a'), false},
        {std::string(64, 'a'), false},
        {std::string(41, 'a'), true},
        {std::string(255, 'r'), true},
        {std::string(256, 'r'), false},
        {"", false},
        {"x.lock", false},
        {"x.", false},
        {"x/", false},
        {"/x", false},
        {"a//b", false},
        {"a..b", false},
        {"a/.b", false},
        {"a/-b", false},
        {".a", false},
        {"-a", false},
        {"a b", false},
        {"a~b", false},
        {"a-b.c_d", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ref);
        EXPECT_EQ(GitHubLink::isRef(c.ref), c.isRef);
        EXPECT_EQ(GitHubLink::make("o", "r", c.ref).has_value(), c.isRef);
    }
    EXPECT_TRUE(GitHubLink::isCommit(std::string(40, 'A')));
    EXPECT_TRUE(GitHubLink::isCommit(std::string(64, '0')));
    EXPECT_FALSE(GitHubLink::isCommit(std::string(40, 'g')));
    EXPECT_FALSE(GitHubLink::isCommit(std::string(63, '0')));
}

TEST(GitHubLink, WritesItsAddresses) {
    const auto link = *GitHubLink::make("acme", "rules", "main");
    EXPECT_EQ(link.fullName(), "acme/rules");
    EXPECT_EQ(link.webURL(), "https://github.com/acme/rules");
    EXPECT_EQ(link.deepLink(), "tarnu://add?repo=acme/rules&ref=main");
    EXPECT_EQ(GitHubLink::make("acme", "rules")->deepLink(), "tarnu://add?repo=acme/rules");
    EXPECT_EQ(GitHubLink::make("acme", "rules", "release/v1.0")->deepLink(),
              "tarnu://add?repo=acme/rules&ref=release/v1.0");
    EXPECT_EQ(GitHubLink::scheme, "tarnu");
}

TEST(GitHubLink, DeepLinksRoundTrip) {
    const GitHubLink links[] = {*GitHubLink::make("acme", "rules"), *GitHubLink::make("a-b", "x.y_z", "f/g-h.1"),
                                *GitHubLink::make(std::string(39, 'o'), std::string(100, 'r'), std::string(255, 'r'))};
    for (const auto& link : links) {
        SCOPED_TRACE(link.deepLink());
        EXPECT_EQ(GitHubLink::fromDeepLink(link.deepLink()), link);
        EXPECT_EQ(*GitHubLink::parse(link.webURL()), *GitHubLink::make(link.owner(), link.repo()));
    }
}

TEST(GitHubLink, ReadsOnlyWellFormedDeepLinks) {
    struct Case {
        const char* url;
        const char* result;  // owner/repo[@ref] or "" for no link
    };
    const Case cases[] = {
        {"tarnu://add?repo=acme/rules&ref=main", "acme/rules@main"},
        {"tarnu://add/?repo=acme/rules", "acme/rules"},
        {"TARNU://ADD?repo=acme/rules", "acme/rules"},
        {"tarnu://add?ref=main&repo=acme/rules", "acme/rules@main"},
        {"tarnu://add?repo=acme%2Frules", "acme/rules"},
        {"tarnu://add?Repo=acme/rules", ""},
        {"tarnu://add?repo=acme/rules&repo=acme/rules", ""},
        {"tarnu://add?repo=acme/rules&ref", ""},
        {"tarnu://add?repo=acme/rules&ref=", ""},
        {"tarnu://add?repo=acme/rules&ref=a&ref=b", ""},
        {"tarnu://add?repo=acme/rules&x=1", ""},
        {"tarnu://add?repo=acme/rules&", ""},
        {"tarnu://add?repo=acme/rules#frag", ""},
        {"tarnu://add?repo=acme/rules#", ""},
        {"tarnu://add/x?repo=acme/rules", ""},
        {"tarnu://add", ""},
        {"tarnu://add?", ""},
        {"tarnu://add?repo", ""},
        {"tarnu://add?repo=acme", ""},
        {"tarnu://add?repo=acme/rules/x", ""},
        {"tarnu://add?repo=/acme/rules", ""},
        {"tarnu://add?repo=acme/rules.git", ""},
        {"tarnu://add?repo=acme/rules&ref=" "0123456789012345678901234567890123456789", ""},
        {"tarnu://u@add?repo=acme/rules", ""},
        {"tarnu://add:1?repo=acme/rules", ""},
        {"tarnu://remove?repo=acme/rules", ""},
        {"other://add?repo=acme/rules", ""},
        {"tarnu:add?repo=acme/rules", ""},
        {"add?repo=acme/rules", ""},
        {"tarnu://add?repo=ac me/rules", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto link = GitHubLink::fromDeepLink(c.url);
        EXPECT_EQ(link ? link->fullName() + (link->ref() ? "@" + *link->ref() : "") : "", c.result);
    }
}

TEST(GitHubLink, EqualityAndHashingCoverTheRef) {
    const auto plain = *GitHubLink::make("acme", "rules");
    const auto main = *GitHubLink::make("acme", "rules", "main");
    EXPECT_NE(plain, main);
    EXPECT_EQ(main, *GitHubLink::make("acme", "rules", "main"));
    const std::unordered_set<GitHubLink> set{plain, main, *GitHubLink::make("acme", "rules", "main")};
    EXPECT_EQ(set.size(), 2u);
}

TEST(URLComponents, ReadsEveryComponent) {
    const auto c = URLComponents::read("https://u:p%40w@Host.example:8080/a%20b/c?x=1&y&=z#f%23");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->scheme, "https");
    EXPECT_EQ(c->user, "u");
    EXPECT_EQ(c->password, "p@w");
    EXPECT_EQ(c->host, "Host.example");
    EXPECT_EQ(c->port, "8080");
    EXPECT_EQ(c->path, "/a b/c");
    ASSERT_TRUE(c->queryItems());
    const std::vector<URLComponents::QueryItem> items{{"x", "1"}, {"y", std::nullopt}, {"", "z"}};
    EXPECT_EQ(*c->queryItems(), items);
    EXPECT_EQ(c->fragment, "f#");

    const auto ipv6 = URLComponents::read("http://[::1]:80/");
    ASSERT_TRUE(ipv6);
    EXPECT_EQ(ipv6->host, "[::1]");
    EXPECT_EQ(URLComponents::read("https://h:/p")->port, std::nullopt);
    EXPECT_EQ(URLComponents::read("x://h?")->queryItems(), std::vector<URLComponents::QueryItem>{});
    EXPECT_EQ(URLComponents::read("x://h")->queryItems(), std::nullopt);
    EXPECT_EQ(URLComponents::read("rel/path")->scheme, std::nullopt);
}

TEST(URLComponents, RefusesMalformedText) {
    for (const char* text : {"https://h/a b", "https://h:8x/", "https://h/%", "https://h/%4", "https://h/%GG",
                             "1https://h/", "https://[::1/", "https://h/\xff", "https://h/?%C3", "ht tp://h/",
                             "https://h<>/", "https://a@b@c/"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(URLComponents::read(text));
    }
}

}  // namespace
}  // namespace tarnu
