#pragma once
// One look at the programs that listen for network connections on this
// machine: who owns them, how their code is signed, where their files lie,
// what role they play, which ports they listen on, and how far each port
// reaches. The caller gathers the facts and builds the snapshot; the engine
// supplies the values, the empty snapshot, signer codes, path places and
// the reach of a port. Nothing sorts, merges or bounds the lists.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/incident/program_role.h"
#include "core/incident/reach_rules.h"

namespace tarnu {

enum class PathPlace { downloads, temporary, other };
std::string_view toString(PathPlace value);
std::optional<PathPlace> parsePathPlace(std::string_view raw);
// Whether a program's file lies below the user's downloads or a temporary
// folder, comparing case-insensitively; a relative path or one with a ".."
// component is `other`.
PathPlace pathPlaceOf(std::string_view path, std::string_view home);

struct PortsSnapshot {
    enum class Coverage { full, partial, unavailable };
    using Bind = PortBind;
    using Transport = PortTransport;
    using Family = PortFamily;
    using Port = ListeningPort;
    enum class Signer { unsigned_, adhoc, apple, appStore, developerID, other, invalid };
    enum class MacFirewall { off, on, blocksAll, notRead };

    struct Owner {
        struct Launchd {
            std::optional<std::string> label;
            bool operator==(const Launchd&) const = default;
        };
        struct Process {
            bool operator==(const Process&) const = default;
        };
        struct Gone {
            bool operator==(const Gone&) const = default;
        };
        struct Unidentified {
            bool operator==(const Unidentified&) const = default;
        };
        std::variant<Launchd, Process, Gone, Unidentified> value;

        static Owner launchd(std::optional<std::string> label) { return {Launchd{std::move(label)}}; }
        static Owner process() { return {Process{}}; }
        static Owner gone() { return {Gone{}}; }
        static Owner unidentified() { return {Unidentified{}}; }
        bool isNamed() const {
            return std::holds_alternative<Launchd>(value) || std::holds_alternative<Process>(value);
        }
        bool operator==(const Owner&) const = default;
    };

    struct Program {
        struct App {
            std::string name;
            std::string path;
            bool operator==(const App&) const = default;
        };

        // The constructor's arguments, in its order; `developer` is kept
        // only for a developer-ID signer.
        struct Init {
            std::string id;
            Owner owner = Owner::unidentified();
            std::optional<std::string> name{};
            std::optional<std::string> path{};
            std::vector<std::int32_t> pids{};
            std::optional<Signer> signer{};
            std::optional<std::string> teamID{};
            std::optional<bool> writable{};
            std::vector<Port> ports{};
            Firewall firewall = Firewall::notRead;
            std::optional<std::string> tunnel{};
            bool signerChecking = false;
            std::optional<std::string> developer{};
            PathPlace place = PathPlace::other;
            std::optional<App> app{};
            std::optional<ProgramRole> role{};
        };
        explicit Program(Init init);

        std::string id;
        Owner owner;
        std::optional<std::string> name;
        std::optional<std::string> path;
        std::vector<std::int32_t> pids;
        std::optional<Signer> signer;
        bool signerChecking;
        std::optional<std::string> teamID;
        std::optional<std::string> developer;
        std::optional<bool> writable;
        PathPlace place;
        std::vector<Port> ports;
        Firewall firewall;
        std::optional<std::string> tunnel;
        std::optional<App> app;
        std::optional<ProgramRole> role;

        // Some port listens on every address or a local network address.
        bool reachable() const;
        Reach reachOf(const Port& port, const InterfaceFacts& facts, const RouterFacts& router) const;

        bool operator==(const Program&) const = default;
    };

    Coverage coverage;
    std::vector<Program> programs;
    bool signingPending;
    InterfaceFacts interfaces;
    std::optional<std::string> tunnelRunning;
    RouterFacts router;
    MacFirewall macFirewall;
    bool ownListenersOnly;

    // Nothing known: coverage unavailable, interfaces unread, router not
    // asked, firewall not read.
    static const PortsSnapshot& empty();
    PortsSnapshot withRouter(RouterFacts facts) const;
    // The program's reach of the port under this snapshot's interfaces and
    // router; nothing checks that the port is the program's.
    Reach reach(const Program& program, const Port& port) const;

    bool operator==(const PortsSnapshot&) const = default;
};

std::string_view toString(PortsSnapshot::Signer value);
std::string_view toString(PortsSnapshot::MacFirewall value);
std::optional<PortsSnapshot::Signer> parsePortsSigner(std::string_view raw);
std::optional<PortsSnapshot::MacFirewall> parseMacFirewall(std::string_view raw);
std::span<const PortsSnapshot::MacFirewall> allMacFirewalls();
// The signer of a code "word:anything": the first piece as a raw value.
std::optional<PortsSnapshot::Signer> signerOfCode(const std::optional<std::string>& code);

}  // namespace tarnu
