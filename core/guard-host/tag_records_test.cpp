/*
 * Checks how notices and their facts become canonical JSON records, and how those records become
 * keyed tags. Small helpers build items, identities and notices. The first tests then fix the
 * exact JSON text and the cases with no encoding, and the later ones check which record a builder
 * picks for a given notice and how tags group notices. A tag is computed over the JSON text, so a
 * changed key order, default or optional field changes the tag. Expected tags are rebuilt from an
 * explicit record with the same key() instead of being written out as literals.
 */
#include "core/guard-host/tag_records.h"

#include <gtest/gtest.h>

#include "core/guard-host/dismissal_tag.h"
#include "core/guard-host/host_orderings.h"
#include "core/guard-host/host_values_test_support.h"

namespace tarnu {
namespace {

using namespace host_values_test;
using namespace host_tags;

const NoticeSubject kFile = NoticeSubject::file(url("/Users/ann/Downloads/x.dmg"));
const NoticeSubject kProject = NoticeSubject::project(url("/Users/ann/src/app", true));
// Has a content stamp, which the content tag needs, and a volume, so the tests can show that the
// volume leaves that tag unchanged.
const ShownFile::ID kStamped{.device = 16777220, .inode = 42, .content = ShownFile::ID::Content{10, 20, 30}, .volume = "V"};

RepoWaitingFold::Identity identity(FindingKind kind) {
    RepoWaitingFold::Identity id;
    id.kind = kind;
    return id;
}

// Items made here differ just in package and risk, so two of them give different bytes while
// sharing one finding kind.
Item item(const char* package, RiskLevel risk) {
    auto id = identity(FindingKind::repoInstallScript);
    id.package = package;
    return Item{.identity = id, .risk = risk};
}

FindingFacts facts() {
    FindingFacts f;
    f.concept_ = "c";
    f.entry = "e";
    return f;
}

// Sets rule and count where item() sets a package, so the pinned item record covers fields the
// verdict's items leave out.
RepoWaitingFold::Identity ruleIdentity() {
    auto id = identity(FindingKind::repoInstallScript);
    id.rule = "r";
    id.count = 2;
    return id;
}

// One row of the pinned table. `json` is empty when the record has no encoding, and `name` labels
// both the row and a failure.
struct Encoded {
    const char* name;
    std::optional<std::string> json;
};

// Encoding here turns the different record types into one row type, so they can share a single
// array.
template <typename R>
Encoded encoded(const char* name, const R& record) {
    return {name, canonicalJSON(record)};
}

// The bytes of every record are tags' messages and stored: pinned.
TEST(TagRecords, CanonicalBytesOfEveryRecordArePinned) {
    // The items go in as b, then a, so the pinned verdict also fixes the order encodeItems gives
    // to unsorted input. The dereference relies on both packages being valid UTF-8.
    const auto items = *Verdict::encodeItems({item("b", RiskLevel::high), item("a", RiskLevel::low)});
    // Full and minimal forms of several records stand side by side, so the pinned text shows an
    // optional field both present and left out.
    const Encoded cases[] = {
        encoded("keyed", Keyed{GuardID::downloads(), kFile, "k1"}),
        encoded("content", Content{.guardID = GuardID::downloads(),
                                   .subject = kFile,
                                   .kind = FindingKind::other,
                                   .facts = facts(),
                                   .subjectID = kStamped.legacyForm(),
                                   .title = "Title",
                                   .detail = "Detail",
                                   .excerpt = Excerpt{.firstLine = 3, .lines = {"a/b"}, .highlighted = {3}}}),
        encoded("contentMinimal", Content{.guardID = GuardID::downloads(), .subject = kFile, .title = ""}),
        encoded("kind", Kind{GuardID::extensions(), NoticeSubject::browserExtension("chrome", "id", "n"),
                             FindingKind::extensionKnownBad}),
        encoded("entry", Entry{GuardID::agent(), NoticeSubject::agentConfig(url("/a/.x.json")), "hooks.pre", "r1"}),
        encoded("entryWithoutRule", Entry{GuardID::agent(), NoticeSubject::agentConfig(url("/a/.x.json")), "hooks"}),
        encoded("approval", Approval{.base = std::string(64, 'a'), .kind = FindingKind::suspiciousPaste}),
        encoded("item", Item{.identity = ruleIdentity(),
                             .risk = RiskLevel::medium,
                             .incomplete = AnalysisIncomplete{},
                             .unconfirmed = true}),
        encoded("verdict", Verdict{.version = "ck",
                                   .subject = kProject,
                                   .scope = CheckScope::openTime,
                                   .risk = RiskLevel::high,
                                   .items = items,
                                   .total = 7,
                                   .lowerBound = true,
                                   .cut = true}),
        encoded("verdictMinimal", Verdict{.version = "", .subject = kProject}),
        encoded("shownVersion", ShownVersion{GuardID::repo(), kProject, "pv1"}),
        encoded("shownScope", ShownScope{GuardID::repo(), kProject, std::string(ShownScope::label(std::nullopt))}),
        encoded("stamp", StampVersion{.guardID = GuardID::downloads(), .subject = kFile}),
        encoded("stampCode", StampVersion{.guardID = GuardID::posture(),
                                          .subject = NoticeSubject::deviceCheck(*CheckID::posture("firewall")),
                                          .code = "fw-1"}),
        encoded("stampFile", StampVersion{.guardID = GuardID::downloads(), .subject = kFile, .file = kStamped.stampForm()}),
    };
    std::string lines;
    for (const Encoded& c : cases) {
        // Must be an ASSERT: it ends the test before the next line dereferences an empty optional.
        ASSERT_TRUE(c.json) << c.name;
        // A row is name, JSON and tag, separated by tabs. With both in the row, a difference in
        // the tag alone points to the key or the tag function, and a difference in the JSON points
        // to the encoding.
        lines += std::string(c.name) + "\t" + *c.json + "\t" + hostTag(key(), *c.json) + "\n";
    }
    // Removes the newline after the last row. The case table is not empty, so there is a character
    // to remove.
    lines.pop_back();
    EXPECT_EQ(lines, fixtures::golden("tag_records.txt", lines));
}

TEST(TagRecords, OptionalFieldsAreLeftOutAndAlwaysFieldsWrittenEmpty) {
    // Comparing the whole text shows that the unset code and file are absent, not written as null.
    EXPECT_EQ(canonicalJSON(StampVersion{.guardID = GuardID::downloads(), .subject = kFile}),
              R"({"guardID":"downloads","subject":{"file":{"_0":"file:///Users/ann/Downloads/x.dmg"}}})");
    const auto stamp = *canonicalJSON(StampVersion{.guardID = GuardID::posture(),
                                                   .subject = NoticeSubject::deviceCheck(*CheckID::posture("firewall")),
                                                   .code = "c"});
    // Designated initializers follow declaration order, so guardID is declared before code.
    // Finding code first in the text therefore shows that keys are sorted by name and not written
    // as declared.
    EXPECT_TRUE(stamp.starts_with(R"({"code":"c","guardID":)")) << stamp;
    const auto content = *canonicalJSON(Content{.guardID = GuardID::downloads(), .subject = kFile, .title = ""});
    EXPECT_EQ(content.find("\"detail\""), std::string::npos);
    EXPECT_EQ(content.find("\"excerpt\""), std::string::npos);
    EXPECT_EQ(content.find("\"subjectID\""), std::string::npos);
    // An empty title is still written, while the unset detail, excerpt and subjectID above leave
    // no key at all.
    EXPECT_NE(content.find(R"("title":"")"), std::string::npos);
    EXPECT_EQ(canonicalJSON(Entry{GuardID::agent(), kFile, "e"})->find("\"rule\""), std::string::npos);
    // Risk as an integer, byte strings as padded Base64, keys sorted.
    const auto verdict = *canonicalJSON(Verdict{.version = "v", .subject = kProject, .risk = RiskLevel::high,
                                                .items = {"ab"}});
    // `cut` was never set, yet it is written as false, so a default flag is part of the tagged
    // bytes. The two bytes of "ab" make YWI=, with one pad character because a Base64 group takes
    // three bytes.
    EXPECT_TRUE(verdict.starts_with(R"({"cut":false,"domain":"tarnu.repo-verdict-tag.1","items":["YWI="],"risk":3,)"))
        << verdict;
}

TEST(TagRecords, TextThatIsNotUtf8HasNoEncoding) {
    // 0xC3 opens a two-byte UTF-8 sequence whose second byte is missing here. The failure carries
    // through to tag(), which gives no tag instead of one over altered text.
    EXPECT_EQ(canonicalJSON(Keyed{GuardID::downloads(), kFile, "bad\xc3"}), std::nullopt);
    EXPECT_EQ(tag(Keyed{GuardID::downloads(), kFile, "bad\xc3"}, key()), std::nullopt);
    auto bad = identity(FindingKind::other);
    bad.rule = "\xff";
    // 0xFF cannot occur in UTF-8. The bad item makes the whole call fail; it is not dropped to
    // leave an empty list.
    EXPECT_EQ(Verdict::encodeItems({Item{.identity = bad}}), std::nullopt);
}

// With no findings the fact stays unset, so repoNotice({}) stands for a notice that lists none,
// not one holding an empty list. The content key is set because the verdict tag requires it.
GuardNotice repoNotice(std::vector<RepoNoticeFinding> findings) {
    auto init = base(1, GuardID::repo(), kProject);
    init.contentKey = "ck";
    init.risk = RiskLevel::high;
    if (!findings.empty()) init.facts.repoFindings = std::move(findings);
    return notice(init);
}

TEST(TagRecords, VerdictTagIgnoresTheOrderOfListedFindings) {
    auto a = fixtures::repoFinding(1);
    auto b = fixtures::repoFinding(2);
    b.risk = RiskLevel::medium;
    const auto forward = externalVerdictTag(repoNotice({a, b}), key());
    ASSERT_TRUE(forward);
    EXPECT_EQ(forward, externalVerdictTag(repoNotice({b, a}), key()));
    // Guards against a tag that ignores the findings altogether: leaving out b has to change it.
    EXPECT_NE(forward, externalVerdictTag(repoNotice({a}), key()));

    // A notice that lists no findings is one item of its own.
    EXPECT_EQ(Verdict::itemsOf(repoNotice({})).size(), 1u);
    EXPECT_TRUE(externalVerdictTag(repoNotice({}), key()));

    // Only a repository project notice with a content key has one.
    auto other = base(1, GuardID::repo(), kFile);
    other.contentKey = "ck";
    EXPECT_EQ(externalVerdictTag(notice(other), key()), std::nullopt);
    // The two refusals each miss one condition: first a content key with a file subject, now a
    // project subject without a content key.
    other.subject = kProject;
    other.contentKey.reset();
    EXPECT_EQ(externalVerdictTag(notice(other), key()), std::nullopt);
}

TEST(TagRecords, ItemsSortInByteOrderAPrefixFirst) {
    const auto sorted = [](std::vector<std::string> v) {
        std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return host_order::byteOrder(a, b); });
        return v;
    };
    // "\x80" comes last only if bytes compare as unsigned, 128 against 98 for "b". As a signed
    // char it would be -128 and come first.
    EXPECT_EQ(sorted({"ab", "a", "\x80", "b"}), (std::vector<std::string>{"a", "ab", "b", "\x80"}));
}

TEST(TagRecords, BuildersChooseTheirRecord) {
    // Content tag: keyed with a content key, else content with a stamped
    // file identity (without its volume), else none.
    auto init = base(1, GuardID::downloads(), kFile);
    EXPECT_EQ(contentTag(notice(init), key()), std::nullopt);
    init.subjectID = ShownFile::ID{.device = 1, .inode = 2};
    // Device and inode without a content stamp give no tag, just as having no subjectID does.
    EXPECT_EQ(contentTag(notice(init), key()), std::nullopt);
    init.subjectID = kStamped;
    const GuardNotice stamped = notice(init);
    auto withoutVolume = init;
    withoutVolume.subjectID = kStamped.legacyForm();
    EXPECT_EQ(contentTag(stamped, key()), contentTag(notice(withoutVolume), key()));
    EXPECT_EQ(contentTag(stamped, key()),
              tag(Content{.guardID = GuardID::downloads(), .subject = kFile, .kind = FindingKind::other,
                          .subjectID = kStamped.legacyForm(), .title = "t"},
                  key()));
    // `init` still holds the stamped subjectID, so the next check also shows that a content key
    // takes precedence over a file identity.
    init.contentKey = "ck";
    const GuardNotice keyed = notice(init);
    EXPECT_EQ(contentTag(keyed, key()), tag(Keyed{GuardID::downloads(), kFile, "ck"}, key()));
    // Notices without a content tag are skipped and leave no gap, and the remaining tags keep the
    // order of their notices.
    EXPECT_EQ(contentTags({notice(base(2)), keyed, notice(base(3)), stamped}, key()),
              (std::vector<std::string>{*contentTag(keyed, key()), *contentTag(stamped, key())}));
    EXPECT_TRUE(contentTags({notice(base(2)), notice(base(3))}, key()).empty());

    // Finding tag.
    const auto extension = NoticeSubject::browserExtension("chrome", "id", "n");
    auto e = base(4, GuardID::extensions(), extension);
    EXPECT_EQ(findingTag(notice(e), key()), DismissalTag::make(GuardID::extensions(), extension, key()));
    e.contentKey = "ck";
    // The record holds guard, subject and kind but not the content key. The key decides that this
    // record is used, yet its value does not enter the tag.
    EXPECT_EQ(findingTag(notice(e), key()), tag(Kind{GuardID::extensions(), extension, FindingKind::other}, key()));
    const auto config = NoticeSubject::agentConfig(url("/a/s.json"));
    auto a = base(5, GuardID::agent(), config);
    a.facts.entry = "hooks.pre.cmd";
    a.facts.agentRule = "r";
    // The entry loses its last dotted part: "hooks.pre.cmd" is tagged as "hooks.pre", so commands
    // under the same parent entry and rule share a tag.
    EXPECT_EQ(findingTag(notice(a), key()), tag(Entry{GuardID::agent(), config, "hooks.pre", "r"}, key()));
    a.facts.entry = "hooks";
    // "hooks" has no dot and so no parent entry. The tag falls back to the plain dismissal tag,
    // although agentRule is still set.
    EXPECT_EQ(findingTag(notice(a), key()), DismissalTag::make(GuardID::agent(), config, key()));

    // Approval tag, shown scope and presentation version.
    EXPECT_EQ(approvalTag("base", FindingKind::other, key()),
              tag(Approval{.base = "base", .kind = FindingKind::other}, key()));
    // A base that is not UTF-8 has no JSON record, so the tag is taken over base, kind and the
    // word approval joined by bars. An approval tag therefore exists for such a base too.
    EXPECT_EQ(approvalTag("bad\xff", FindingKind::other, key()), hostTag(key(), "bad\xff|other|approval"));
    EXPECT_NE(scopeTag(GuardID::repo(), kProject, std::nullopt, key()),
              scopeTag(GuardID::repo(), kProject, CheckScope::openTime, key()));
    // A skipped open-time check shares the tag of one that ran, while a missing scope, checked
    // above, has a tag of its own.
    EXPECT_EQ(scopeTag(GuardID::repo(), kProject, CheckScope::openTimeSkipped, key()),
              scopeTag(GuardID::repo(), kProject, CheckScope::openTime, key()));
    auto shown = repoNotice({});
    EXPECT_EQ(presentationVersionTag(shown, key()), std::nullopt);
    shown.repoPresentationVersion = "pv";
    EXPECT_EQ(presentationVersionTag(shown, key()), tag(ShownVersion{GuardID::repo(), kProject, "pv"}, key()));
}

TEST(TagRecords, GroupsByFindingAndApprovalTagKeepInputOrder) {
    const auto made = [](std::uint8_t id, NoticeSubject subject, FindingKind kind) {
        auto init = base(id, GuardID::downloads(), std::move(subject));
        init.kind = kind;
        return notice(init);
    };
    // Notices 1, 3 and 4 share a file subject, but 3 has another kind. Notice 2 is about the
    // shell, and 5 has a name that is not UTF-8 and so gets no tag.
    const std::vector<GuardNotice> notices = {
        made(1, kFile, FindingKind::other), made(2, NoticeSubject::shell(), FindingKind::other),
        made(3, kFile, FindingKind::suspiciousPaste), made(4, kFile, FindingKind::other),
        made(5, NoticeSubject::browserExtension("c", "i", "bad\xff"), FindingKind::other)};
    const auto ids = [](const std::vector<GuardNotice>& group) {
        std::vector<std::uint8_t> out;
        // Reads back the number given to base(), which sits in the last of the 16 id bytes.
        for (const auto& n : group) out.push_back(n.id.bytes[15]);
        return out;
    };
    const auto byFinding = byFindingTag(notices, key());
    ASSERT_EQ(byFinding.size(), 2u);  // no group for the notice without a tag
    const std::string fileTag = *findingTag(notices[0], key());
    EXPECT_EQ(ids(byFinding.at(fileTag)), (std::vector<std::uint8_t>{1, 3, 4}));
    const auto byApproval = byApprovalTag(notices, key());
    // The file's finding group splits by kind into {1, 4} and {3}. With the shell notice that
    // makes three groups.
    ASSERT_EQ(byApproval.size(), 3u);
    EXPECT_EQ(ids(byApproval.at(approvalTag(fileTag, FindingKind::other, key()))), (std::vector<std::uint8_t>{1, 4}));
    EXPECT_EQ(ids(byApproval.at(approvalTag(fileTag, FindingKind::suspiciousPaste, key()))),
              (std::vector<std::uint8_t>{3}));
}

TEST(TagRecords, SubjectsAreWrittenInTheirStableCopy) {
    const auto a = NoticeSubject::agentPlugin("m", "n", PluginSource::verified("d"), url("/one", true));
    const auto b = NoticeSubject::agentPlugin("m", "n", PluginSource::verified("d"), url("/two", true));
    // The plugins differ only in their directory, /one against /two. Equal bytes mean that moving
    // a plugin does not change tags built on its subject.
    EXPECT_EQ(canonicalJSON(Keyed{GuardID::agent(), a, "k"}), canonicalJSON(Keyed{GuardID::agent(), b, "k"}));
}

}  // namespace
}  // namespace tarnu
