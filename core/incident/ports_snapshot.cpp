/*
 * Turns the enums of a port snapshot into text and back, sorts program paths by the kind of place
 * they lie in, and answers how far a listening port can be reached. Each enum has one table that
 * serves both directions through a pair of shared lookups. Reach is worked out on each call from
 * the port, the program's firewall value and the snapshot's interface and router facts, so a copy
 * with new router facts gives new answers without any further update.
 */
#include "core/incident/ports_snapshot.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/foundation/protected_places.h"

namespace tarnu {
namespace {

constexpr std::array<std::pair<PortsSnapshot::Signer, std::string_view>, 7> kSigners{{
    {PortsSnapshot::Signer::unsigned_, "unsigned"},
    {PortsSnapshot::Signer::adhoc, "adhoc"},
    {PortsSnapshot::Signer::apple, "apple"},
    {PortsSnapshot::Signer::appStore, "app_store"},
    {PortsSnapshot::Signer::developerID, "developer_id"},
    {PortsSnapshot::Signer::other, "other"},
    {PortsSnapshot::Signer::invalid, "invalid"},
}};
constexpr std::array<std::pair<PortsSnapshot::MacFirewall, std::string_view>, 4> kMacFirewalls{{
    {PortsSnapshot::MacFirewall::off, "off"},
    {PortsSnapshot::MacFirewall::on, "on"},
    {PortsSnapshot::MacFirewall::blocksAll, "blocks_all"},
    {PortsSnapshot::MacFirewall::notRead, "not_read"},
}};
// A separate list, because the span handed out needs plain enum values side by side and the table
// above holds pairs.
constexpr std::array kMacFirewallCases{PortsSnapshot::MacFirewall::off, PortsSnapshot::MacFirewall::on,
                                       PortsSnapshot::MacFirewall::blocksAll, PortsSnapshot::MacFirewall::notRead};
constexpr std::array<std::pair<PathPlace, std::string_view>, 3> kPlaces{
    {{PathPlace::downloads, "downloads"}, {PathPlace::temporary, "temporary"}, {PathPlace::other, "other"}}};

// A value without a row gives an empty text, so a new enumerator needs a row in its table.
template <typename Table, typename E>
std::string_view nameIn(const Table& table, E value) {
    for (const auto& [v, name] : table)
        if (v == value) return name;
    return {};
}

// The enum type comes first because it cannot be deduced from the arguments; callers name it and
// leave the table type to the compiler. The match is exact, letter case included.
template <typename E, typename Table>
std::optional<E> valueIn(const Table& table, std::string_view raw) {
    for (const auto& [v, name] : table)
        if (name == raw) return v;
    return std::nullopt;
}

// Looks at whole components between slashes: "/a/../b" has one that is "..", while "/a/..b" and
// "/a..b" do not.
bool hasDotDotComponent(std::string_view path) {
    std::size_t start = 0;
    // The start may equal the length: after a final slash one empty component is left, and the
    // search then finds no slash and ends the loop.
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        if (path.substr(start, end - start) == "..") return true;
        if (slash == std::string_view::npos) return false;
        start = slash + 1;
    }
    return false;
}

}  // namespace

std::string_view toString(PathPlace value) { return nameIn(kPlaces, value); }
std::optional<PathPlace> parsePathPlace(std::string_view raw) { return valueIn<PathPlace>(kPlaces, raw); }

PathPlace pathPlaceOf(std::string_view path, std::string_view home) {
    // Path and home go through the same key, so they are compared in one form. The literals below
    // are in lower case and have to match that form.
    const std::string p = ProtectedPlaces::comparisonKey(path);
    const std::string h = ProtectedPlaces::comparisonKey(home);
    if (!p.starts_with('/')) return PathPlace::other;
    // Must come before the prefix tests: "/tmp/../applications/x" begins with "/tmp/" but leads
    // out of it.
    if (hasDotDotComponent(p)) return PathPlace::other;
    // The closing slash limits the match to what lies inside the folder, so "/downloads-old/" next
    // to it does not count. This test comes before the temporary ones, so a home folder under
    // "/tmp/" still has its downloads recognised.
    if (p.starts_with(h + "/downloads/")) return PathPlace::downloads;
    // On macOS /tmp and /var are links into /private, so the same file can appear under either
    // spelling.
    for (std::string_view temporary : {"/tmp/", "/private/tmp/", "/var/folders/", "/private/var/folders/"})
        if (p.starts_with(temporary)) return PathPlace::temporary;
    if (p.starts_with(h + "/library/caches/")) return PathPlace::temporary;
    return PathPlace::other;
}

std::string_view toString(PortsSnapshot::Signer value) { return nameIn(kSigners, value); }
std::string_view toString(PortsSnapshot::MacFirewall value) { return nameIn(kMacFirewalls, value); }
std::optional<PortsSnapshot::Signer> parsePortsSigner(std::string_view raw) {
    return valueIn<PortsSnapshot::Signer>(kSigners, raw);
}
std::optional<PortsSnapshot::MacFirewall> parseMacFirewall(std::string_view raw) {
    return valueIn<PortsSnapshot::MacFirewall>(kMacFirewalls, raw);
}
std::span<const PortsSnapshot::MacFirewall> allMacFirewalls() { return kMacFirewallCases; }

// Takes the text before the first colon as the signer: "developer_id:X" gives developerID. Without
// a colon the whole text is used, so "adhoc" works as well. An absent code and an unknown word
// both give an absent result.
std::optional<PortsSnapshot::Signer> signerOfCode(const std::optional<std::string>& code) {
    if (!code) return std::nullopt;
    const std::string_view text = *code;
    return parsePortsSigner(text.substr(0, text.find(':')));
}

// The strings and lists are moved out of the by-value argument. The developer name is kept only
// for a Developer ID signature and dropped for any other signer, so a reader of this field need
// not check the signer first.
PortsSnapshot::Program::Program(Init init)
    : id(std::move(init.id)),
      owner(std::move(init.owner)),
      name(std::move(init.name)),
      path(std::move(init.path)),
      pids(std::move(init.pids)),
      signer(init.signer),
      signerChecking(init.signerChecking),
      teamID(std::move(init.teamID)),
      developer(init.signer == Signer::developerID ? std::move(init.developer) : std::nullopt),
      writable(init.writable),
      place(init.place),
      ports(std::move(init.ports)),
      firewall(init.firewall),
      tunnel(std::move(init.tunnel)),
      app(std::move(init.app)),
      role(std::move(init.role)) {}

// Goes by the bind alone: one port bound to all interfaces or to the local network is enough, and
// neither firewall nor router is considered. A program without ports is not reachable.
bool PortsSnapshot::Program::reachable() const {
    return std::any_of(ports.begin(), ports.end(),
                       [](const Port& p) { return p.bind == PortBind::all || p.bind == PortBind::lan; });
}

// Joins the port's own facts with the interfaces, the router's answer for this port and this
// program's firewall value. The snapshot's macFirewall is not part of the sum.
Reach PortsSnapshot::Program::reachOf(const Port& port, const InterfaceFacts& facts, const RouterFacts& router) const {
    return ReachRules::reach(port.bind, port.family, port.addressClass, facts, port.tunnelHeld, router.forwards(port),
                             firewall);
}

// Stands for a state in which nothing was read: coverage is unavailable, the router was not asked
// and the firewall was not read. The empty program list must therefore not be taken to mean that
// nothing is listening.
const PortsSnapshot& PortsSnapshot::empty() {
    static const PortsSnapshot snapshot{.coverage = Coverage::unavailable,
                                        .programs = {},
                                        .signingPending = false,
                                        .interfaces = InterfaceFacts::unread(),
                                        .tunnelRunning = std::nullopt,
                                        .router = RouterFacts::notAsked(),
                                        .macFirewall = MacFirewall::notRead,
                                        .ownListenersOnly = false};
    return snapshot;
}

// Copies the whole snapshot, programs included, and replaces the router facts in the copy; the
// original keeps its own.
PortsSnapshot PortsSnapshot::withRouter(RouterFacts facts) const {
    PortsSnapshot copy = *this;
    copy.router = std::move(facts);
    return copy;
}

Reach PortsSnapshot::reach(const Program& program, const Port& port) const {
    return program.reachOf(port, interfaces, router);
}

}  // namespace tarnu
