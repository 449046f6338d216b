/*
 * Pins down which keys an overlay table may hold and how a contribution body is decoded or
 * refused. The fixture builds one small manifest and an in-memory map of files, and context()
 * wraps both in a new PackContext for each decode, so used files recorded by one case cannot leak
 * into the next. Refusals are compared by their whole text, which fixes the error code, the path
 * to the faulty value and the detail together. Changing any of these messages therefore means
 * changing the expected strings here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packs/format/pack_error.h"
#include "packs/format/strict_json.h"
#include "packs/validator/contribution.h"

namespace tarnu {
namespace {

using StrictJSON::JSONValue;

TEST(OverlayKey, Admits) {
    struct Case {
        OverlayKey key;
        std::vector<std::string> columns;
        bool admitted;
    };
    const std::string hex(64, 'a');
    // The pairs mark the edges of each key kind. A hash needs 64 lowercase hex digits, so 63
    // digits or capitals fail. An extension id takes the letter p but not q. A host may have a
    // hyphen inside a label but not at its start, and needs a dot. A package name passes at 214
    // characters and fails at 215, and the ecosystem in the first column counts too.
    const Case cases[] = {
        {OverlayKey::sha256, {hex}, true},
        {OverlayKey::sha256, {std::string(63, 'a')}, false},
        {OverlayKey::commandSHA256, {std::string(64, 'A')}, false},
        {OverlayKey::extensionID, {std::string(32, 'p')}, true},
        {OverlayKey::extensionID, {std::string(32, 'q')}, false},
        {OverlayKey::host, {"x-y.cd"}, true},
        {OverlayKey::host, {"xn--abc.cd"}, true},
        {OverlayKey::host, {"ab.cd."}, false},
        {OverlayKey::host, {"Ab.cd"}, false},
        {OverlayKey::host, {"localhost"}, false},
        {OverlayKey::host, {"-a.cd"}, false},
        {OverlayKey::host, {"a_b.cd"}, false},
        {OverlayKey::host, {"a..cd"}, false},
        {OverlayKey::package, {"npm", std::string(214, '!')}, true},
        {OverlayKey::package, {"npm", std::string(215, 'a')}, false},
        {OverlayKey::package, {"maven", "x"}, false},
        {OverlayKey::package, {"pypi", "a b"}, false},
        {OverlayKey::package, {"go", ""}, false},
    };
    for (const auto& c : cases) {
        // The last column is the one that varies, since a package key has its ecosystem first.
        // Cutting it to 20 characters keeps the 214-character name from flooding a failure
        // message.
        SCOPED_TRACE(std::string(toString(c.key)) + " " + c.columns.back().substr(0, 20));
        EXPECT_EQ(admits(c.key, c.columns), c.admitted);
    }
}

// A manifest with two rules and one code, and the listed files the cases
// reference.
class ContributionTest : public ::testing::Test {
protected:
    // The manifest lists no files, yet the tables below can be decoded, because decoding looks
    // files up in the contents map handed to the context.
    ContributionTest()
        : manifest(PackManifest::decode(
              R"({"apiVersion":2,"id":"com.example.pack","version":"1.0.0","minCoreVersion":"1.0.0","catalogVersion":2,)"
              R"("license":"MIT","files":[],"capabilities":["yara.bytes"],"rules":["bad-host","other"],)"
              R"("codes":{"why":["typo","c2"]},"maxRisk":"low","strings":["en"]})",
              PackLimits::standard())) {
        // The data row ends in a tab, so its code cell is present but empty. The three comment
        // lines show whether comments count towards row numbers.
        contents["rules/hosts.tsv"] = PackBytes::copying("# a\n# b\n# c\nevil.example\tbad-host\t\n");
        // Both rows share the key a.bc but differ in rule and code, so the key alone makes the
        // second row a duplicate.
        contents["rules/dup.tsv"] = PackBytes::copying("a.bc\tbad-host\tc2\na.bc\tother\t\n");
        contents["rules/code.tsv"] = PackBytes::copying("a.bc\tbad-host\tnope\n");
        contents["rules/plain.tsv"] = PackBytes::copying("a.bc\tbad-host\n");
        contents["rules/hosts.lzfse"] = PackBytes::copying("x");
        contents["rules/a.yar"] = PackBytes::copying("rule x { condition: true }");
    }

    // The rules and codes repeat the manifest's by hand, because decoding reads them from the
    // context, where the validator's second phase would have put them.
    PackContext context(bool baseline = false) {
        return PackContext{manifest, contents, PackLimits::standard(), {"bad-host", "other"},
                           {{"why", {"typo", "c2"}}}, baseline, {}};
    }

    static JSONValue json(const std::string& text) { return StrictJSON::parse(text, 64).value(); }

    // Gives the text of a refusal, or "accepted" when decoding finishes. Only PackError is caught,
    // so a different exception escapes and fails the test instead of passing for a refusal.
    std::string refusal(ExtensionPointID point, const std::string& body, bool baseline = false) {
        auto ctx = context(baseline);
        try {
            Contribution::decode(point, json(body), ctx);
        } catch (const PackError& error) {
            return error.description();
        }
        return "accepted";
    }

    PackManifest manifest;
    std::map<std::string, std::shared_ptr<const PackBytes>> contents;
};

TEST_F(ContributionTest, Refusals) {
    struct Case {
        ExtensionPointID point;
        std::string body;
        std::string expected;
    };
    const auto paste = ExtensionPointID::pasteCommand;
    // Several cases also show which check comes first. The lzfse file exists in contents but is
    // refused for its kind. The file code.tsv holds the unknown value nope, yet repeating why in
    // codes is reported at the codes key, before the rows are judged. An empty baseline list is
    // still refused outside the app, so the key's presence is enough.
    const Case cases[] = {
        {paste, "null", "contributes.paste.command: wrongType (expected an object)"},
        {paste, "[]", "contributes.paste.command: wrongType (expected an object)"},
        {paste, "{}", "contributes.paste.command: missingKey (an empty contribution)"},
        {paste, R"({"tables":[]})", "contributes.paste.command: missingKey (an empty contribution)"},
        {ExtensionPointID::extensionRecord, R"({"yara":["rules/a.yar"]})",
         "contributes.extension.record: invalidValue (byte rules run only on file.settled)"},
        {ExtensionPointID::fileSettled, R"({"yara":[]})",
         "contributes.file.settled: missingKey (an empty contribution)"},
        {ExtensionPointID::fileSettled, R"({"tables":[{"file":"rules/hosts.tsv","key":"host"}]})",
         R"(contributes.file.settled.tables[0].key: invalidValue (host; this point takes ["sha256"]))"},
        {paste, R"({"tables":[{"file":"rules/hosts.tsv","key":"nope"}]})",
         R"(contributes.paste.command.tables[0].key: invalidValue (nope; this point takes ["commandSHA256", "host"]))"},
        {paste, R"({"tables":[{"file":"rules/hosts.lzfse","key":"host"}]})",
         "contributes.paste.command.tables[0].file: fileNotAllowed (rules/hosts.lzfse is not a tsv file)"},
        {paste, R"({"tables":[{"file":"rules/gone.tsv","key":"host"}]})",
         "contributes.paste.command.tables[0].file: fileMissing (rules/gone.tsv is not in files)"},
        {paste, R"({"tables":[{"file":"rules/dup.tsv","key":"host","codes":["why"]}]})",
         "rules/dup.tsv row 2: duplicateRule (key listed twice)"},
        {paste, R"({"tables":[{"file":"rules/code.tsv","key":"host","codes":["why"]}]})",
         "rules/code.tsv row 1: malformedRule (why=nope is not in codes)"},
        {paste, R"({"tables":[{"file":"rules/code.tsv","key":"host","codes":["why","why"]}]})",
         "contributes.paste.command.tables[0].codes: invalidValue (duplicate code)"},
        {paste, R"({"tables":[{"file":"rules/code.tsv","key":"host","codes":["why","how"]}]})",
         "contributes.paste.command.tables[0].codes: invalidValue (how is not in codes)"},
        {paste, R"({"tables":[{"file":"rules/plain.tsv","key":"host"}],"baseline":[]})",
         "contributes.paste.command.baseline: reservedID (native tables ship only inside the app)"},
    };
    // EXPECT_EQ carries on after a mismatch, and the body appended to the message tells which case
    // failed.
    for (const auto& c : cases) EXPECT_EQ(refusal(c.point, c.body), c.expected) << c.body;
}

TEST_F(ContributionTest, TablesAndBaselines) {
    // Kept in a variable because decode records the files it used in the context, which is
    // inspected below.
    auto ctx = context(true);
    const auto decoded = Contribution::decode(
        ExtensionPointID::pasteCommand,
        json(R"({"tables":[{"file":"rules/hosts.tsv","key":"host","codes":["why"]}]})"),
        ctx);
    // ASSERT stops the test here, as the lines below index into the list and would read past its
    // end if it were empty.
    ASSERT_EQ(decoded.tables.size(), 1u);
    ASSERT_EQ(decoded.tables[0].rows.size(), 1u);  // the data row after three comments is row 1
    EXPECT_EQ(decoded.tables[0].rows[0].key, std::vector<std::string>{"evil.example"});
    EXPECT_TRUE(decoded.tables[0].rows[0].codes.empty());  // an empty cell is left out
    EXPECT_TRUE(ctx.used.contains("rules/hosts.tsv"));

    EXPECT_EQ(refusal(ExtensionPointID::repoSnapshot,
                      R"({"baseline":[{"format":"chrome-mal-ids","file":"rules/hosts.tsv"}]})", true),
              "contributes.repo.snapshot.baseline[0].format: invalidValue (chrome-mal-ids is not a repo.snapshot baseline format)");
    // Both entries are equal, and the refusal points at index 1, so the first one is taken and the
    // repeat is refused.
    EXPECT_EQ(refusal(ExtensionPointID::repoSnapshot,
                      R"({"baseline":[{"format":"osv-mal-npm","file":"rules/hosts.lzfse"},{"format":"osv-mal-npm","file":"rules/hosts.lzfse"}]})",
                      true),
              "contributes.repo.snapshot.baseline[1].format: invalidValue (osv-mal-npm twice)");
    // The same entry alone is accepted, which shows that the refusal above came from the
    // repetition. The file holds just the byte x, so acceptance says nothing about its content
    // being readable.
    EXPECT_EQ(refusal(ExtensionPointID::repoSnapshot,
                      R"({"baseline":[{"format":"osv-mal-npm","file":"rules/hosts.lzfse"}]})", true),
              "accepted");
}

}  // namespace
}  // namespace tarnu
