/*
 * Checks the recognition of file writes with tables of shell snippets and the paths or verdicts
 * expected for them. The first tests run the write patterns through targetsIn, so pattern and
 * target reading are tested together; a further table asks for the final verdicts, and the rest
 * call the path, mode and range helpers directly. Table rows print their input on failure, which
 * identifies the row.
 */
#include "rules/shell/file_writes.h"

#include <gtest/gtest.h>

namespace tarnu {
namespace {

using Paths = std::vector<std::string>;

// The targets of every match of the write patterns in `text`.
Paths targetsIn(const std::vector<CompiledRegex>& patterns, const std::string& text) {
    const icu::UnicodeString units = icu::UnicodeString::fromUTF8(text);
    Paths out;
    // Targets are gathered pattern by pattern and duplicates are kept, so a command matched twice
    // with the same result would show up as an extra entry.
    for (const auto& pattern : patterns)
        for (const auto& match : matchesBeforeDeadline(*pattern, units, wholeRange(units)))
            for (auto& t : ShellGrammar::writeTargets(match, units)) out.push_back(std::move(t));
    return out;
}

TEST(FileWrites, ReadsDownloadTargets) {
    struct Case {
        const char* text;
        Paths targets;
    };
    // Several rows mark the limits of a match: "2>" is not an output file, "mycurl" and "curl.sh"
    // are other words, and the "cat" after ";" belongs to another statement. "/dev/null" is
    // expected as a target because devices are filtered later, not in writeTargets.
    const Case cases[] = {
        {"curl -fsSL https://h.example/i.sh -o /tmp/x.sh", {"/tmp/x.sh"}},
        {"curl -fsSLo /tmp/x.sh https://h.example/i.sh", {"/tmp/x.sh"}},
        {"curl -O https://h.example/dir/x.sh?v=2#top", {"x.sh?v=2", "x.sh"}},
        {"curl -O https://h.example", {}},
        {"curl --output-dir /opt/d/ -o x.sh https://h.example/a", {"/opt/d/x.sh"}},
        {"curl --output-dir /opt/d -o /tmp/x.sh https://h.example/a", {"/tmp/x.sh"}},
        {"curl --output-dir /opt/d -o $T https://h.example/a", {"$T"}},
        {"curl --output-dir=/opt/d -O https://h.example/a/b.sh", {"/opt/d/b.sh"}},
        {"wget -P dl https://h.example/a/b.pkg", {"dl/b.pkg"}},
        {"wget --spider -P dl https://h.example/a/b.pkg", {}},
        {"wget -O - https://h.example/a/b.sh", {}},
        {"wget https://h.example/a/b.sh", {"b.sh"}},
        {"curl https://h.example/x > out", {"out"}},
        {"curl https://h.example/x >> '~/bin/run'", {"$HOME/bin/run"}},
        {"curl https://h.example/x 2> err.log", {}},
        {"curl https://h.example/x > /dev/null", {"/dev/null"}},
        {"/usr/bin/curl -o \"${HOME}/x\" https://h.example/x", {"$HOME/x"}},
        {"mycurl -o /tmp/x https://h.example/x", {}},
        {"curl.sh -o /tmp/x", {}},
        {"curl https://h.example/x; cat > /tmp/y", {}},
    };
    // The vectors are compared in order, so the name with its query must come before the bare
    // name.
    for (const auto& c : cases) EXPECT_EQ(targetsIn(ShellGrammar::downloadWrites(), c.text), c.targets) << c.text;
}

TEST(FileWrites, ReadsDecodeTargets) {
    struct Case {
        const char* text;
        Paths targets;
    };
    // The doubled backslashes are C++ escapes; the pattern sees \x41. Four escapes in a row give a
    // target and three do not, and the encoding forms of base64, openssl and gzip give none.
    const Case cases[] = {
        {"echo aGk= | base64 > out", {}},
        {"echo aGk= | base64 -d > out", {"out"}},
        {"echo aGk= | base64 --decode -o out", {"out"}},
        {"openssl enc -d -aes256 -in a -out b", {"b"}},
        {"openssl enc -aes256 -in a -out b", {}},
        {"xxd -r -p dump > f", {"f"}},
        {"gunzip -c a.gz > f", {"f"}},
        {"gzip -dc a.gz > f", {"f"}},
        {"gzip -c a > f.gz", {}},
        {"printf '\\x41\\x42\\x43\\x44' > f", {"f"}},
        {"printf '\\101\\102\\103\\104' > f", {"f"}},
        {"printf '\\x41\\x42\\x43' > f", {}},
        {"printf 'abcd' > f", {}},
        {"echo -e '\\x7f\\x45\\x4c\\x46' >> ./bin", {"bin"}},
    };
    for (const auto& c : cases) EXPECT_EQ(targetsIn(ShellGrammar::decodeWrites(), c.text), c.targets) << c.text;
}

TEST(FileWrites, DecidesWhetherTextWrites) {
    struct Case {
        const char* text;
        bool writes;
        // A row with true here needs true in writes as well, since writesAFile consults the same
        // decode patterns.
        bool writesDecoded;
    };
    // The here-document rows fix where a body ends. Code behind the closing EOF line is not part
    // of it, so the fetch and write there do not count, while the EOF inside the quoted print text
    // does not stand alone and leaves the body open.
    const Case cases[] = {
        {"curl -o /tmp/x.sh https://h.example/i.sh", true, false},
        {"curl https://h.example/i.sh > /dev/null", false, false},
        {"curl -o - https://h.example/i.sh", false, false},
        {"curl https://h.example/i.sh > out", true, false},
        {"echo aGk= | base64 -d > out", true, true},
        {"echo aGk= | base64 -d > /dev/stdout", false, false},
        {"ls -la", false, false},
        {"python3 -c \"import urllib.request as u; u.urlretrieve('https://h/x', 'x')\"", true, false},
        {"python3 -c 'print(1)'", false, false},
        {"node -e \"fetch('https://h/x').then(r => fs.writeFileSync('x', r))\"", true, false},
        {"python3 <<'EOF'\nimport requests\nr = requests.get(u)\nopen(p, 'wb').write(r.content)\nEOF\n", true, false},
        {"python3 <<'EOF'\nprint(1)\nEOF\nr = requests.get(u)\nopen(p, 'wb').write(r.content)\n", false, false},
        {"python3 <<EOF\nprint('EOF is not alone')\nr = requests.get(u); open(p, 'w')\nEOF\n", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ShellGrammar::writesAFile(c.text), c.writes) << c.text;
        EXPECT_EQ(ShellGrammar::writesADecodedFile(c.text), c.writesDecoded) << c.text;
    }
}

TEST(FileWrites, PathWords) {
    // Malformed braces must come through unchanged, both when the closing one is absent and when
    // the name is empty.
    const std::pair<const char*, const char*> cleaned[] = {
        {"\"${HOME}/x\"", "$HOME/x"}, {"~/bin/x", "$HOME/bin/x"}, {"././a", "a"},
        {"'a b'", "a b"},             {"${A}${B}/c", "$A$B/c"},   {"${not closed", "${not closed"},
        {"~user/x", "~user/x"},       {"", ""},
        // Only word characters form the name: a letter outside ASCII does,
        // a currency sign or a no-break space does not.
        {"${\u00C9T\u00C9}/x", "$\u00C9T\u00C9/x"}, {"${A\u20AC}/x", "${A\u20AC}/x"}, {"${A\u00A0}/x", "${A\u00A0}/x"},
        {"${}/x", "${}/x"},
    };
    for (auto [word, path] : cleaned) EXPECT_EQ(ShellGrammar::cleanedPath(word), path) << word;
    const std::pair<const char*, const char*> leaves[] = {
        {"/tmp/x.sh", "x.sh"}, {"x.sh", "x.sh"}, {"a//b/", "b"}, {"/", ""}, {"", ""},
    };
    for (auto [path, leaf] : leaves) EXPECT_EQ(ShellGrammar::leafName(path), leaf) << path;
    // "4000" has its set digit outside the last three, "8" is not octal and has no operator, and
    // "ux" has a letter x but no operator to grant it.
    const std::pair<const char*, bool> modes[] = {
        {"755", true}, {"0100", true}, {"+x", true}, {"u=rwx,go=rx", true}, {"go-w,+X", true},
        {"644", false}, {"4000", false}, {"-x", false}, {"a-x", false}, {"ux", false}, {"", false}, {"8", false},
    };
    for (auto [mode, grants] : modes) EXPECT_EQ(ShellGrammar::grantsExecute(mode), grants) << mode;
}

TEST(FileWrites, OutputDirectoryAndStandaloneWords) {
    EXPECT_EQ(ShellGrammar::outputDirectory(ShellGrammar::outputDirOption(), "curl --output-dir '/a/b//' -O u"),
              "/a/b");
    // The root directory is reported as an empty string, which differs from the nullopt of the
    // next check, where the option is absent.
    EXPECT_EQ(ShellGrammar::outputDirectory(ShellGrammar::outputDirOption(), "curl --output-dir / -O u"), "");
    EXPECT_EQ(ShellGrammar::outputDirectory(ShellGrammar::outputDirOption(), "curl -O u"), std::nullopt);
    EXPECT_EQ(ShellGrammar::outputDirectory(ShellGrammar::directoryPrefixOption(), "wget -Pdl u"), "dl");

    // The three words start at 2, 8 and 14, and the text is 18 units long, so an end of 20 is
    // clamped. The first is ruled out by the "x" before it; the second has only blanks between
    // itself and the line break at 5.
    const std::u16string text = u"\nxEOF\n  EOF \n;EOF;";
    EXPECT_EQ(ShellGrammar::firstStandaloneOccurrence(u"EOF", text, 0, 20), 8);
    EXPECT_EQ(ShellGrammar::firstStandaloneOccurrence(u"EOF", text, 7, 20), 14);  // reaching `from` is no start
    EXPECT_EQ(ShellGrammar::firstStandaloneOccurrence(u"EOF", text, 0, 5), 5);
}

}  // namespace
}  // namespace tarnu
