#include "evidence/broker/evidence_broker.h"
#include "tests/support/run_task.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

namespace tarnu {
namespace {

using namespace std::chrono_literals;
using Date = std::chrono::system_clock::time_point;

ColumnID col(std::string_view name) { return *ColumnID::make(name); }

PackKey packKey(std::string_view pack) { return *PackKey::make(CatalogID::bundled(), *PackID::make(pack)); }

EvidenceUse use(std::string_view pack = "acme.wallets", std::uint64_t generation = 1) {
    return EvidenceUse{.key = packKey(pack), .digest = "digest", .subject = std::nullopt, .generation = generation};
}

std::vector<std::string> lines(int n, std::string_view prefix = "line ") {
    std::vector<std::string> out;
    for (int i = 1; i <= n; ++i) out.push_back(std::string(prefix) + std::to_string(i));
    return out;
}

// A table of `width` columns named c1…, `height` rows of numbers; the
// columns listed in `consented` are consented.
EvidenceTable table(std::size_t width, std::size_t height, std::set<std::size_t> consented = {}) {
    std::vector<EvidenceColumn> columns;
    for (std::size_t c = 0; c < width; ++c)
        columns.push_back({col("c" + std::to_string(c + 1)), consented.contains(c + 1)});
    std::vector<EvidenceTable::Row> rows;
    for (std::size_t r = 0; r < height; ++r) {
        EvidenceTable::Row row(width);
        for (std::size_t c = 0; c < width; ++c) row[c].emplace(SensorValue::Int{static_cast<std::int64_t>(r * 100 + c)});
        rows.push_back(std::move(row));
    }
    return *EvidenceTable::make(std::move(columns), std::move(rows));
}

struct BrokerTest : ::testing::Test {
    std::shared_ptr<TestExecutor> executor = std::make_shared<TestExecutor>();
    std::shared_ptr<Date> clock = std::make_shared<Date>(Date{} + std::chrono::seconds(1'700'000'000));
    std::shared_ptr<EvidenceBroker> broker =
        EvidenceBroker::make(Redaction(), [c = clock] { return *c; }, executor);

    void settle() { executor->runUntilIdle(); }
    void advance(std::chrono::system_clock::duration d) { *clock += d; }

    template <typename T>
    T run(Task<T> task) {
        return testing::runToEnd(executor, std::move(task));
    }

    EvidenceSnapshot snapshot() {
        EvidenceSnapshot s;
        s.ruleSources["long"] = lines(20);
        s.ruleSources["empty"] = {};
        s.ruleSources["secret"] = {"token = \"ghp_0123456789abcdefghijABCDEFGHIJ012345\""};
        s.tables.emplace("wide", table(9, 15));
        s.tables.emplace("consented", table(3, 2, {3}));
        s.tables.emplace("hiddenConsent", table(8, 1, {7}));
        s.tables.emplace("plain", table(2, 1));
        std::vector<SensorEvent> events;
        for (int i = 0; i < 12; ++i)
            events.emplace_back(SensorID::listener, std::nullopt,
                                SensorColumnMap{{col("port"), SensorValue::integer(i)},
                                                {col("name"), SensorValue::text(std::string(100, 'n'))},
                                                {col("kind"), SensorValue::code(std::string(60, 'k'))}},
                                *clock + std::chrono::seconds(i));
        events.emplace_back(SensorID::listener, std::nullopt, SensorColumnMap{}, *clock);
        s.timelines.emplace(SensorID::listener,
                            EvidenceTimeline({{col("kind"), false}, {col("port"), false}, {col("name"), false}}, events));
        return s;
    }

    RunID opened(EvidenceUse u = use(), std::set<Corroboration> conditions = {}) {
        const RunID id = RunID::make();
        run(broker->open(id, std::move(u), snapshot(), std::move(conditions)));
        return id;
    }
    EvidenceToken mint(RunID id, EvidenceField field) {
        const EvidenceKind kind = field.kind();
        return run(broker->mint(id, std::move(field), kind));
    }
    std::optional<EvidenceError::Case> mintError(RunID id, EvidenceField field, EvidenceKind kind) {
        try {
            run(broker->mint(id, std::move(field), kind));
        } catch (const EvidenceError& e) {
            return e.value;
        }
        return std::nullopt;
    }
    std::optional<RenderedEvidence> resolve(EvidenceToken token, EvidenceSurface surface, EvidenceUse u = use()) {
        return run(broker->resolve(token, std::move(u), surface));
    }
};

TEST(Classification, TheWholeTable) {
    using S = EvidenceSurface;
    const std::map<EvidenceClass, std::vector<bool>> table{
        {EvidenceClass::packSource, {false, true, true, false}},
        {EvidenceClass::derived, {true, true, true, false}},
        {EvidenceClass::safeMetadata, {false, true, true, false}},
        {EvidenceClass::nativeSnippet, {false, false, true, false}},
    };
    for (const auto& [cls, row] : table)
        for (std::size_t s = 0; s < kAllEvidenceSurfaces.size(); ++s)
            EXPECT_EQ(Classification::allows(cls, kAllEvidenceSurfaces[s]), row[s]) << toString(cls) << " " << s;
    EXPECT_FALSE(Classification::allows(EvidenceClass::derived, S::preview));
}

TEST_F(BrokerTest, MintFailuresInTheirOrder) {
    using C = EvidenceError::Case;
    const RunID id = opened();
    EXPECT_EQ(mintError(RunID::make(), EvidenceField::query("wide"), EvidenceKind::table), C::unknownRun);
    EXPECT_EQ(mintError(id, EvidenceField::query("wide"), EvidenceKind::timeline), C::wrongKind);
    EXPECT_EQ(mintError(id, EvidenceField::query("absent"), EvidenceKind::table), C::notInSnapshot);
    EXPECT_EQ(mintError(id, EvidenceField::query("absent"), EvidenceKind::codeBlock), C::wrongKind);
    EXPECT_EQ(mintError(id, EvidenceField::ruleSource("empty"), EvidenceKind::codeBlock), C::notInSnapshot);
    EXPECT_EQ(mintError(id, EvidenceField::events(SensorID::sshKey), EvidenceKind::timeline), C::notInSnapshot);
    // Failures charge nothing: four successes, then too many.
    for (int i = 0; i < 4; ++i) mint(id, EvidenceField::ruleSource("long"));
    EXPECT_EQ(mintError(id, EvidenceField::query("wide"), EvidenceKind::table), C::tooMany);
    EXPECT_EQ(mintError(id, EvidenceField::query("absent"), EvidenceKind::timeline), C::tooMany);
    const RunID other = opened();
    mint(other, EvidenceField::query("wide"));

    run(broker->close(other));
    EXPECT_EQ(mintError(other, EvidenceField::query("wide"), EvidenceKind::table), C::runClosed);
}

TEST_F(BrokerTest, ClosedRunsStillAnswerCorroboration) {
    const RunID id = opened(use(), {Corroboration::quarantineMissing});
    run(broker->close(id));
    run(broker->close(RunID::make()));  // names nothing: ignored
    EXPECT_TRUE(run(broker->corroborates(id, Corroboration::quarantineMissing)));
    EXPECT_FALSE(run(broker->corroborates(id, Corroboration::knownBadOverlayHit)));
    EXPECT_FALSE(run(broker->corroborates(RunID::make(), Corroboration::quarantineMissing)));
}

TEST_F(BrokerTest, PiecesAreCutWhenMinted) {
    const RunID id = opened();
    const auto code = resolve(mint(id, EvidenceField::ruleSource("long")), EvidenceSurface::detail);
    ASSERT_TRUE(code);
    const auto& c = std::get<RenderedEvidence::Code>(code->value);
    EXPECT_EQ(c.excerpt, (Excerpt{.firstLine = 1, .lines = lines(12), .highlighted = {}}));
    EXPECT_EQ(c.evidenceClass, EvidenceClass::packSource);

    const auto wide = resolve(mint(id, EvidenceField::query("wide")), EvidenceSurface::island);
    ASSERT_TRUE(wide);
    const auto& t = std::get<RenderedEvidence::Table>(wide->value);
    EXPECT_EQ(t.columns, (std::vector<ColumnID>{col("c1"), col("c2"), col("c3"), col("c4"), col("c5"), col("c6")}));
    ASSERT_EQ(t.rows.size(), 10u);
    EXPECT_EQ(t.rows[9].size(), 6u);
    EXPECT_EQ(t.rows[9][5], EvidenceCell::number(905));

    const auto timeline = resolve(mint(id, EvidenceField::events(SensorID::listener)), EvidenceSurface::island);
    ASSERT_TRUE(timeline);
    const auto& l = std::get<RenderedEvidence::Timeline>(timeline->value);
    EXPECT_EQ(l.sensor, SensorID::listener);
    ASSERT_EQ(l.rows.size(), 8u) << "the last eight of thirteen events";
    EXPECT_EQ(l.rows[0].at, *clock + 5s);
    // In the timeline's column order; the cut text and the whole code.
    ASSERT_EQ(l.rows[0].cells.size(), 3u);
    EXPECT_EQ(l.rows[0].cells[0].column, col("kind"));
    EXPECT_EQ(l.rows[0].cells[0].value, EvidenceCell::code(std::string(60, 'k')));
    EXPECT_EQ(l.rows[0].cells[1].value, EvidenceCell::number(5));
    EXPECT_EQ(l.rows[0].cells[2].value, EvidenceCell::text(std::string(59, 'n') + "\u2026"));
    EXPECT_TRUE(l.rows[7].cells.empty()) << "an event without values gives no cells";
}

TEST_F(BrokerTest, TheClassOfWhatRemainsDecidesTheSurfaces) {
    const RunID id = opened();
    const EvidenceToken consented = mint(id, EvidenceField::query("consented"));
    const EvidenceToken hidden = mint(id, EvidenceField::query("hiddenConsent"));  // consent in column 7: cut
    const EvidenceToken plain = mint(id, EvidenceField::query("plain"));
    EXPECT_FALSE(resolve(consented, EvidenceSurface::island));
    EXPECT_TRUE(resolve(consented, EvidenceSurface::detail));
    EXPECT_TRUE(resolve(consented, EvidenceSurface::gate));
    EXPECT_TRUE(resolve(hidden, EvidenceSurface::island));
    EXPECT_TRUE(resolve(plain, EvidenceSurface::island));
    for (const auto& token : {consented, hidden, plain}) EXPECT_FALSE(resolve(token, EvidenceSurface::preview));

    const EvidenceToken native = run(broker->mintNativeSnippet(
        Excerpt{.firstLine = 40, .lines = lines(14), .highlighted = {41, 60}}, use()));
    EXPECT_FALSE(resolve(native, EvidenceSurface::island));
    EXPECT_FALSE(resolve(native, EvidenceSurface::detail));
    const auto shown = resolve(native, EvidenceSurface::gate);
    ASSERT_TRUE(shown);
    EXPECT_EQ(*shown, RenderedEvidence::code(Excerpt{.firstLine = 40, .lines = lines(12), .highlighted = {41, 60}},
                                             EvidenceClass::nativeSnippet));
}

TEST_F(BrokerTest, SecretsAreMaskedWhenResolved) {
    const RunID id = opened();
    const auto code = resolve(mint(id, EvidenceField::ruleSource("secret")), EvidenceSurface::gate);
    ASSERT_TRUE(code);
    const auto& line = std::get<RenderedEvidence::Code>(code->value).excerpt.lines.at(0);
    EXPECT_EQ(line.find("ghp_0123456789"), std::string::npos) << line;
}

TEST_F(BrokerTest, AnotherUseGetsNothingAndLeavesTheGrant) {
    const RunID id = opened(use("acme.wallets", 3));
    const EvidenceToken token = mint(id, EvidenceField::query("plain"));
    EXPECT_FALSE(resolve(token, EvidenceSurface::island, use("acme.wallets", 4)));
    EXPECT_FALSE(resolve(token, EvidenceSurface::island, use("acme.other", 3)));
    EXPECT_TRUE(resolve(token, EvidenceSurface::island, use("acme.wallets", 3)));
    EXPECT_TRUE(resolve(token, EvidenceSurface::detail, use("acme.wallets", 3))) << "resolving again";
    EXPECT_FALSE(resolve(EvidenceToken::random(), EvidenceSurface::island, use("acme.wallets", 3)));
}

TEST_F(BrokerTest, GrantsExpireAtTheirInstantAndRunsAfterADay) {
    const RunID id = opened();
    const EvidenceToken token = mint(id, EvidenceField::query("plain"));
    advance(86400s - 1ns);
    EXPECT_TRUE(resolve(token, EvidenceSurface::island));
    advance(1ns);
    EXPECT_FALSE(resolve(token, EvidenceSurface::island)) << "expiry equal to the clock";
    advance(-1ns);
    EXPECT_FALSE(resolve(token, EvidenceSurface::island)) << "the expired grant was removed";

    const RunID aged = opened();
    advance(86400s);
    mint(aged, EvidenceField::query("plain"));  // its sweep: exactly a day old stays
    advance(1ns);
    run(broker->mintNativeSnippet(Excerpt{}, use()));  // a sweep
    using C = EvidenceError::Case;
    EXPECT_EQ(mintError(aged, EvidenceField::query("plain"), EvidenceKind::table), C::unknownRun);
}

TEST_F(BrokerTest, The257thRunPushesOutTheEarliestOpened) {
    std::vector<RunID> ids;
    for (std::size_t i = 0; i < EvidenceBroker::maxRuns; ++i) ids.push_back(opened(use(), {Corroboration::quarantineMissing}));
    // Re-opening the first keeps its place at the front.
    run(broker->open(ids[0], use(), snapshot(), {Corroboration::quarantineMissing}));
    EXPECT_TRUE(run(broker->corroborates(ids[1], Corroboration::quarantineMissing)));
    opened();
    EXPECT_FALSE(run(broker->corroborates(ids[0], Corroboration::quarantineMissing)));
    EXPECT_TRUE(run(broker->corroborates(ids[1], Corroboration::quarantineMissing)));
}

TEST_F(BrokerTest, ReopeningStartsTheCountAgain) {
    const RunID id = opened();
    for (int i = 0; i < 4; ++i) mint(id, EvidenceField::query("plain"));
    run(broker->close(id));
    run(broker->open(id, use(), snapshot(), {}));
    mint(id, EvidenceField::query("plain"));
}

TEST_F(BrokerTest, The1025thGrantEvictsTheOldest) {
    const EvidenceToken first = run(broker->mintNativeSnippet(Excerpt{}, use()));
    const EvidenceToken second = run(broker->mintNativeSnippet(Excerpt{}, use()));
    for (std::size_t i = 2; i < EvidenceBroker::maxGrants; ++i) run(broker->mintNativeSnippet(Excerpt{}, use()));
    EXPECT_TRUE(resolve(first, EvidenceSurface::gate));
    run(broker->mintNativeSnippet(Excerpt{}, use()));
    EXPECT_FALSE(resolve(first, EvidenceSurface::gate));
    EXPECT_TRUE(resolve(second, EvidenceSurface::gate));
}

TEST_F(BrokerTest, RevokingByKeyAndGeneration) {
    std::vector<EvidenceToken> tokens;
    std::vector<RunID> runs;
    for (std::uint64_t g = 0; g < 8; ++g) {
        runs.push_back(opened(use("acme.wallets", g), {Corroboration::knownBadOverlayHit}));
        tokens.push_back(mint(runs.back(), EvidenceField::query("plain")));
    }
    const RunID other = opened(use("acme.other", 0), {Corroboration::knownBadOverlayHit});
    const EvidenceToken otherToken = mint(other, EvidenceField::query("plain"));
    run(broker->revoke(packKey("acme.wallets"), 5));
    for (std::uint64_t g = 0; g < 8; ++g) {
        EXPECT_EQ(resolve(tokens[g], EvidenceSurface::island, use("acme.wallets", g)).has_value(), g >= 5) << g;
        EXPECT_EQ(run(broker->corroborates(runs[g], Corroboration::knownBadOverlayHit)), g >= 5) << g;
    }
    run(broker->revoke(packKey("acme.wallets")));
    EXPECT_FALSE(resolve(tokens[7], EvidenceSurface::island, use("acme.wallets", 7)));
    EXPECT_TRUE(resolve(otherToken, EvidenceSurface::island, use("acme.other", 0)));
    EXPECT_TRUE(run(broker->corroborates(other, Corroboration::knownBadOverlayHit)));
}

}  // namespace
}  // namespace tarnu
