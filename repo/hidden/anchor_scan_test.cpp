#include "repo/hidden/anchor_scan.h"

#include <gtest/gtest.h>

#include <random>

#include "repo/hidden/decode_and_run.h"
#include "repo/hidden/loader_rules.h"
#include "repo/hidden/process_commands.h"

namespace tarnu::LoaderRules {
namespace {

// Which anchors `text` holds, by the one-pass search and one search each.
std::vector<bool> byScan(const AnchorScan& scan, const std::vector<std::string>& anchors, std::string_view text) {
    const auto found = scan.found(text);
    std::vector<bool> out;
    for (const std::string& a : anchors) out.push_back(AnchorScan::has(found, *scan.indexOf(a)));
    return out;
}

std::vector<bool> byFind(const std::vector<std::string>& anchors, std::string_view text) {
    std::vector<bool> out;
    for (const std::string& a : anchors) out.push_back(text.find(a) != std::string_view::npos);
    return out;
}

TEST(AnchorScan, FindsWhatOneSearchPerAnchorFinds) {
    // Anchors that overlap one another (a suffix of one starts another, one
    // inside another), runs of one byte, bytes outside ASCII.
    const std::vector<std::string> anchors = {"he", "she", "hers", "his", std::string(10, ' '), std::string(40, ' '),
                                              std::string(4, '\t'), "aab", "ab", "b", "\xC3\xA9t\xC3\xA9", "eval(",
                                              "val"};
    const AnchorScan scan(anchors);
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"nested words", "ushers"},
        {"failure link into a longer anchor", "shis"},
        {"ends at the last byte", "xx his"},
        {"nine spaces then ten", std::string(9, ' ') + "x" + std::string(10, ' ')},
        {"thirty-nine spaces", std::string(39, ' ')},
        {"forty spaces after a tab", "\t" + std::string(40, ' ')},
        {"tabs broken by a space", "\t\t\t \t\t\t"},
        {"four tabs", "\t\t\t\t"},
        {"a restart inside a repeat", "aaab"},
        {"bytes outside ASCII", "caf\xC3\xA9t\xC3\xA9 ev\xC3\xA9val("},
        {"a zero byte inside", std::string("e\0val(", 6) + "eval"},
    };
    for (const auto& c : cases) EXPECT_EQ(byScan(scan, anchors, c.text), byFind(anchors, c.text)) << c.name;
    // A long text is searched in four parts side by side: anchors across
    // and at either side of each cut are found, the longest one too.
    for (const std::size_t size : {639u, 640u, 641u, 1000u, 4099u}) {
        const std::size_t quarter = size / 4;
        for (const std::string& anchor : {std::string("hers"), std::string(40, ' '), std::string("b")}) {
            for (std::size_t cut = quarter; cut < size; cut += quarter) {
                for (std::size_t back = 0; back <= anchor.size() + 1 && back <= cut; ++back) {
                    std::string text(size, 'x');
                    if (cut - back + anchor.size() > size) continue;
                    text.replace(cut - back, anchor.size(), anchor);
                    EXPECT_EQ(byScan(scan, anchors, text), byFind(anchors, text))
                        << size << " bytes, " << anchor.size() << "-byte anchor " << back << " before " << cut;
                }
            }
        }
    }
    // Repeats and empty strings get no index of their own.
    const AnchorScan repeated({"x", "", "x", "y"});
    EXPECT_EQ(repeated.size(), 2u);
    EXPECT_FALSE(repeated.indexOf(""));
    EXPECT_EQ(repeated.indexOf("y"), 1u);
}

TEST(AnchorScan, TextAnswersAsItsBytesOverEveryKnownAnchor) {
    // Texts cut from the known anchors themselves, so that the searches
    // meet anchors, their prefixes and their overlaps; an anchor the set
    // does not know is searched for as before.
    std::vector<std::string> anchors;
    for (const RuleList* list : {&scriptRules(), &markerRules(), &buildConfigRules(), &pythonInstallRules(),
                                 &buildScriptRules()})
        for (const Rule& r : *list) anchors.insert(anchors.end(), r.anchors.begin(), r.anchors.end());
    anchors.insert(anchors.end(), checkAnchors().begin(), checkAnchors().end());
    for (const CodeLanguage language : {CodeLanguage::javaScript, CodeLanguage::python, CodeLanguage::rust})
        anchors.insert(anchors.end(), processCallNames(language).begin(), processCallNames(language).end());
    std::mt19937 random(76);
    std::size_t held = 0;
    for (int t = 0; t < 300; ++t) {
        std::string raw;
        const int pieces = t % 10 == 0 ? 400 : 40;
        for (int k = 0; k < pieces; ++k) {
            const std::string& a = anchors[random() % anchors.size()];
            const std::size_t from = random() % a.size();
            raw += a.substr(from, 1 + random() % (a.size() - from));
            if (random() % 3 == 0) raw += " \t\n"[random() % 3];
        }
        const Text text(raw);
        for (const std::string& a : anchors) {
            const bool expected = raw.find(a) != std::string::npos;
            held += expected ? 1 : 0;
            ASSERT_EQ(text.contains(a), expected) << a << " in " << raw;
        }
        EXPECT_EQ(text.contains("not an anchor"), false);
    }
    EXPECT_GT(held, 500u);
    EXPECT_TRUE(Text("some words that are not an anchor").contains("not an anchor"));
}

}  // namespace
}  // namespace tarnu::LoaderRules
