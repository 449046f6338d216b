#pragma once
// How far a listening port can be reached: the class of an address, what
// the machine's interfaces and the router show, the application firewall's
// stance, and the rules that turn those facts into a reach (the internet,
// the local network, this Mac only, blocked by the firewall, or unknown).
// Every type is an immutable value; nothing fails.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace tarnu {

enum class AddressClass { globalV6, publicV4, notPublic };
std::string_view toString(AddressClass value);
std::optional<AddressClass> parseAddressClass(std::string_view raw);
// The class of an address text; a zone after "%" is dropped first. Text
// that is no address is not public.
AddressClass addressClassOf(std::string_view text);

enum class Firewall { off, blocksAll, blocksThisApp, allowsThisApp, noRule, notRead };
std::string_view toString(Firewall value);
std::optional<Firewall> parseFirewall(std::string_view raw);
std::span<const Firewall> allFirewalls();
bool blocksIncoming(Firewall value);

// Why a port reaches the internet; earlier reasons win.
enum class ReachReason { routerForward, globalV6, publicV4, specificGlobal, tunnel };
std::string_view toString(ReachReason value);
std::optional<ReachReason> parseReachReason(std::string_view raw);
std::span<const ReachReason> allReachReasons();

struct Reach {
    enum class Case { internet, blockedByFirewall, thisMac, localNetwork, unknown };
    Case value = Case::unknown;
    // Only for `internet` and `blockedByFirewall`.
    ReachReason reason = ReachReason::routerForward;

    static Reach internet(ReachReason r) { return {Case::internet, r}; }
    static Reach blockedByFirewall(ReachReason r) { return {Case::blockedByFirewall, r}; }
    static Reach thisMac() { return {Case::thisMac, ReachReason::routerForward}; }
    static Reach localNetwork() { return {Case::localNetwork, ReachReason::routerForward}; }
    static Reach unknown() { return {Case::unknown, ReachReason::routerForward}; }

    // Lower is riskier: internet 0, unknown 1, blocked 2, local network 3,
    // this Mac 4.
    int riskRank() const;
    // "internet(tunnel)", "thisMac", …
    std::string description() const;

    bool operator==(const Reach& other) const {
        const bool withReason = value == Case::internet || value == Case::blockedByFirewall;
        return value == other.value && (!withReason || reason == other.reason);
    }
};

struct InterfaceFacts {
    bool hasGlobalV6 = false;
    bool hasPublicV4 = false;
    bool isComplete = false;

    static InterfaceFacts of(std::span<const AddressClass> classes, bool isComplete);
    // Everything read, no global address.
    static const InterfaceFacts& none();
    // Nothing read.
    static const InterfaceFacts& unread();

    bool operator==(const InterfaceFacts&) const = default;
};

// The listening-socket vocabulary shared with the ports snapshot.
enum class PortBind { all, lan, linkLocal, loopback, other };
enum class PortTransport { tcp, udp };
enum class PortFamily { v4, v6, dual };
std::string_view toString(PortBind value);
std::string_view toString(PortTransport value);
std::string_view toString(PortFamily value);
std::optional<PortBind> parsePortBind(std::string_view raw);
std::optional<PortTransport> parsePortTransport(std::string_view raw);
std::optional<PortFamily> parsePortFamily(std::string_view raw);

struct ListeningPort {
    std::int64_t number = 0;
    PortTransport transport = PortTransport::tcp;
    PortBind bind = PortBind::other;
    std::string service{};
    PortFamily family = PortFamily::v4;
    // Of the specific address bound to; read only for a `lan` bind.
    std::optional<AddressClass> addressClass{};
    bool tunnelHeld = false;

    bool operator==(const ListeningPort&) const = default;
};

struct RouterFacts {
    enum class Status { answered, noAnswer, unsupported, incomplete, notSent, notAsked };
    enum class ExternalV4 { public_, cgnat, private_, unknown };
    enum class Verdict { observedForward, notObservedComplete, unknown };
    struct PortKey {
        std::int64_t number = 0;
        PortTransport transport = PortTransport::tcp;
        bool operator==(const PortKey&) const = default;
    };
    struct PortKeyHash {
        std::size_t operator()(const PortKey& k) const noexcept {
            return std::hash<std::int64_t>{}(k.number) * 2 + static_cast<std::size_t>(k.transport);
        }
    };
    using Verdicts = std::unordered_map<PortKey, Verdict, PortKeyHash>;

    // Unless the router answered, every verdict but an observed forward is
    // kept as unknown.
    RouterFacts(Status status, ExternalV4 externalV4, Verdicts verdicts, bool sourcesDisagree);
    static const RouterFacts& notAsked();

    Status status() const { return status_; }
    ExternalV4 externalV4() const { return externalV4_; }
    const Verdicts& verdicts() const { return verdicts_; }
    bool sourcesDisagree() const { return sourcesDisagree_; }

    // An observed forward of the port behind a public external address.
    bool forwards(const ListeningPort& port) const;
    Verdict verdict(const ListeningPort& port) const;
    // The external address is carrier-grade or private.
    bool addressIsNotPublic() const;

    // The class of the router's external IPv4 text (nothing cut at "%").
    static ExternalV4 externalV4Of(std::string_view text);

    bool operator==(const RouterFacts&) const = default;

private:
    Status status_;
    ExternalV4 externalV4_;
    Verdicts verdicts_;
    bool sourcesDisagree_;
};

std::string_view toString(RouterFacts::Status value);
std::string_view toString(RouterFacts::ExternalV4 value);
std::string_view toString(RouterFacts::Verdict value);
std::optional<RouterFacts::Status> parseRouterStatus(std::string_view raw);
std::optional<RouterFacts::ExternalV4> parseRouterExternalV4(std::string_view raw);
std::optional<RouterFacts::Verdict> parseRouterVerdict(std::string_view raw);
std::span<const RouterFacts::Status> allRouterStatuses();
std::span<const RouterFacts::ExternalV4> allRouterExternalV4s();
std::span<const RouterFacts::Verdict> allRouterVerdicts();

namespace ReachRules {
Reach reach(PortBind bind, PortFamily family, std::optional<AddressClass> addressClass, const InterfaceFacts& facts,
            bool tunnelApplies, bool routerForwards, Firewall firewall);
}  // namespace ReachRules

}  // namespace tarnu
