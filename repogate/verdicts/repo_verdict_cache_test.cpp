/*
 * Exercises the verdict cache on real files in a temporary folder, from the bytes of one sealed
 * record up to trust given from a notice. A typical test builds a handle through the fixture,
 * stores a verdict for the project folder, and then checks the outcome three ways: the entry read
 * back, the marker files on disk and the captured log line. Several handles made over one folder
 * stand for separate users of the cache, so what one writes another must be able to read with the
 * same key. Order matters throughout: gate tokens, life-cycle generations and entries are
 * snapshots, and the tests change the world between taking a snapshot and using it. The entry
 * predicates at the end need no cache folder.
 */
#include "repogate/verdicts/repo_verdict_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/async/task.h"
#include "core/foundation/sealed_file.h"
#include "platform/log.h"
#include "repo/scan/repo_fingerprint.h"
#include "repogate/cache/repo_cache_gate.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

namespace fs = std::filesystem;
using tarnu::testing::TempDir;
using Entry = RepoVerdictCache::Entry;

// The same 32 bytes on each call, so a record sealed through one handle opens through another.
SymmetricKey testKey() { return *SymmetricKey::make(std::string(32, 'k')); }

// Title and detail are fixed filler. The detail is there so that tests can see whether evidence
// was stripped, while the reason goes into the facts, which survive stripping.
Finding finding(FindingKind kind, RiskLevel risk, std::optional<std::string> reason = std::nullopt) {
    Finding out;
    out.kind = kind;
    out.risk = risk;
    out.title = "t";
    out.detail = "detail";
    out.facts.reason = std::move(reason);
    return out;
}

// Builds a verdict without scanning anything, so the fingerprint is whatever the test says and
// need not match the folder on disk.
RepoVerdict verdictAt(const fs::path& root, std::string fingerprint = "fp", std::vector<Finding> findings = {},
                      std::vector<std::string> skipped = {}) {
    RepoVerdict::Parts parts{.root = *FileURL::fromPath(root.string(), true)};
    parts.fingerprint = std::move(fingerprint);
    // The risk comes from the first finding, not from the highest, so callers list the riskiest
    // first: {high, medium} gives high, {medium, high} would give medium. No findings gives clean.
    parts.risk = findings.empty() ? RiskLevel::clean : findings.front().risk;
    parts.findings = std::move(findings);
    parts.skipped = std::move(skipped);
    return RepoVerdict::make(std::move(parts));
}

// The gate as the checker sees it: a token that may be missing or change,
// and a shared lock that may be busy.
class FakeGate final : public RepoCacheGateAccess {
public:
    // Has the shape of a valid token, 32 lowercase hex characters. Resetting it acts out a gate
    // that is off, replacing it a gate that was switched off and on again.
    std::optional<std::string> token = std::string(32, 'a');
    bool lockFree = true;
    // Locks currently out. Tests expect 0 after a write, which shows that the lock was given back
    // on that path. It is mutable because taking a lock is a const operation.
    mutable int held = 0;
    std::optional<std::string> current() const override { return token; }
    std::shared_ptr<void> shared() const override {
        if (!lockFree) return nullptr;
        ++held;
        // The pointer owns nothing: its deleter just lowers the count, so the gate has to outlive
        // the lock. It points at the gate because a null pointer would read as "lock not
        // obtained"; the const_cast is needed to form a void pointer from a const method.
        return std::shared_ptr<void>(const_cast<FakeGate*>(this), [this](void*) { --held; });
    }
    bool exclusiveFree = true;
    // Counts requests, including refused ones, so a test can tell "asked and was refused" from
    // "did not ask at all".
    mutable int exclusiveAsked = 0;
    Task<std::shared_ptr<void>> exclusive(Duration, TaskClock&) const override {
        ++exclusiveAsked;
        // A granted exclusive lock goes through shared(), so it shows up in `held` too and is also
        // refused while `lockFree` is false.
        co_return exclusiveFree ? shared() : nullptr;
    }
};

// Gives each test its own temporary folder with an existing project "proj" beside a cache folder
// "repo" that does not exist yet. Tests rely on that absence, for instance when they expect no
// leftovers at the start.
class VerdictCache : public ::testing::Test {
public:
    void SetUp() override {
        // Resolved first because the cache names files by canonical root. With a temporary path
        // that runs through a link, the expected file names and roots below would not match.
        project = fs::canonical(dir.path()) / "proj";
        fs::create_directories(project);
    }
    // Builds a new handle over the same folder on each call. With no gate given, the real gate
    // beside "repo" is used; passing nullopt as the key acts out a keyless machine, since the key
    // function then gives nothing.
    RepoVerdictCache cache(std::shared_ptr<const RepoCacheGateAccess> g = nullptr,
                           std::optional<SymmetricKey> key = testKey()) const {
        return RepoVerdictCache(dir / "repo", [key] { return key; }, nullptr, std::move(g));
    }
    // Seals any text with the correct key, so that when such a file is refused the cause is its
    // content and not its seal. A failed assertion here leaves this helper but does not stop the
    // calling test.
    void writeBody(const std::string& body) const {
        fs::create_directories(dir / "repo");
        ASSERT_TRUE(SealedFile::write(body, cache().fileURL(project.string()), testKey().bytes()));
    }

    TempDir dir;
    fs::path project;
};

TEST_F(VerdictCache, WritesASealedRecordWithSortedKeys) {
    const auto c = cache();
    Entry entry{verdictAt(project)};
    entry.allowedFingerprint = "fp";
    entry.pass = RepoVerdictCache::Pass::extended;
    ASSERT_TRUE(c.writeRecord(entry, testKey()));

    const fs::path file = c.fileURL(project.string());
    // 64 characters for the root's name plus 3 for ".v2", 67 in all.
    EXPECT_EQ(file.filename().string().size(), 64u + 3u);
    EXPECT_TRUE(file.filename().string().ends_with(".v2"));
    EXPECT_EQ(tarnu::testing::modeOf(dir / "repo") & 0777, 0700u);
    const std::string bytes = tarnu::testing::readFile(file);
    ASSERT_GT(bytes.size(), 65u);
    EXPECT_EQ(bytes[64], '\n');
    // Layout of the file: 64 lowercase hex digits at 0 to 63, a newline at 64, the JSON body from
    // 65. The first character outside the hex alphabet must therefore be that newline.
    EXPECT_EQ(bytes.find_first_not_of("0123456789abcdef"), 64u);
    const std::string body = bytes.substr(65);
    // Keys come out in alphabetical order and absent optional fields are left out, so
    // "allowedFingerprint" is followed directly by "pass". The 1 is the numeric value of
    // Pass::extended; changing the enum's numbers would change the meaning of stored records.
    EXPECT_TRUE(body.starts_with("{\"entry\":{\"allowedFingerprint\":\"fp\",\"pass\":1,\"verdict\":{")) << body;
    // The sealed-file encoder writes "/" as "\/".
    std::string escaped;
    for (const char ch : project.string()) escaped += ch == '/' ? std::string("\\/") : std::string(1, ch);
    EXPECT_TRUE(body.ends_with("},\"format\":2,\"root\":\"" + escaped + "\"}")) << body;

    const auto loaded = c.entry(*FileURL::fromPath(project.string(), true));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, entry);
    // Another spelling of the folder names the same file.
    EXPECT_EQ(c.fileURL(*CanonicalPath::real((project / "." ).string())), file);
    fs::create_directory_symlink(project, dir / "alias");
    // Looking up through a link resolves it first, so the alias finds the record written for the
    // real folder.
    EXPECT_EQ(c.peek(*FileURL::fromPath((dir / "alias").string(), true)), entry);
}

// A file that fails a check reads as if it were absent. Between the steps the good bytes are put
// back, so that each refusal has one cause.
TEST_F(VerdictCache, UntrustedFilesReadAsNoEntry) {
    const auto c = cache();
    ASSERT_TRUE(c.writeRecord(Entry{verdictAt(project)}, testKey()));
    const fs::path file = c.fileURL(project.string());
    const std::string good = tarnu::testing::readFile(file);
    const auto root = *FileURL::fromPath(project.string(), true);
    ASSERT_TRUE(c.peek(root));

    // A flipped byte in the body.
    std::string flipped = good;
    // The body ends in the root, a quote and a brace, so size - 3 is the last letter of "proj".
    // Flipping its lowest bit turns "j" into "k": still well-formed JSON, but no longer the text
    // that was sealed.
    flipped[flipped.size() - 3] ^= 1;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << flipped;
    EXPECT_EQ(c.peek(root), std::nullopt);

    // A link to a good copy.
    fs::remove(file);
    std::ofstream(dir / "copy", std::ios::binary) << good;
    ::chmod((dir / "copy").c_str(), 0600);
    // The copy has the right bytes and mode, which leaves the link itself as the reason for
    // refusal.
    fs::create_symlink(dir / "copy", file);
    EXPECT_EQ(c.peek(root), std::nullopt);

    // Another owner.
    fs::remove(file);
    std::ofstream(file, std::ios::binary) << good;
    ::chmod(file.c_str(), 0600);
    // Confirms that the restored file loads before its owner changes; otherwise the next check
    // could pass for the wrong reason.
    ASSERT_TRUE(c.peek(root));
    // Giving a file away needs privileges, so for an ordinary user the call fails and this part is
    // skipped.
    if (::chown(file.c_str(), 4242, 4242) == 0) {
        EXPECT_EQ(c.peek(root), std::nullopt);
    }

    // Without a key nothing loads.
    fs::remove(file);
    std::ofstream(file, std::ios::binary) << good;
    ::chmod(file.c_str(), 0600);
    // The file is good, as the next line shows with a key; without one the seal cannot be checked
    // and nothing is returned.
    EXPECT_EQ(cache(nullptr, std::nullopt).peek(root), std::nullopt);
    EXPECT_TRUE(c.peek(root));
}

// The seal is valid in each case, so what decides is the check of the format, the root and the
// entry after opening it.
TEST_F(VerdictCache, RecordsOfAnotherFormatOrRoot) {
    const auto root = *FileURL::fromPath(project.string(), true);
    const std::string entry = Entry{verdictAt(project)}.toJson().dump();
    std::string upper = project.string();
    // "proj" becomes "proJ". The recorded root is compared exactly, even where the file system
    // would treat both spellings as one folder.
    upper.back() = static_cast<char>(std::toupper(upper.back()));
    struct Case {
        std::string name;
        std::string body;
        bool loads;
    };
    // The first case is the control: the same hand-written body loads when nothing is wrong with
    // it. The last one has a correct outer root but an entry whose verdict belongs to the parent
    // folder, so both roots have to agree with the one asked for.
    const std::vector<Case> cases = {
        {"format 2", "{\"entry\":" + entry + ",\"format\":2,\"root\":\"" + project.string() + "\"}", true},
        {"format 1", "{\"entry\":" + entry + ",\"format\":1,\"root\":\"" + project.string() + "\"}", false},
        {"format 3", "{\"entry\":" + entry + ",\"format\":3,\"root\":\"" + project.string() + "\"}", false},
        {"root in another case", "{\"entry\":" + entry + ",\"format\":2,\"root\":\"" + upper + "\"}", false},
        {"no entry", "{\"format\":2,\"root\":\"" + project.string() + "\"}", false},
        {"not JSON", "{", false},
        {"verdict of another root",
         "{\"entry\":" + Entry{verdictAt(dir.path())}.toJson().dump() + ",\"format\":2,\"root\":\"" +
             project.string() + "\"}",
         false},
    };
    for (const auto& c : cases) {
        writeBody(c.body);
        EXPECT_EQ(cache().peek(root).has_value(), c.loads) << c.name;
    }
}

TEST_F(VerdictCache, LegacyFilesAndMissingRoots) {
    const auto c = cache();
    const auto root = *FileURL::fromPath(project.string(), true);
    fs::create_directories(dir / "repo");
    const fs::path legacy = c.legacyFileURL(root);
    EXPECT_TRUE(legacy.filename().string().ends_with(".json"));
    std::ofstream(legacy) << "{}";
    EXPECT_EQ(c.peek(root), std::nullopt);
    EXPECT_TRUE(fs::exists(legacy));
    // Finds no entry either, but deletes the old file on the way. peek() above left it alone, so a
    // caller that must not change the disk has to use peek().
    EXPECT_EQ(c.entry(root), std::nullopt);
    EXPECT_FALSE(fs::exists(legacy));

    // A root that no longer exists has no entry and keeps its legacy file.
    const auto gone = *FileURL::fromPath((dir / "gone").string(), true);
    // The path does not resolve, so the old name is derived from the path as it stands.
    const fs::path goneLegacy = c.legacyFileURL(gone);
    std::ofstream(goneLegacy) << "{}";
    EXPECT_EQ(c.entry(gone), std::nullopt);
    EXPECT_TRUE(fs::exists(goneLegacy));
}

TEST_F(VerdictCache, WritesOnlyThroughAnOpenGate) {
    auto gate = std::make_shared<FakeGate>();
    const Entry entry{verdictAt(project)};
    // Goes through the admission check and then the sealed write, the two steps that a real write
    // takes, without the merging that store() adds.
    const auto write = [&](const RepoVerdictCache& copy) {
        return copy.withWrite([&] { return copy.writeRecord(entry, testKey()); });
    };
    log::Capture capture;
    struct Case {
        std::string name;
        std::function<void(FakeGate&)> before;
        std::function<void(FakeGate&)> during;
        std::string log;
    };
    // `before` acts before forCLI() takes its snapshot of the token, `during` after it. The last
    // case shows that the snapshot binds: a copy made with no token stays refused even though a
    // valid token exists by the time it writes.
    const std::vector<Case> cases = {
        {"no gate file", [](FakeGate& g) { g.token.reset(); }, [](FakeGate&) {},
         "repo cache write dropped: Repo Gate is off or its lock is busy"},
        {"lock busy", [](FakeGate&) {}, [](FakeGate& g) { g.lockFree = false; },
         "repo cache write dropped: Repo Gate is off or its lock is busy"},
        {"token replaced", [](FakeGate&) {}, [](FakeGate& g) { g.token = std::string(32, 'b'); },
         "repo cache write dropped: Repo Gate went off since this check began"},
        {"gate came on later", [](FakeGate& g) { g.token.reset(); }, [](FakeGate& g) { g.token = std::string(32, 'a'); },
         "repo cache write dropped: Repo Gate is off or its lock is busy"},
    };
    for (const auto& c : cases) {
        *gate = FakeGate{};
        capture.clear();
        c.before(*gate);
        const auto copy = cache(gate).forCLI();
        c.during(*gate);
        EXPECT_FALSE(write(copy)) << c.name;
        EXPECT_FALSE(fs::exists(copy.fileURL(project.string()))) << c.name;
        // Exactly one line per refused write; making the copy logs nothing, even when it finds no
        // token.
        ASSERT_EQ(capture.entries().size(), 1u) << c.name;
        EXPECT_EQ(capture.entries()[0].message, c.log) << c.name;
        EXPECT_EQ(capture.entries()[0].category, "repo");
        // Holds for the refused writes too: a lock taken before the refusal must have been given
        // back.
        EXPECT_EQ(gate->held, 0) << c.name;
    }

    *gate = FakeGate{};
    // The control: a fresh fake gate with its token in place and its lock free lets the same write
    // through.
    EXPECT_TRUE(write(cache(gate).forCLI()));
    EXPECT_EQ(gate->held, 0);
    EXPECT_TRUE(fs::exists(cache().fileURL(project.string())));
}

TEST_F(VerdictCache, TheCheckerWritesThroughTheRealGate) {
    // Must name the same folder as cache() does, because the lock and token files are found from
    // the folder's name.
    const RepoCacheGate gate = RepoCacheGate::forFolder(dir / "repo");
    const fs::path file = cache().fileURL(project.string());
    log::Capture capture;
    // No token exists yet, so the copy takes an empty snapshot and the store is dropped.
    cache().forCLI().store(verdictAt(project), RepoVerdictCache::Pass::standard);
    EXPECT_FALSE(fs::exists(file)) << "no gate token: nothing written";
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(capture.entries()[0].message, "repo cache write dropped: Repo Gate is off or its lock is busy");

    const auto lock = gate.openLock(true);
    ASSERT_TRUE(lock);
    ::close(*lock);
    gate.mintToken();
    ASSERT_TRUE(gate.current());
    // Needs a new copy made after the token was minted; the one used above would still hold its
    // empty snapshot.
    cache().forCLI().store(verdictAt(project), RepoVerdictCache::Pass::standard);
    EXPECT_EQ(file.extension(), ".v2");
    ASSERT_TRUE(fs::exists(file));
    EXPECT_TRUE(cache().peek(*FileURL::fromPath(project.string(), true)));
}

TEST_F(VerdictCache, TheCheckerHandleLivesUnderHome) {
    const auto handle = RepoVerdictCache::forCLI(dir.path());
    EXPECT_EQ(handle.directory(), dir / "Library/Caches/com.korvanel.tarnu/repo");
    // The token sits beside the cache folder, not in it, so renaming the folder aside does not
    // carry the token along.
    EXPECT_EQ(handle.gateTokenURL(), dir / "Library/Caches/com.korvanel.tarnu/repo.gate");
    // No ledger device key under this home: no key, so nothing is read.
    EXPECT_EQ(handle.peek(*FileURL::fromPath(project.string(), true)), std::nullopt);
}

TEST_F(VerdictCache, LifecycleAdmission) {
    auto lifecycle = std::make_shared<RepoVerdictCache::Lifecycle>();
    const RepoVerdictCache handle(dir / "repo", [] { return std::optional(testKey()); }, lifecycle);
    // Bound while the generation is 0. The plain handle carries no generation and just needs the
    // life cycle to be open.
    const auto bound = handle.admitted();
    log::Capture capture;
    EXPECT_TRUE(bound.withWrite([] { return true; }));
    lifecycle->close();
    EXPECT_FALSE(handle.withWrite([] { return true; }));
    EXPECT_EQ(capture.entries().back().message, "repo cache write dropped: Repo Gate was switched off");
    lifecycle->reopen();
    EXPECT_TRUE(handle.withWrite([] { return true; }));
    // close() moved the generation from 0 to 1 and reopening does not bring 0 back, so work begun
    // before the switch-off cannot write after it. A copy admitted now can, as the next line
    // shows.
    EXPECT_FALSE(bound.withWrite([] { return true; })) << "bound to an older generation";
    EXPECT_TRUE(handle.admitted().withWrite([] { return true; }));
}

TEST_F(VerdictCache, StoreMergesTrustAndSetsMarkers) {
    // A plain handle writes without a gate token; none exists in this test. The token is demanded
    // of copies made with forCLI().
    const auto c = cache();
    const auto root = *FileURL::fromPath(project.string(), true);
    // relative_path() drops the leading "/". Joining an absolute path with "/" would discard
    // everything before it and point at the project itself.
    const fs::path held = dir / "repo" / "git-held" / project.relative_path() / ".held";
    const fs::path ok = dir / "repo" / "git-allowed" / project.relative_path() / ".ok";
    EXPECT_EQ(c.markerURL("git-held", root), held);
    EXPECT_EQ(c.markerURL("git-allowed", root), ok);

    // High risk with a reason other than the bare hooks setting, which is what makes the store
    // below put the project on hold.
    const auto hook = finding(FindingKind::repoGitHook, RiskLevel::high, "pre-commit");
    const auto v1 = verdictAt(project, "v1", {hook});
    c.store(v1, RepoVerdictCache::Pass::extended);
    auto stored = c.peek(root);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->allowedFingerprint, std::nullopt);
    EXPECT_EQ(stored->verdict.findings[0].detail, std::nullopt) << "stored stripped";
    EXPECT_TRUE(fs::exists(held));
    EXPECT_FALSE(fs::exists(ok));

    // Trust takes over the summary of the cached verdict, here high risk, and swaps the markers:
    // ".held" goes and ".ok" appears, so the two do not coexist.
    ASSERT_TRUE(c.recordTrust(root, [](const Entry&) { return true; }));
    stored = c.peek(root);
    EXPECT_EQ(stored->allowedFingerprint, "v1");
    EXPECT_EQ(stored->allowedRisk, RiskLevel::high);
    EXPECT_FALSE(fs::exists(held));
    EXPECT_TRUE(fs::exists(ok));
    EXPECT_FALSE(fs::exists(dir / "repo" / "git-held" / project.relative_path())) << "empty folders pruned";
    EXPECT_TRUE(fs::exists(dir / "repo" / "git-held")) << "the marker root stays";

    // The same version keeps the trust and the deeper pass.
    c.store(v1, RepoVerdictCache::Pass::standard);
    stored = c.peek(root);
    EXPECT_EQ(stored->allowedFingerprint, "v1");
    EXPECT_EQ(stored->pass, RepoVerdictCache::Pass::extended);
    EXPECT_TRUE(fs::exists(ok));

    // A new version without trust forgets it and what was shown.
    c.store(verdictAt(project, "v2", {hook}), RepoVerdictCache::Pass::standard);
    stored = c.peek(root);
    EXPECT_EQ(stored->allowedFingerprint, std::nullopt);
    EXPECT_EQ(stored->allowedRisk, std::nullopt);
    // For a new fingerprint the earlier, deeper pass says nothing, so the pass drops back to the
    // one just made.
    EXPECT_EQ(stored->pass, RepoVerdictCache::Pass::standard);
    EXPECT_TRUE(fs::exists(held));
    EXPECT_FALSE(fs::exists(ok));

    // An unstable verdict is not cached; a rejected trust records nothing.
    auto unstable = verdictAt(project, "v3");
    unstable.stable = false;
    c.store(unstable, RepoVerdictCache::Pass::standard);
    // The entry for "v2" is still there: an unstable verdict neither replaces nor clears what was
    // cached.
    EXPECT_EQ(c.peek(root)->verdict.fingerprint, "v2");
    EXPECT_FALSE(c.recordTrust(root, [](const Entry&) { return false; }));
    EXPECT_EQ(c.peek(root)->allowedFingerprint, std::nullopt);

    // Trust is never recorded over a refused git link, nor over a stamped
    // link out of the project.
    c.store(verdictAt(project, "v4", {hook}, {"refused-external-git-link"}), RepoVerdictCache::Pass::standard);
    // The callback would accept, yet trust is refused, because a refused link overrules it.
    EXPECT_FALSE(c.recordTrust(root, [](const Entry&) { return true; }));
    c.store(verdictAt(project, "v5", {hook}), RepoVerdictCache::Pass::standard);
    ASSERT_TRUE(c.recordTrust(root, [](const Entry&) { return true; }));
    c.store(verdictAt(project, "v5", {hook}, {"refused-external-stamped-link"}), RepoVerdictCache::Pass::standard);
    // The fingerprint is still "v5", which was trusted two steps earlier. The refused link alone
    // makes the store drop that trust.
    EXPECT_EQ(c.peek(root)->allowedFingerprint, std::nullopt);
    EXPECT_FALSE(c.recordTrust(root, [](const Entry&) { return true; }));

    // Clears both markers whichever one was set, so the shell integration finds nothing for this
    // project afterwards.
    c.remove(root);
    EXPECT_EQ(c.peek(root), std::nullopt);
    EXPECT_FALSE(fs::exists(held));
    EXPECT_FALSE(fs::exists(ok));
}

TEST_F(VerdictCache, NoKeyOrClosedGateWritesNothing) {
    const auto root = *FileURL::fromPath(project.string(), true);
    log::Capture capture;
    // The life cycle is open here, so the log line names the key as the reason. Recording trust
    // fails likewise, with a message of its own.
    cache(nullptr, std::nullopt).store(verdictAt(project), RepoVerdictCache::Pass::standard);
    EXPECT_EQ(capture.entries().back().message, "repo verdict not cached: no key");
    EXPECT_FALSE(cache(nullptr, std::nullopt).recordTrust(root, [](const Entry&) { return true; }));
    EXPECT_EQ(capture.entries().back().message, "repo trust not recorded: no key");

    auto gate = std::make_shared<FakeGate>();
    gate->token.reset();
    // The reverse case: there is a key, but the copy holds no gate token.
    cache(gate).forCLI().store(verdictAt(project), RepoVerdictCache::Pass::standard);
    EXPECT_EQ(capture.entries().back().message, "repo cache write dropped: Repo Gate is off or its lock is busy");
    EXPECT_FALSE(fs::exists(cache().fileURL(project.string())));
}

TEST_F(VerdictCache, SetAsideSweepsAndLeftovers) {
    const auto c = cache();
    const auto root = *FileURL::fromPath(project.string(), true);
    EXPECT_EQ(c.gateLockURL(), dir / "repo.lock");
    EXPECT_EQ(c.gateTokenURL(), dir / "repo.gate");
    EXPECT_FALSE(c.hasLeftovers());

    c.store(verdictAt(project, "v1"), RepoVerdictCache::Pass::standard);
    ASSERT_TRUE(c.recordTrust(root, [](const Entry&) { return true; }));
    EXPECT_TRUE(c.hasAllowed());
    EXPECT_TRUE(c.hasLeftovers());
    std::ofstream(dir / "repo.gate") << std::string(32, 'a');
    // Points at the temporary folder, which contains the project. A sweep that followed links
    // would delete the project, which the check after the sweep looks for.
    fs::create_directory_symlink(dir.path(), dir / "repo" / "link-out");

    // Three effects, checked one by one below: the token is gone, the folder has been renamed
    // aside, and the life cycle is closed. The data itself still exists under the other name.
    ASSERT_TRUE(c.closeAndSetAside());
    EXPECT_FALSE(fs::exists(dir / "repo.gate"));
    EXPECT_FALSE(fs::exists(dir / "repo"));
    EXPECT_TRUE(c.hasLeftovers()) << "the set-aside folder";
    EXPECT_FALSE(c.withWrite([] { return true; })) << "closed";
    // Sweeping works while the life cycle is closed, so a switch-off can finish its cleaning
    // without reopening the cache.
    ASSERT_TRUE(c.sweepAside());
    EXPECT_FALSE(c.hasLeftovers());
    EXPECT_TRUE(fs::exists(project)) << "a link inside the cache is removed, not followed";

    // Without this the store would be dropped, since setting the cache aside closed the life
    // cycle.
    c.lifecycle()->reopen();
    c.store(verdictAt(project, "v2"), RepoVerdictCache::Pass::standard);
    EXPECT_TRUE(c.peek(root));
    std::ofstream(dir / ".repo.gate-tmp") << "x";
    // Leaves the temporary token file as the one remaining trace, so that it alone accounts for
    // the leftovers.
    fs::remove_all(dir / "repo");
    EXPECT_TRUE(c.hasLeftovers()) << "a temporary token file";
    fs::remove(dir / ".repo.gate-tmp");

    c.lifecycle()->reopen();
    c.store(verdictAt(project, "v3"), RepoVerdictCache::Pass::standard);
    // Setting aside and sweeping in one call, so no set-aside folder stays behind, unlike after
    // closeAndSetAside().
    EXPECT_TRUE(c.forgetAll());
    EXPECT_FALSE(c.hasLeftovers());
}

TEST_F(VerdictCache, ForgetLegacyFiles) {
    const auto c = cache();
    const auto root = *FileURL::fromPath(project.string(), true);
    EXPECT_TRUE(c.forgetLegacy(true)) << "no folder yet";
    // The high hook finding is what creates "git-held", whose survival and removal are checked
    // below.
    c.store(verdictAt(project, "v1", {finding(FindingKind::repoGitHook, RiskLevel::high, "pre-commit")}),
            RepoVerdictCache::Pass::standard);
    std::ofstream(dir / "repo" / "old.json") << "{}";
    ASSERT_TRUE(c.forgetLegacy(false));
    EXPECT_FALSE(fs::exists(dir / "repo" / "old.json"));
    EXPECT_TRUE(fs::exists(dir / "repo" / "git-held"));
    EXPECT_TRUE(c.peek(root));
    // With `true` the marker folders go as well, but the sealed record stays and still loads: this
    // is a clean-up of the old format, not of the cache.
    ASSERT_TRUE(c.forgetLegacy(true));
    EXPECT_FALSE(fs::exists(dir / "repo" / "git-held"));
    EXPECT_TRUE(c.peek(root));
}

TEST_F(VerdictCache, ShownVersionsAndBaselines) {
    const auto c = cache();
    const auto root = *FileURL::fromPath(project.string(), true);
    // The fingerprint has to be the real one here: trustedBaseline() compares the trusted value
    // with the folder on disk, and an invented "fp" would give no baseline.
    const auto fingerprint = RepoScanner::trustedFingerprint(root, {});
    ASSERT_TRUE(fingerprint);
    const auto medium = finding(FindingKind::repoHiddenCode, RiskLevel::medium, "x");
    const auto high = finding(FindingKind::repoGitHook, RiskLevel::high, "pre-commit");

    c.store(verdictAt(project, *fingerprint, {medium}), RepoVerdictCache::Pass::background);
    ASSERT_TRUE(c.recordTrust(root, [](const Entry&) { return true; }));
    // Read after trust was recorded, because baselineHolds() and recordShown() require the stored
    // entry to be unchanged from this snapshot.
    const auto before = c.entry(root);
    const auto baseline = RepoVerdictCache::trustedBaseline(before);
    EXPECT_EQ(baseline, fingerprint);
    EXPECT_EQ(RepoVerdictCache::trustedBaseline(std::nullopt), std::nullopt);

    const auto same = verdictAt(project, *fingerprint, {medium});
    EXPECT_TRUE(c.baselineHolds(same, before, baseline));
    EXPECT_TRUE(c.staysWithinTrust(same, before, baseline));
    const auto riskier = verdictAt(project, *fingerprint, {high, medium});
    // The two questions differ. The baseline concerns the version and the entry, so it holds at
    // higher risk; staying within trust compares the findings, and a high one goes beyond the
    // trusted medium summary.
    EXPECT_TRUE(c.baselineHolds(riskier, before, baseline));
    EXPECT_FALSE(c.staysWithinTrust(riskier, before, baseline));
    // A skipped part makes the verdict partial, and an incomplete scan cannot confirm the baseline
    // even with a matching fingerprint.
    EXPECT_FALSE(c.baselineHolds(verdictAt(project, *fingerprint, {medium}, {"workspaces"}), before, baseline));
    EXPECT_FALSE(c.baselineHolds(same, before, std::nullopt));
    EXPECT_FALSE(c.baselineHolds(same, std::nullopt, baseline));
    auto watchingMore = same;
    watchingMore.watched = {"package.json"};
    // The trusted entry watched nothing, so watching "package.json" is new and breaks the
    // baseline.
    EXPECT_FALSE(c.baselineHolds(watchingMore, before, baseline));

    // Raising the riskier version records what was shown, per worktree.
    EXPECT_FALSE(before->escalationShown(RepoRiskSummary::storedVerdict(riskier), "wt1"));
    c.recordShown(riskier, before, false, "wt1");
    const auto after = c.peek(root);
    ASSERT_TRUE(after && after->shown);
    EXPECT_EQ(after->shownWorktree, "wt1");
    EXPECT_TRUE(after->escalationShown(RepoRiskSummary::storedVerdict(riskier), "wt1"));
    // Asked without a worktree, a summary shown for "wt1" counts; asked for "wt2", it does not.
    EXPECT_TRUE(after->escalationShown(RepoRiskSummary::storedVerdict(riskier), std::nullopt));
    EXPECT_FALSE(after->escalationShown(RepoRiskSummary::storedVerdict(riskier), "wt2"));
    EXPECT_FALSE(after->wasShown("wt1")) << "the cached version itself adds nothing to raise";
    // The entry changed since it was read: nothing more is recorded.
    c.recordShown(riskier, before, false, "wt2");
    EXPECT_EQ(c.peek(root)->shownWorktree, "wt1");

    // An untrusted entry counts as shown when its own summary was recorded.
    Entry untrusted{verdictAt(project, "u", {high})};
    // With no trust to compare against, the entry's own summary is what would be raised. Finding
    // it in `shown` is enough without a worktree, but not for "wt1", as no worktree was recorded.
    untrusted.shown = std::vector<RepoRiskSummary>{RepoRiskSummary::storedVerdict(untrusted.verdict)};
    EXPECT_TRUE(untrusted.wasShown(std::nullopt));
    EXPECT_FALSE(untrusted.wasShown("wt1"));
}

TEST_F(VerdictCache, RecordingShownTakesTheGateExclusively) {
    auto gate = std::make_shared<FakeGate>();
    const auto c = cache(gate);
    const auto root = *FileURL::fromPath(project.string(), true);
    const auto fingerprint = RepoScanner::trustedFingerprint(root, {});
    ASSERT_TRUE(fingerprint);
    const auto medium = finding(FindingKind::repoHiddenCode, RiskLevel::medium, "x");
    const auto high = finding(FindingKind::repoGitHook, RiskLevel::high, "pre-commit");
    c.store(verdictAt(project, *fingerprint, {medium}), RepoVerdictCache::Pass::background);
    ASSERT_TRUE(c.recordTrust(root, [](const Entry&) { return true; }));
    const auto before = c.entry(root);
    const auto riskier = verdictAt(project, *fingerprint, {high, medium});
    // The upper bound for waiting on the exclusive lock; the attempt against the held real gate
    // below gives up after it.
    const auto within = std::chrono::milliseconds(30);

    // A copy that is no longer admitted asks for no lock.
    const auto admittedCopy = c.admitted();
    c.lifecycle()->close();
    blockingWait(admittedCopy.recordShown(riskier, before, within, false, "wt1"));
    EXPECT_EQ(gate->exclusiveAsked, 0);
    c.lifecycle()->reopen();

    gate->exclusiveFree = false;
    blockingWait(c.recordShown(riskier, before, within, false, "wt1"));
    EXPECT_EQ(gate->exclusiveAsked, 1);
    EXPECT_FALSE(c.peek(root)->shown) << "no lock, nothing recorded";

    // The real gate, held by someone else: nothing recorded within the wait.
    const RepoCacheGate real = RepoCacheGate::forFolder(dir / "repo");
    const auto other = blockingWait(real.exclusive(within));
    ASSERT_TRUE(other);
    blockingWait(cache().recordShown(riskier, before, within, false, "wt1"));
    EXPECT_FALSE(c.peek(root)->shown);
    other->release();
    // `before` is still current, because the refused attempts wrote nothing; so the same arguments
    // succeed once the lock is free.
    blockingWait(cache().recordShown(riskier, before, within, false, "wt1"));
    EXPECT_EQ(c.peek(root)->shownWorktree, "wt1") << "recorded under the real gate";

    gate->exclusiveFree = true;
    // Read again because the recording for "wt1" changed the entry; with `before` this call would
    // be dropped as outdated.
    const auto current = c.entry(root);
    blockingWait(c.recordShown(riskier, current, within, false, "wt2"));
    EXPECT_EQ(gate->held, 0) << "the lock is released after the recording";
    const auto after = c.peek(root);
    ASSERT_TRUE(after && after->shown);
    EXPECT_EQ(after->shownWorktree, "wt2");
    EXPECT_TRUE(after->escalationShown(RepoRiskSummary::storedVerdict(riskier), "wt2"));
}

TEST_F(VerdictCache, StampsAndFolderIdentity) {
    const auto c = cache();
    const auto root = *FileURL::fromPath(project.string(), true);
    // "-" means that the project resolves but has no cache file, while a project that does not
    // resolve gives no stamp at all.
    EXPECT_EQ(c.cacheFileStamp(root), "-");
    EXPECT_EQ(c.cacheFileStamp(*FileURL::fromPath((dir / "gone").string(), true)), std::nullopt);
    c.store(verdictAt(project, "v1"), RepoVerdictCache::Pass::standard);
    const auto first = c.cacheFileStamp(root);
    ASSERT_TRUE(first);
    // Four parts (device, inode, size, time) need three colons.
    EXPECT_EQ(std::count(first->begin(), first->end(), ':'), 3);
    EXPECT_EQ(c.cacheFileStamp(root), first);
    c.store(verdictAt(project, "v2"), RepoVerdictCache::Pass::standard);
    // "v1" and "v2" are equally long, so the size cannot be relied on to tell the two files apart;
    // the inode and the time do that.
    EXPECT_NE(c.cacheFileStamp(root), first) << "a replaced file";

    const auto id = RepoVerdictCache::folderIdentity(root);
    ASSERT_TRUE(id);
    // Content and volume stay empty, so this identity does not change when entries come and go in
    // the folder, unlike rootIdentity().
    EXPECT_EQ(id->content, std::nullopt);
    EXPECT_EQ(id->volume, std::nullopt);
    EXPECT_EQ(id->inode, NodeIdentity::of(project.string(), true)->inode);
    EXPECT_EQ(RepoVerdictCache::folderIdentity(*FileURL::fromPath((dir / "repo" / "x").string(), true)), std::nullopt);
}

TEST(RepoVerdictCacheEntry, TrustPredicates) {
    const fs::path root = "/";
    const auto hook = finding(FindingKind::repoGitHook, RiskLevel::high, "pre-commit");
    const auto cached = verdictAt(root, "fp", {hook});

    // No explicit summary was recorded with this trust, so the cached verdict's own summary serves
    // as what the user accepted.
    Entry fallback{cached};
    fallback.allowedFingerprint = "fp";
    EXPECT_EQ(fallback.allowedSummary(), RepoRiskSummary::storedVerdict(cached));
    EXPECT_TRUE(fallback.effectivelyAllows(cached));
    // The same findings under another fingerprint: trust belongs to a version, not to a list of
    // findings.
    EXPECT_FALSE(fallback.effectivelyAllows(verdictAt(root, "other", {hook})));

    Entry awaiting = fallback;
    awaiting.awaitingAllowedVerdict = true;
    EXPECT_EQ(awaiting.allowedSummary(), std::nullopt);
    // While the allowed verdict is awaited there is no summary to measure against, so no
    // escalation is reported and the matching fingerprint alone decides.
    EXPECT_EQ(awaiting.escalation(cached), std::nullopt);
    EXPECT_TRUE(awaiting.effectivelyAllows(cached));

    // An explicit summary needs all three of risk, high and bad.
    Entry partial = fallback;
    partial.allowedRisk = RiskLevel::low;
    // A risk on its own is ignored, and the whole summary falls back to the cached verdict's,
    // which is high rather than low.
    EXPECT_EQ(partial.allowedSummary(), RepoRiskSummary::storedVerdict(cached));
    Entry explicitLow = partial;
    explicitLow.allowedHigh = std::set<std::string>{};
    explicitLow.allowedBad = std::set<std::string>{};
    ASSERT_TRUE(explicitLow.allowedSummary());
    EXPECT_EQ(explicitLow.allowedSummary()->risk, RiskLevel::low);
    EXPECT_FALSE(explicitLow.allowedSummary()->legacy);
    // Low risk with no high names was accepted, while the cached verdict holds a high hook. The
    // excess outweighs the matching fingerprint, so the verdict is not allowed.
    EXPECT_TRUE(explicitLow.escalation(cached).has_value());
    EXPECT_FALSE(explicitLow.effectivelyAllows(cached));

    // A refused link blocks the trust from either side, in the verdict being judged or in the
    // cached one, even though the fingerprints match.
    for (const char* token : {"refused-external-git-link", "refused-external-stamped-link"}) {
        const auto refused = verdictAt(root, "fp", {hook}, {token});
        EXPECT_FALSE(fallback.effectivelyAllows(refused)) << token;
        Entry refusedCache{refused};
        refusedCache.allowedFingerprint = "fp";
        EXPECT_FALSE(refusedCache.effectivelyAllows(cached)) << token;
    }
}

TEST(RepoVerdictCacheEntry, VerdictHelpers) {
    const fs::path root = "/";
    EXPECT_TRUE(RepoVerdictCache::gitRunsRepoCode(
        verdictAt(root, "fp", {finding(FindingKind::repoGitHook, RiskLevel::high, "pre-commit")})));
    EXPECT_FALSE(RepoVerdictCache::gitRunsRepoCode(
        verdictAt(root, "fp", {finding(FindingKind::repoGitHook, RiskLevel::high, "core.hooksPath")})));
    EXPECT_FALSE(RepoVerdictCache::gitRunsRepoCode(
        verdictAt(root, "fp", {finding(FindingKind::repoGitHook, RiskLevel::medium, "pre-commit")})));
    // A hook finding without a reason does not count, even at high risk.
    EXPECT_FALSE(
        RepoVerdictCache::gitRunsRepoCode(verdictAt(root, "fp", {finding(FindingKind::repoGitHook, RiskLevel::high)})));
    EXPECT_FALSE(RepoVerdictCache::gitRunsRepoCode(verdictAt(root)));

    EXPECT_FALSE(RepoVerdictCache::isPartial(verdictAt(root)));
    EXPECT_TRUE(RepoVerdictCache::isPartial(verdictAt(root, "fp", {}, {"workspaces"})));

    const auto full = verdictAt(root, "fp", {finding(FindingKind::repoHiddenCode, RiskLevel::high, "x")});
    const auto once = RepoVerdictCache::stripEvidence(full);
    EXPECT_EQ(once.findings[0].detail, std::nullopt);
    EXPECT_EQ(once.findings[0].facts.reason, "x");
    // Stripping twice equals stripping once, so a verdict read from the cache can be stripped
    // again before a comparison.
    EXPECT_EQ(RepoVerdictCache::stripEvidence(once), once);

    Entry entry{full};
    entry.shown = std::vector<RepoRiskSummary>{RepoRiskSummary{}};
    entry.allowedHigh = std::set<std::string>{"b", "a"};
    // Set to false rather than left out, because a present false and an absent value are different
    // optionals and the round trip has to keep them apart.
    entry.awaitingAllowedVerdict = false;
    EXPECT_EQ(Entry::fromJson(entry.toJson()), entry);
    auto badPass = entry.toJson();
    // One past Pass::background (2). An unknown pass makes the read fail instead of being taken
    // for a known one.
    badPass["pass"] = 3;
    EXPECT_THROW(Entry::fromJson(badPass), std::exception);
}


// Runs trustShown() against one change at a time. Apart from the control case, the stored entry
// must stay as it was and no ".ok" marker may appear.
TEST_F(VerdictCache, TrustFromANoticeOnlyForTheVersionAndFolderItShowed) {
    using Failure = GuardActionFailure;
    const auto root = *FileURL::fromPath(project.string(), true);
    // Stripped because the cache stores verdicts that way and trustShown() compares with the
    // cached one; the full verdict would differ by its detail.
    const auto shownVerdict = [&] {
        return RepoVerdictCache::stripEvidence(
            verdictAt(project, "fp", {finding(FindingKind::repoHiddenCode, RiskLevel::high, "x")}));
    };
    const auto done = [](const Entry&) { return GuardActionOutcome::done(); };
    const auto fresh = [&]() {
        fs::remove_all(dir / "repo");
        auto c = cache();
        c.store(shownVerdict(), RepoVerdictCache::Pass::background);
        return c;
    };
    // The first identity includes the folder's size and modification time, the second just its
    // device and inode.
    const auto ids = [&] {
        return std::pair{RepoVerdictCache::rootIdentity(root), RepoVerdictCache::folderIdentity(root)};
    };

    struct Case {
        std::string name;
        // Changes the world after the notice was made; may change the check.
        std::function<void(RepoVerdictCache&, RepoVerdictCache::Lifecycle&, std::optional<ShownFile::ID>&,
                           std::optional<ShownFile::ID>&, RepoVerdictCache::TrustCheck&)>
            change;
        GuardActionOutcome want;
    };
    // The failures fall into groups: a life cycle that moved on gives `expired`, a different
    // folder or cached version gives `changed`, and no key gives `storageUnavailable`.
    const std::vector<Case> cases = {
        {"trusted", [](auto&, auto&, auto&, auto&, auto&) {}, GuardActionOutcome::trusted()},
        {"activation moved on",
         [](auto&, RepoVerdictCache::Lifecycle& a, auto&, auto&, auto&) { a.close(); },
         GuardActionOutcome::failed(Failure::expired)},
        {"cache closed",
         [](RepoVerdictCache& c, auto&, auto&, auto&, auto&) { c.lifecycle()->close(); },
         GuardActionOutcome::failed(Failure::expired)},
        {"no root identity", [](auto&, auto&, std::optional<ShownFile::ID>& r, auto&, auto&) { r.reset(); },
         GuardActionOutcome::failed(Failure::changed)},
        {"no folder identity", [](auto&, auto&, auto&, std::optional<ShownFile::ID>& t, auto&) { t.reset(); },
         GuardActionOutcome::failed(Failure::changed)},
        {"folder gained an entry",
         [&](auto&, auto&, auto&, auto&, auto&) {
             // Make sure the modification time moves.
             const auto before = fs::last_write_time(project);
             std::ofstream(project / "new.txt") << "x";
             // Two seconds are added explicitly, since creating the file might fall within the
             // same clock step as the earlier change.
             fs::last_write_time(project, before + std::chrono::seconds(2));
         },
         GuardActionOutcome::failed(Failure::changed)},
        {"folder replaced",
         [&](auto&, auto&, auto&, auto&, auto&) {
             // Renamed rather than deleted: the old folder keeps its inode, so the new one at the
             // same path cannot be given the same number.
             fs::rename(project, dir / "old-proj");
             fs::create_directories(project);
         },
         GuardActionOutcome::failed(Failure::changed)},
        {"another version cached",
         [&](RepoVerdictCache& c, auto&, auto&, auto&, auto&) {
             c.store(verdictAt(project, "fp2"), RepoVerdictCache::Pass::background);
         },
         GuardActionOutcome::failed(Failure::changed)},
        {"no key",
         [&](RepoVerdictCache& c, auto&, auto&, auto&, auto&) {
             c = RepoVerdictCache(dir / "repo", [] { return std::optional<SymmetricKey>(); }, nullptr);
         },
         GuardActionOutcome::failed(Failure::storageUnavailable)},
        {"the guard's check answers otherwise",
         [](auto&, auto&, auto&, auto&, RepoVerdictCache::TrustCheck& k) {
             // An answer other than `done` comes back unchanged and no trust is recorded.
             k = [](const Entry&) { return GuardActionOutcome::dismissed(); };
         },
         GuardActionOutcome::dismissed()},
        {"the folder is replaced during the check",
         [&](auto&, auto&, auto&, auto&, RepoVerdictCache::TrustCheck& k) {
             // The check itself agrees, but the folder gains an entry while it runs. Expecting
             // `changed` means that the identity has to be compared again after the check, not
             // just before it.
             k = [&](const Entry&) {
                 const auto before = fs::last_write_time(project);
                 std::ofstream(project / "during.txt") << "x";
                 fs::last_write_time(project, before + std::chrono::seconds(4));
                 return GuardActionOutcome::done();
             };
         },
         GuardActionOutcome::failed(Failure::changed)},
    };
    for (const Case& c : cases) {
        fs::remove_all(dir / "old-proj");
        // Removes files that an earlier case left in the project, so each case starts from an
        // empty folder.
        fs::remove_all(project);
        fs::create_directories(project);
        auto handle = fresh();
        // A new activation starts at generation 0, the value passed to trustShown() below; closing
        // it moves it to 1 and makes the notice outdated.
        RepoVerdictCache::Lifecycle activation;
        // Taken before `change` runs, as a notice would have recorded them when it was made.
        auto [rootID, targetID] = ids();
        RepoVerdictCache::TrustCheck check = done;
        c.change(handle, activation, rootID, targetID, check);
        // Read after the change, so that the entry a case stores itself counts as the starting
        // point. A separate handle is used because the one under test may have lost its key.
        const auto before = cache().peek(root);
        const auto out = handle.trustShown(shownVerdict(), rootID, targetID, activation, 0, check);
        EXPECT_EQ(out, c.want) << c.name;
        const auto after = cache().peek(root);
        const auto marker = handle.markerURL(RepoVerdictCache::gitAllowedFolder, root);
        if (c.want == GuardActionOutcome::trusted()) {
            ASSERT_TRUE(after) << c.name;
            EXPECT_EQ(after->allowedFingerprint, "fp") << c.name;
            EXPECT_EQ(after->allowedRisk, RiskLevel::high) << c.name;
            EXPECT_TRUE(marker && fs::exists(*marker)) << c.name;
        } else {
            EXPECT_EQ(after, before) << c.name;
            // A refused trust must not leave an ".ok" marker, because the shell integration reads
            // that file without opening the sealed record.
            EXPECT_FALSE(marker && fs::exists(*marker)) << c.name;
        }
    }
}

}  // namespace
}  // namespace tarnu
