#include "rules/text/redaction.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "core/base/unicode.h"

namespace tarnu {
namespace {

const std::string M(Redaction::mask);

struct RedactCase {
    const char* label;
    std::string input;
    std::string shown;
};

void expectRedacted(const std::vector<RedactCase>& cases) {
    const Redaction redaction;
    for (const auto& c : cases) EXPECT_EQ(redaction.text(c.input, 1000), c.shown) << c.label;
}

TEST(Redaction, MasksCommandLineCredentials) {
    expectRedacted({
        {"download user and password", "curl -u alice:pw https://h/x", "curl -u " + M + " https://h/x"},
        {"long user option", "curl --user=alice:s3cret https://h/x", "curl --user=" + M + " https://h/x"},
        {"user option of another tool", "wget --user alice:pw https://h/x", "wget --user " + M + " https://h/x"},
        {"glued user option", "tool -ualice:pw", "tool -u" + M},
        {"variables only", "curl -u \"$USER:$PASS\" https://h/x", "curl -u \"$USER:$PASS\" https://h/x"},
        {"bare variables", "curl -u $U:${P:-} https://h/x", "curl -u $U:${P:-} https://h/x"},
        {"no colon: a user name only", "curl -u alice https://h/x", "curl -u alice https://h/x"},
        {"numeric user and group", "docker run -u 1000:1000 img", "docker run -u 1000:1000 img"},
        // The download tool's user is masked even when numeric, wherever the tool's name comes earlier.
        {"download user that is numeric", "curl -s -u 1000:1000 h", "curl -s -u " + M + " h"},
        {"download user after many words", "curl a curl b curl c -u 1:2 h", "curl a curl b curl c -u " + M + " h"},
        {"the tool after the option", "run -u 1000:1000 curl", "run -u 1000:1000 curl"},
        {"database password", "mysql -h db -p hunter2 app", "mysql -h db -p " + M + " app"},
        {"glued database password", "mysqldump -phunter2 app", "mysqldump -p" + M + " app"},
        {"login password", "docker login -u me -p tok3n reg", "docker login -u me -p " + M + " reg"},
        {"password variable stays", "sshpass -p \"$PW\" ssh h", "sshpass -p \"$PW\" ssh h"},
        {"secret-named option", "tool --api-key=abc123 run", "tool --api-key=" + M + " run"},
        {"secret-named option with a space", "tool --password hunter2", "tool --password " + M},
        {"option without value stays", "tool --password -v", "tool --password -v"},
    });
}

TEST(Redaction, MasksHeadersAndAssignments) {
    expectRedacted({
        {"authorization keeps its scheme", "curl -H 'Authorization: Bearer abcdef123456' h",
         "curl -H 'Authorization: Bearer " + M + "' h"},
        {"authorization basic", "Authorization: Basic dXNlcjpwYXNz", "Authorization: Basic " + M},
        {"authorization variable stays", "curl -H \"Authorization: $TOKEN\" h", "curl -H \"Authorization: $TOKEN\" h"},
        {"bearer alone", "bearer abcdefgh12", "bearer " + M},
        {"cookie in single quotes", "curl -H 'Cookie: a=1; b=2' h", "curl -H 'Cookie: " + M + "' h"},
        {"cookie in double quotes", "curl -H \"cookie:sid=xyz\" h", "curl -H \"cookie:" + M + "\" h"},
        {"bare cookie", "Cookie: sid=xyz;", "Cookie: " + M + ";"},
        {"json secret key", "{\"api_key\": \"abc\", \"n\": 1}", "{\"api_key\": " + M + ", \"n\": 1}"},
        {"assignment", "export GITHUB_TOKEN=abc123", "export GITHUB_TOKEN=" + M},
        {"passphrase assignment", "db_pass: hunter2", "db_pass: " + M},
        {"assignment from a variable stays", "TOKEN=$OTHER", "TOKEN=$OTHER"},
        {"expansion default stays", "${TOKEN:-}", "${TOKEN:-}"},
        {"author is no secret", "author: alice", "author: alice"},
    });
}

TEST(Redaction, MasksLinksHomesAndTokens) {
    const std::string hex64(64, 'a');
    expectRedacted({
        {"link credentials", "git clone https://bob:pw@h.example/r.git", "git clone https://" + M + "@h.example/r.git"},
        {"home folder", "cat /Users/alice/project/x.txt", "cat ~/project/x.txt"},
        {"home folder after a quote and =", "--dir='/home/bob/src' f=/home/eve/a", "--dir='~/src' f=~/a"},
        {"home inside a link stays", "https://h.example/home/index.html", "https://h.example/home/index.html"},
        {"home not at a path start stays", "x/home/bob/y", "x/home/bob/y"},
        {"home after a redirection", "cat>/home/alice/.ssh/id", "cat>~/.ssh/id"},
        {"home after an input redirection", "wc</Users/alice/a", "wc<~/a"},
        {"home after shell operators", "a;/home/u1/x&/home/u2/y|/home/u3/z", "a;~/x&~/y|~/z"},
        {"home in a group or substitution", "(/home/u1/a) $(/home/u2/b) `ls`/home/u3/c", "(~/a) $(~/b) `ls`~/c"},
        {"home after a backtick or a comma", "`/home/u1/a` x,/Users/u2/b", "`~/a` x,~/b"},
        {"e-mail", "mail alice.b@example.org now", "mail " + M + " now"},
        {"access key id", "key AKIAABCDEFGHIJKLMNOP end", "key " + M + " end"},
        {"hosting token", "ghp_" + std::string(36, 'a') + " x", M + " x"},
        {"chat token", "xoxb-1234567890-abc", M},
        {"api secret key", "sk-abcdefghijklmnopqrstu", M},
        {"web token", "eyJhbGciOiJI.eyJzdWIiOiIx.c2lnbmF0dXJl", M},
        {"256-bit hex", "sha " + hex64, "sha " + M},
        {"256-bit hex with 0x", "0x" + hex64 + " ok", M + " ok"},
        {"65 hex digits are not 256 bits", std::string(65, 'a'), std::string(65, 'a')},
        {"commit id: two classes", "rev 0123456789abcdef0123456789abcdef01234567", "rev " + M},
        {"one class stays", "rev " + std::string(40, 'q'), "rev " + std::string(40, 'q')},
        {"short run stays", "rev 0123456789abcdef", "rev 0123456789abcdef"},
    });
}

TEST(Redaction, MasksOnlySecretSegmentsOfLinks) {
    const std::string secret = "aB3dE5fG7hJ9kL1mN3pQ5rS7tU9vW1xY";  // 32, mixed classes
    expectRedacted({
        {"one segment", "https://h.example/dl/" + secret + "/file.sh", "https://h.example/dl/" + M + "/file.sh"},
        {"neighbours join one mask", "https://h.example/a/" + secret + "/" + secret + "/z.sh",
         "https://h.example/a/" + M + "/z.sh"},
        {"random-looking neighbour spreads", "https://h.example/files/" + secret + "/x9Y8z7/readme.txt",
         "https://h.example/files/" + M + "/readme.txt"},
        {"plain words stay", "https://h.example/downloads/releases/latest/stable/linux/x", 
         "https://h.example/downloads/releases/latest/stable/linux/x"},
        {"segment with plus", "https://h.example/pathsegmentsthatarelongenough/a+b/c", "https://h.example/pathsegmentsthatarelongenough/" + M + "/c"},
        {"after a query: whole run", "https://h.example/x?q=" + secret, "https://h.example/x?" + M},
        {"link without scheme", "h.example/dl/" + secret, "h.example/dl/" + M},
        {"not a host", "see/dl/" + secret, M},
    });
}

TEST(Redaction, CleansAndCutsSingleTexts) {
    const Redaction redaction;
    EXPECT_EQ(redaction.text("abcdefghijklmnopqrstuvwxyz0123", 10), "abcdefghi\u2026");
    EXPECT_EQ(redaction.text("abcdefghij", 10), "abcdefghij");
    EXPECT_EQ(redaction.text("  one\ntwo\tthree \r\n", 100), "one two three");
    EXPECT_EQ(redaction.text("a\u202Eb", 100), "ab");
    // The secret is masked before the cut, so no part of it shows.
    EXPECT_EQ(redaction.text("curl -u alice:verylongpassword https://h/x", 12), "curl -u \u2039re\u2026");
}

TEST(Redaction, AsksForSecretLines) {
    std::vector<std::string> seen;
    const Redaction redaction([&seen](const std::vector<std::string>& lines) {
        seen = lines;
        return lines.front().find("hide") != std::string::npos ? std::set<std::int64_t>{0} : std::set<std::int64_t>{};
    });
    EXPECT_EQ(redaction.text("please hide me", 100), M);
    EXPECT_EQ(seen, (std::vector<std::string>{"please hide me"}));
    EXPECT_EQ(redaction.text("show curl -u a:b h", 100), "show curl -u " + M + " h");
    EXPECT_EQ(seen, (std::vector<std::string>{"show curl -u " + M + " h"}));  // after the patterns
}

TEST(Redaction, FollowsAnOffset) {
    const Redaction redaction;
    const std::string command = "curl -u alice:pw https://h/x";
    struct Case {
        const char* label;
        std::string input;
        std::int64_t maxLength;
        std::int64_t offset;
        std::optional<std::int64_t> landed;
    };
    const Case cases[] = {
        {"before the secret", command, 100, 5, 5},
        {"in the kept words", command, 100, 7, 7},
        {"inside the password", command, 100, 14, 8},
        {"at the start of the password", command, 100, 8, 8},
        {"after the secret", command, 100, 17, 19},
        {"end of text", command, 100, 28, 30},
        {"trimmed leading space", "  ls -la", 100, 0, std::nullopt},
        {"after trimming", "  ls -la", 100, 2, 0},
        {"line break joins", "a\nb", 100, 2, 2},
        {"on the line break", "a\nb", 100, 1, std::nullopt},
        {"dropped scalar", "a\u202Eb", 100, 1, std::nullopt},
        {"after a dropped scalar", "a\u202Eb", 100, 2, 1},
        {"inside a surrogate pair", "\U0001F600x", 100, 1, std::nullopt},
        {"after a surrogate pair", "\U0001F600x", 100, 2, 2},
        {"beyond the cut", "abcdefghijklmnopqrstuvwxyz", 10, 12, std::nullopt},
        {"inside the cut", "abcdefghijklmnopqrstuvwxyz", 10, 8, 8},
        {"at the ellipsis", "abcdefghijklmnopqrstuvwxyz", 10, 9, std::nullopt},
        {"opaque run kept", "x " + std::string(40, 'q'), 100, 10, 10},
        {"opaque run masked", "x 0123456789abcdef0123456789abcdef01234567 y", 100, 20, 2},
        {"after an opaque mask", "x 0123456789abcdef0123456789abcdef01234567 y", 100, 43, 13},
        {"link segment kept", "https://h.example/dl/aB3dE5fG7hJ9kL1mN3pQ5rS7tU9vW1xY/f", 100, 19, 19},
        {"link segment masked", "https://h.example/dl/aB3dE5fG7hJ9kL1mN3pQ5rS7tU9vW1xY/f", 100, 30, 21},
        {"after a link mask", "https://h.example/dl/aB3dE5fG7hJ9kL1mN3pQ5rS7tU9vW1xY/f", 100, 54, 32},
        {"largest display limit", command, std::numeric_limits<std::int64_t>::max(), 14, 8},
        {"display limit near a quarter of the largest", command, std::numeric_limits<std::int64_t>::max() / 4 + 1, 17, 19},
        {"home folder", "cat /Users/alice/x", 100, 8, 4},
        {"after home folder", "cat /Users/alice/x", 100, 17, 6},
    };
    for (const auto& c : cases) {
        const auto tracked = redaction.text(c.input, c.maxLength, Utf16Units(c.offset));
        EXPECT_EQ(tracked.text, redaction.text(c.input, c.maxLength)) << c.label;
        const std::optional<std::int64_t> landed =
            tracked.utf16Offset ? std::optional<std::int64_t>(tracked.utf16Offset->value) : std::nullopt;
        EXPECT_EQ(landed, c.landed) << c.label << " -> " << tracked.text;
    }
    const Redaction hidingAll([](const std::vector<std::string>&) { return std::set<std::int64_t>{0}; });
    EXPECT_EQ(hidingAll.text(command, 100, Utf16Units(14)), (Redaction::TrackedText{M, Utf16Units(0)}));
    EXPECT_EQ(hidingAll.text("  x", 100, Utf16Units(0)), (Redaction::TrackedText{M, std::nullopt}));
}

TEST(Redaction, RedactsCodeLines) {
    const Redaction redaction;
    std::vector<std::string> twenty;
    for (int k = 0; k < 20; ++k) twenty.push_back("line " + std::to_string(k));
    EXPECT_EQ(redaction.code(twenty).size(), 12u);

    EXPECT_EQ(redaction.code({
                  "key = load()",
                  "-----BEGIN RSA PRIVATE KEY-----",
                  "MIIEowIBAAKCAQEA",
                  "-----END RSA PRIVATE KEY-----",
                  "\tpassword = hunter2",
                  "-----BEGIN CERTIFICATE-----",
                  "MIIBkTCB+wIJAK",
              }),
              (std::vector<std::string>{"key = load()", M, M, M, "    password = " + M, "-----BEGIN CERTIFICATE-----",
                                        "MIIBkTCB+wIJAK"}));
    // A block without its end hides everything after it.
    EXPECT_EQ(redaction.code({"a", "-----BEGIN PRIVATE KEY-----", "b", "c"}),
              (std::vector<std::string>{"a", M, M, M}));
    // A one-line block ends itself.
    EXPECT_EQ(redaction.code({"-----BEGIN PRIVATE KEY-----abc-----END PRIVATE KEY-----", "ok"}),
              (std::vector<std::string>{M, "ok"}));
    // A new begin boundary inside a block is hidden too.
    EXPECT_EQ(redaction.code({"-----BEGIN EC PRIVATE KEY-----", "-----BEGIN CERTIFICATE-----", "x"}),
              (std::vector<std::string>{M, M, M}));

    const std::vector<std::string> cut = redaction.code({std::string(200, 'x'), "a\u202Eb\x01"});
    EXPECT_EQ(cut[0], std::string(119, 'x') + "\u2026");
    EXPECT_EQ(cut[1], "ab");
    // A secret early in a long line is masked; the line is cut after.
    const std::vector<std::string> minified = redaction.code({"token=abc " + std::string(100000, 'y')});
    EXPECT_EQ(minified[0], "token=" + M + " " + std::string(102, 'y') + "\u2026");

    const Redaction picking([](const std::vector<std::string>&) { return std::set<std::int64_t>{3, 40, -1}; });
    EXPECT_EQ(picking.code({"a", "b", "c", "d", "e"}), (std::vector<std::string>{"a", "b", "c", M, "e"}));
}

TEST(Redaction, SharesCompiledPatternsAcrossThreads) {
    const Redaction redaction;
    const Redaction copy = redaction;
    std::vector<std::thread> threads;
    std::vector<std::string> results(8);
    for (int k = 0; k < 8; ++k) {
        threads.emplace_back([&, k] {
            const Redaction& r = k % 2 ? copy : redaction;
            for (int n = 0; n < 50; ++n) results[k] = r.text("curl -u alice:pw https://h/x", 100);
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, "curl -u " + M + " https://h/x");
}

}  // namespace
}  // namespace tarnu
