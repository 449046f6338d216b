// The guard host's tags: a dismissal tag of a file subject, and the external
// verdict tag of a repository notice listing six findings (each item
// encoded, sorted and the whole record tagged).
#include <benchmark/benchmark.h>

#include "core/guard-host/dismissal_tag.h"
#include "core/guard-host/tag_records.h"

namespace {

using namespace tarnu;

// Bytes 1 to 32 in order, a fixed key, so that every run tags under the same one.
SymmetricKey key() {
    std::array<std::uint8_t, 32> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i + 1);
    return SymmetricKey(bytes);
}

// Key and subject are built before the loop, so the time is that of `DismissalTag::make` alone.
void BM_DismissalTag(benchmark::State& state) {
    const SymmetricKey k = key();
    const NoticeSubject subject = NoticeSubject::file(*FileURL::fromPath("/Users/ann/Downloads/installer.dmg", false));
    for (auto _ : state) benchmark::DoNotOptimize(DismissalTag::make(GuardID::downloads(), subject, k));
}
BENCHMARK(BM_DismissalTag)->Unit(benchmark::kMicrosecond);

// The notice is complete before the loop starts, and each pass tags that same notice again.
void BM_VerdictTagSixFindings(benchmark::State& state) {
    const SymmetricKey k = key();
    GuardNotice::Init init{.id = Uuid{},
                           .guardID = GuardID::repo(),
                           .kind = FindingKind::repoInstallScript,
                           .risk = RiskLevel::high,
                           .title = "Risky project",
                           .subject = NoticeSubject::project(*FileURL::fromPath("/Users/ann/src/app", true)),
                           .createdAt = Date{} + std::chrono::seconds(1'800'000'000)};
    init.contentKey = "content-key";
    std::vector<RepoNoticeFinding> findings;
    // Odd numbers are high and even ones medium, three of each. Package and file both carry the
    // number, so no two findings are equal: i = 2 gives a medium `pkg-2` in
    // `packages/pkg-2/package.json`.
    for (int i = 1; i <= 6; ++i) {
        RepoNoticeFinding f;
        f.kind = FindingKind::repoInstallScript;
        f.risk = i % 2 ? RiskLevel::high : RiskLevel::medium;
        f.package = "pkg-" + std::to_string(i);
        f.file = "packages/pkg-" + std::to_string(i) + "/package.json";
        findings.push_back(std::move(f));
    }
    init.facts.repoFindings = std::move(findings);
    // Matches the length of the list above; change the two together.
    init.facts.repoFindingsTotal = 6;
    const GuardNotice notice(init);
    for (auto _ : state) {
        // The tag is optional. An empty one is reported as an error, since its time would not be
        // that of tagging six findings.
        const auto tag = host_tags::externalVerdictTag(notice, k);
        if (!tag) state.SkipWithError("no verdict tag");
        benchmark::DoNotOptimize(tag);
    }
}
BENCHMARK(BM_VerdictTagSixFindings)->Unit(benchmark::kMicrosecond);

}  // namespace
