/*
 * Builds the inputs of the value tests from short literal arguments, so that a test names only
 * what it is about. Times are offsets from the one instant T, and ids and keys grow out of single
 * bytes. A test usually takes the Init that base returns, changes some fields and hands it to
 * notice, which makes the finished GuardNotice.
 */
#pragma once
// Values the guard host's value tests share: a fixed key, subjects of every
// case and a small notice builder.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/findings/finding_fixtures.h"
#include "core/guard-notices/guard_notice.h"
#include "ledger/symmetric_key.h"

namespace tarnu::host_values_test {

inline const Date T = fixtures::dateAt1970(1'800'000'000);

// The offset may be fractional or negative: at(-0.5) lies half a second before T. Without the cast
// the sum could take on a floating-point duration, which need not convert back to Date.
inline Date at(double secondsAfterT) { return T + std::chrono::duration_cast<Date::duration>(
                                                      std::chrono::duration<double>(secondsAfterT)); }

// Bytes 0x01 … 0x20; its hex is "0102…1f20".
inline SymmetricKey key(std::uint8_t first = 1) {
    std::array<std::uint8_t, 32> bytes{};
    // Counts upwards from first and wraps at 256, so key(250) runs from 250 to 255 and goes on at
    // 0.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
    return SymmetricKey(bytes);
}

// Ids made from different pairs of n and high always differ, since the two land in separate bytes.
inline Uuid uuid(std::uint8_t n, std::uint8_t high = 0) {
    Uuid id;
    id.bytes[0] = high;
    id.bytes[15] = n;
    return id;
}

// The result is dereferenced without a check, so path must be one that fromPath accepts, which
// rules out relative paths.
inline FileURL url(const char* path, bool folder = false) { return *FileURL::fromPath(path, folder); }

// Calls with the same fill share the id bytes; device then decides which kind of identity wraps
// them.
inline PathOmissionSubject omission(const char* folder, std::uint8_t fill = 7, bool device = true) {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(fill);
    const auto id = *OpaqueOmissionID::make(bytes);
    return PathOmissionSubject{.kind = PathOmissionKind::launchAgentProgram,
                               .identity = device ? OmissionIdentity::device(id) : OmissionIdentity::session(id),
                               .directory = SafeOmissionDirectory::containing(std::string(folder) + "/x")};
}

struct NamedSubject {
    const char* name;
    NoticeSubject subject;
};

// Plugins and path column omissions appear twice, once for each source or identity variant. A new
// kind of subject has to be added by hand, as nothing here fails to compile without it.
inline std::vector<NamedSubject> everySubject() {
    return {{"file", NoticeSubject::file(url("/Users/ann/Downloads/a b.zip"))},
            {"browserExtension", NoticeSubject::browserExtension("chrome", "abc", "Helper")},
            {"clipboard", NoticeSubject::clipboard()},
            {"shell", NoticeSubject::shell()},
            {"project", NoticeSubject::project(url("/Users/ann/src/app", true))},
            {"agentConfig", NoticeSubject::agentConfig(url("/Users/ann/.claude/settings.json"))},
            {"agentPlugin", NoticeSubject::agentPlugin("market", "plug", PluginSource::verified("d1"),
                                                       url("/Users/ann/.x/p", true))},
            {"agentPluginUnverified",
             NoticeSubject::agentPlugin("market", "plug", PluginSource::unverified(), url("/Users/ann/.x/p", true))},
            {"deviceCheck", NoticeSubject::deviceCheck(*CheckID::posture("firewall"))},
            {"pathColumnOmission", NoticeSubject::pathColumnOmission(omission("/Users/ann/Library/LaunchAgents"))},
            {"pathColumnOmissionSession",
             NoticeSubject::pathColumnOmission(omission("/Users/ann/Library/LaunchAgents", 7, false))}};
}

// Takes init by value, so a test can pass a named one, change it afterwards and build again.
inline GuardNotice notice(GuardNotice::Init init) { return GuardNotice(std::move(init)); }

inline GuardNotice::Init base(std::uint8_t id, GuardID guard = GuardID::downloads(),
                              NoticeSubject subject = NoticeSubject::shell()) {
    return GuardNotice::Init{.id = uuid(id),
                             .guardID = std::move(guard),
                             .kind = FindingKind::other,
                             .risk = RiskLevel::medium,
                             .title = "t",
                             .subject = std::move(subject),
                             .createdAt = T};
}

}  // namespace tarnu::host_values_test
