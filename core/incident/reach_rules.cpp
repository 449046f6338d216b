/*
 * Works out how far a listening port can be reached, from facts passed in by the caller. Address
 * text becomes an AddressClass, classes are folded into InterfaceFacts, and RouterFacts combines
 * the router's external address with verdicts on single ports. ReachRules::reach weighs such facts
 * with the bind, family, tunnel and firewall and returns one Reach. Each enum with raw texts has
 * one table that serves printing and parsing, and some tables also supply the list of cases.
 */
#include "core/incident/reach_rules.h"

#include <arpa/inet.h>

#include <array>
#include <utility>

namespace tarnu {
namespace {

// N must equal the number of rows. A larger N would pad the array with an empty name for the
// enum's zero value, and parsing an empty text would then succeed.
template <typename E, std::size_t N>
using Names = std::array<std::pair<E, std::string_view>, N>;

// A value without a row gives an empty view, not an error, so a new enumerator needs a row in its
// table.
template <typename E, std::size_t N>
std::string_view nameOf(const Names<E, N>& names, E value) {
    for (const auto& [v, name] : names)
        if (v == value) return name;
    return {};
}

// The match is exact and case-sensitive: "tcp" is found, "TCP" gives nullopt.
template <typename E, std::size_t N>
std::optional<E> valueOf(const Names<E, N>& names, std::string_view raw) {
    for (const auto& [v, name] : names)
        if (name == raw) return v;
    return std::nullopt;
}

template <typename E, std::size_t N>
std::array<E, N> casesOf(const Names<E, N>& names) {
    std::array<E, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = names[i].first;
    return out;
}

constexpr Names<AddressClass, 3> kAddressClasses{
    {{AddressClass::globalV6, "global_v6"}, {AddressClass::publicV4, "public_v4"}, {AddressClass::notPublic, "not_public"}}};
constexpr Names<Firewall, 6> kFirewalls{{{Firewall::off, "off"},
                                         {Firewall::blocksAll, "blocks_all"},
                                         {Firewall::blocksThisApp, "blocks_this_app"},
                                         {Firewall::allowsThisApp, "allows_this_app"},
                                         {Firewall::noRule, "no_rule"},
                                         {Firewall::notRead, "not_read"}}};
constexpr Names<ReachReason, 5> kReasons{{{ReachReason::routerForward, "router_forward"},
                                          {ReachReason::globalV6, "global_v6"},
                                          {ReachReason::publicV4, "public_v4"},
                                          {ReachReason::specificGlobal, "specific_global"},
                                          {ReachReason::tunnel, "tunnel"}}};
constexpr Names<PortBind, 5> kBinds{{{PortBind::all, "all"},
                                     {PortBind::lan, "lan"},
                                     {PortBind::linkLocal, "link_local"},
                                     {PortBind::loopback, "loopback"},
                                     {PortBind::other, "other"}}};
constexpr Names<PortTransport, 2> kTransports{{{PortTransport::tcp, "tcp"}, {PortTransport::udp, "udp"}}};
constexpr Names<PortFamily, 3> kFamilies{{{PortFamily::v4, "v4"}, {PortFamily::v6, "v6"}, {PortFamily::dual, "dual"}}};
constexpr Names<RouterFacts::Status, 6> kStatuses{{{RouterFacts::Status::answered, "answered"},
                                                   {RouterFacts::Status::noAnswer, "no_answer"},
                                                   {RouterFacts::Status::unsupported, "unsupported"},
                                                   {RouterFacts::Status::incomplete, "incomplete"},
                                                   {RouterFacts::Status::notSent, "not_sent"},
                                                   {RouterFacts::Status::notAsked, "not_asked"}}};
constexpr Names<RouterFacts::ExternalV4, 4> kExternals{{{RouterFacts::ExternalV4::public_, "public"},
                                                        {RouterFacts::ExternalV4::cgnat, "cgnat"},
                                                        {RouterFacts::ExternalV4::private_, "private"},
                                                        {RouterFacts::ExternalV4::unknown, "unknown"}}};
constexpr Names<RouterFacts::Verdict, 3> kVerdicts{{{RouterFacts::Verdict::observedForward, "observed_forward"},
                                                    {RouterFacts::Verdict::notObservedComplete, "not_observed_complete"},
                                                    {RouterFacts::Verdict::unknown, "unknown"}}};

// These arrays give the spans returned by the all... functions storage that outlives the call.
// They keep the row order of their tables.
const auto kFirewallCases = casesOf(kFirewalls);
const auto kReasonCases = casesOf(kReasons);
const auto kStatusCases = casesOf(kStatuses);
const auto kExternalCases = casesOf(kExternals);
const auto kVerdictCases = casesOf(kVerdicts);

bool ipv4Bytes(std::string_view text, std::array<std::uint8_t, 4>& out) {
    if (text.size() > INET_ADDRSTRLEN || text.find('\0') != std::string_view::npos) return false;
    const std::string copy(text);
    return inet_pton(AF_INET, copy.c_str(), out.data()) == 1;
}

bool ipv6Bytes(std::string_view text, std::array<std::uint8_t, 16>& out) {
    if (text.size() > INET6_ADDRSTRLEN || text.find('\0') != std::string_view::npos) return false;
    const std::string copy(text);
    return inet_pton(AF_INET6, copy.c_str(), out.data()) == 1;
}

AddressClass classOfV4(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    const bool notPublic = a == 0 || a == 10 || a == 127 || a >= 224 || (a == 100 && b >= 64 && b <= 127) ||
                           (a == 169 && b == 254) || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) ||
                           (a == 192 && b == 0 && (c == 0 || c == 2)) || (a == 198 && (b == 18 || b == 19)) ||
                           (a == 198 && b == 51 && c == 100) || (a == 203 && b == 0 && c == 113);
    return notPublic ? AddressClass::notPublic : AddressClass::publicV4;
}

}  // namespace

std::string_view toString(AddressClass value) { return nameOf(kAddressClasses, value); }
std::optional<AddressClass> parseAddressClass(std::string_view raw) { return valueOf(kAddressClasses, raw); }

// Tries IPv4 first and then IPv6. Text that is neither comes out as notPublic, so the result alone
// does not tell a private address from an unreadable one.
AddressClass addressClassOf(std::string_view text) {
    // A zone names a local interface and is no part of the address: "fe80::1%en0" is judged as
    // "fe80::1".
    if (const auto zone = text.find('%'); zone != std::string_view::npos) text = text.substr(0, zone);
    std::array<std::uint8_t, 4> v4{};
    if (ipv4Bytes(text, v4)) return classOfV4(v4[0], v4[1], v4[2]);
    std::array<std::uint8_t, 16> v6{};
    if (!ipv6Bytes(text, v6)) return AddressClass::notPublic;
    bool mapped = v6[10] == 0xFF && v6[11] == 0xFF;
    for (int i = 0; i < 10; ++i) mapped = mapped && v6[static_cast<std::size_t>(i)] == 0;
    if (mapped) return classOfV4(v6[12], v6[13], v6[14]);
    if (v6[0] == 0) return AddressClass::notPublic;
    // The mask keeps the top three bits, so first bytes 0x20 to 0x3F pass, which is 2000::/3. The
    // documentation ranges 2001:db8::/32 and 3fff::/20 are taken out again; for the latter the
    // third byte must be below 0x10, so 3fff:1000:: is global.
    if ((v6[0] & 0xE0) == 0x20) {
        if (v6[0] == 0x20 && v6[1] == 0x01 && v6[2] == 0x0D && v6[3] == 0xB8) return AddressClass::notPublic;
        if (v6[0] == 0x3F && v6[1] == 0xFF && v6[2] < 0x10) return AddressClass::notPublic;
        return AddressClass::globalV6;
    }
    return AddressClass::notPublic;
}

std::string_view toString(Firewall value) { return nameOf(kFirewalls, value); }
std::optional<Firewall> parseFirewall(std::string_view raw) { return valueOf(kFirewalls, raw); }
std::span<const Firewall> allFirewalls() { return kFirewallCases; }
// An unread firewall and one without a rule both count as not blocking, so missing firewall
// knowledge leads to the wider reach.
bool blocksIncoming(Firewall value) { return value == Firewall::blocksAll || value == Firewall::blocksThisApp; }

std::string_view toString(ReachReason value) { return nameOf(kReasons, value); }
std::optional<ReachReason> parseReachReason(std::string_view raw) { return valueOf(kReasons, raw); }
std::span<const ReachReason> allReachReasons() { return kReasonCases; }

// A lower rank means a higher risk. Unknown comes directly after internet, ahead of a port known
// to be blocked, and a value outside the cases ranks like unknown.
int Reach::riskRank() const {
    switch (value) {
        case Case::internet: return 0;
        case Case::unknown: return 1;
        case Case::blockedByFirewall: return 2;
        case Case::localNetwork: return 3;
        case Case::thisMac: return 4;
    }
    return 1;
}

// The reason appears only for the two cases that carry one, as in "internet(router_forward)".
std::string Reach::description() const {
    switch (value) {
        case Case::internet: return "internet(" + std::string(toString(reason)) + ")";
        case Case::blockedByFirewall: return "blockedByFirewall(" + std::string(toString(reason)) + ")";
        case Case::thisMac: return "thisMac";
        case Case::localNetwork: return "localNetwork";
        case Case::unknown: return "unknown";
    }
    return "unknown";
}

// One address of a class is enough to set its flag, and notPublic sets none. An empty list gives
// the values of none() when complete and of unread() when not.
InterfaceFacts InterfaceFacts::of(std::span<const AddressClass> classes, bool isComplete) {
    InterfaceFacts out{.hasGlobalV6 = false, .hasPublicV4 = false, .isComplete = isComplete};
    for (auto c : classes) {
        out.hasGlobalV6 = out.hasGlobalV6 || c == AddressClass::globalV6;
        out.hasPublicV4 = out.hasPublicV4 || c == AddressClass::publicV4;
    }
    return out;
}

const InterfaceFacts& InterfaceFacts::none() {
    static const InterfaceFacts facts{.hasGlobalV6 = false, .hasPublicV4 = false, .isComplete = true};
    return facts;
}

// Differs from none() in isComplete alone. For a port on all addresses with no reason found, that
// turns localNetwork into unknown.
const InterfaceFacts& InterfaceFacts::unread() {
    static const InterfaceFacts facts{.hasGlobalV6 = false, .hasPublicV4 = false, .isComplete = false};
    return facts;
}

std::string_view toString(PortBind value) { return nameOf(kBinds, value); }
std::string_view toString(PortTransport value) { return nameOf(kTransports, value); }
std::string_view toString(PortFamily value) { return nameOf(kFamilies, value); }
std::optional<PortBind> parsePortBind(std::string_view raw) { return valueOf(kBinds, raw); }
std::optional<PortTransport> parsePortTransport(std::string_view raw) { return valueOf(kTransports, raw); }
std::optional<PortFamily> parsePortFamily(std::string_view raw) { return valueOf(kFamilies, raw); }

// Without a full answer, a forward that was seen still stands, but its absence proves nothing. So
// with status incomplete, observedForward is kept and notObservedComplete becomes unknown.
RouterFacts::RouterFacts(Status status, ExternalV4 externalV4, Verdicts verdicts, bool sourcesDisagree)
    : status_(status), externalV4_(externalV4), verdicts_(std::move(verdicts)), sourcesDisagree_(sourcesDisagree) {
    if (status_ == Status::answered) return;
    for (auto& [key, verdict] : verdicts_)
        if (verdict != Verdict::observedForward) verdict = Verdict::unknown;
}

const RouterFacts& RouterFacts::notAsked() {
    static const RouterFacts facts(Status::notAsked, ExternalV4::unknown, {}, false);
    return facts;
}

// Only number and transport form the key, so an entry for TCP 8080 says nothing about UDP 8080. A
// port without an entry is unknown, not unforwarded.
RouterFacts::Verdict RouterFacts::verdict(const ListeningPort& port) const {
    const auto it = verdicts_.find(PortKey{port.number, port.transport});
    return it == verdicts_.end() ? Verdict::unknown : it->second;
}

// A forward on a router whose own external address is private, shared or unknown does not prove
// that the internet gets in, so both conditions must hold.
bool RouterFacts::forwards(const ListeningPort& port) const {
    return externalV4_ == ExternalV4::public_ && verdict(port) == Verdict::observedForward;
}

// False also covers an unknown external address, so it must not be read as "the address is
// public".
bool RouterFacts::addressIsNotPublic() const {
    return externalV4_ == ExternalV4::cgnat || externalV4_ == ExternalV4::private_;
}

RouterFacts::ExternalV4 RouterFacts::externalV4Of(std::string_view text) {
    std::array<std::uint8_t, 4> v4{};
    if (!ipv4Bytes(text, v4)) return ExternalV4::unknown;
    const auto a = v4[0];
    const auto b = v4[1];
    // These ranges cannot serve as a router's external address, so they count as unknown and not
    // as private.
    if (a == 0 || a == 127 || a >= 224) return ExternalV4::unknown;
    if (a == 100 && b >= 64 && b <= 127) return ExternalV4::cgnat;
    if (a == 169 && b == 254) return ExternalV4::unknown;
    return addressClassOf(text) == AddressClass::publicV4 ? ExternalV4::public_ : ExternalV4::private_;
}

std::string_view toString(RouterFacts::Status value) { return nameOf(kStatuses, value); }
std::string_view toString(RouterFacts::ExternalV4 value) { return nameOf(kExternals, value); }
std::string_view toString(RouterFacts::Verdict value) { return nameOf(kVerdicts, value); }
std::optional<RouterFacts::Status> parseRouterStatus(std::string_view raw) { return valueOf(kStatuses, raw); }
std::optional<RouterFacts::ExternalV4> parseRouterExternalV4(std::string_view raw) { return valueOf(kExternals, raw); }
std::optional<RouterFacts::Verdict> parseRouterVerdict(std::string_view raw) { return valueOf(kVerdicts, raw); }
std::span<const RouterFacts::Status> allRouterStatuses() { return kStatusCases; }
std::span<const RouterFacts::ExternalV4> allRouterExternalV4s() { return kExternalCases; }
std::span<const RouterFacts::Verdict> allRouterVerdicts() { return kVerdictCases; }

namespace ReachRules {

Reach reach(PortBind bind, PortFamily family, std::optional<AddressClass> addressClass, const InterfaceFacts& facts,
            bool tunnelApplies, bool routerForwards, Firewall firewall) {
    // Only a tunnel on this machine can carry outside traffic to a loopback port, so router,
    // interfaces and firewall are not consulted.
    if (bind == PortBind::loopback) return tunnelApplies ? Reach::internet(ReachReason::tunnel) : Reach::thisMac();
    if (bind == PortBind::linkLocal || bind == PortBind::other) return Reach::localNetwork();

    // The first reason found is the one of highest priority: they are
    // looked for in priority order.
    std::optional<ReachReason> reason;
    auto consider = [&](bool holds, ReachReason r) {
        if (holds && !reason) reason = r;
    };
    // The router facts concern an IPv4 address, so a port that takes only IPv6 gains nothing from
    // them. A dual port does.
    consider(routerForwards && family != PortFamily::v6, ReachReason::routerForward);
    // A port on all addresses is as exposed as the machine's interfaces, within the families it
    // accepts. A dual port on a machine with both kinds of public address reports globalV6, which
    // is considered first.
    if (bind == PortBind::all) {
        consider(family != PortFamily::v4 && facts.hasGlobalV6, ReachReason::globalV6);
        consider(family != PortFamily::v6 && facts.hasPublicV4, ReachReason::publicV4);
    } else {
        // Only lan binds get here, and the one bound address decides. An absent addressClass
        // equals neither value and gives no reason.
        consider(addressClass == AddressClass::globalV6 || addressClass == AddressClass::publicV4,
                 ReachReason::specificGlobal);
    }
    // A lan port ignores tunnelApplies.
    const bool tunnel = bind == PortBind::all && tunnelApplies;
    if (reason) {
        if (!blocksIncoming(firewall)) return Reach::internet(*reason);
        // The firewall does not stop a tunnel. With blocksAll, a forwarded port on all addresses
        // is internet(tunnel) when a tunnel applies and blockedByFirewall(routerForward) when none
        // does.
        return tunnel ? Reach::internet(ReachReason::tunnel) : Reach::blockedByFirewall(*reason);
    }
    if (tunnel) return Reach::internet(ReachReason::tunnel);
    // With no reason found, a lan port is local whatever the interfaces say. A port on all
    // addresses is called local only if the interfaces were read completely, since an address not
    // read might be public.
    return bind == PortBind::lan || facts.isComplete ? Reach::localNetwork() : Reach::unknown();
}

}  // namespace ReachRules
}  // namespace tarnu
