/*
 * Pins down the values of PortsSnapshot: the empty snapshot, the copy with new router facts,
 * program reachability, signer codes, path places, owner names and raw texts. The two helpers
 * build one TCP port and one program, and the tests vary just the argument under study. Reach
 * checks run through the snapshot, so they cover its interfaces and router together with the
 * program's own firewall. Most other cases sit in tables whose failure message prints the
 * offending input.
 */
#include "core/incident/ports_snapshot.h"

#include <gtest/gtest.h>

namespace tarnu {
namespace {

using Snapshot = PortsSnapshot;

// The defaults give a plain IPv4 port 8080, the number and transport that the router verdict in
// the first test is keyed by. Changing either default would make that lookup miss and turn the
// expected internet reach into unknown.
ListeningPort port(PortBind bind, std::int64_t number = 8080, PortFamily family = PortFamily::v4) {
    return ListeningPort{.number = number,
                         .transport = PortTransport::tcp,
                         .bind = bind,
                         .service = "http",
                         .family = family,
                         .addressClass = std::nullopt,
                         .tunnelHeld = false};
}

// Path, place, role and the other fields not set here keep the defaults of Init. The firewall is
// noRule, which does not block, so a reason for internet reach shows up as internet and not as
// blocked.
Snapshot::Program program(std::vector<ListeningPort> ports, std::optional<Snapshot::Signer> signer = std::nullopt,
                          std::optional<std::string> developer = std::nullopt) {
    return Snapshot::Program(Snapshot::Program::Init{.id = "p1",
                                                     .owner = Snapshot::Owner::process(),
                                                     .signer = signer,
                                                     .ports = std::move(ports),
                                                     .firewall = Firewall::noRule,
                                                     .developer = std::move(developer)});
}

TEST(PortsSnapshot, EmptyAndRouterCopy) {
    const Snapshot built{.coverage = Snapshot::Coverage::unavailable,
                         .programs = {},
                         .signingPending = false,
                         .interfaces = InterfaceFacts::unread(),
                         .tunnelRunning = std::nullopt,
                         .router = RouterFacts::notAsked(),
                         .macFirewall = Snapshot::MacFirewall::notRead,
                         .ownListenersOnly = false};
    // The comparison is memberwise, so a new field needs a value here that agrees with the one in
    // empty().
    EXPECT_EQ(Snapshot::empty(), built);
    const auto p = program({port(PortBind::all)});
    // The port is bound to all addresses, yet the interfaces are unread and no router or tunnel
    // fact gives a reason. Incomplete facts must yield unknown here, not localNetwork.
    EXPECT_EQ(Snapshot::empty().reach(p, p.ports[0]), Reach::unknown());

    // A forward counts only with a public external address as well as an observed verdict, so both
    // are set.
    const RouterFacts forwarding(RouterFacts::Status::answered, RouterFacts::ExternalV4::public_,
                                 {{{8080, PortTransport::tcp}, RouterFacts::Verdict::observedForward}}, false);
    Snapshot a = Snapshot::empty();
    Snapshot b = Snapshot::empty().withRouter(forwarding);
    // withRouter returns a changed copy. If it altered the shared empty snapshot, a later call to
    // empty() would carry the forwarding facts into other tests.
    EXPECT_NE(a, b);
    EXPECT_EQ(b.router, forwarding);
    // Putting the old router facts back restores equality, which shows that the copy differs in
    // the router alone.
    EXPECT_EQ(b.withRouter(RouterFacts::notAsked()), a);
    EXPECT_EQ(b.reach(p, p.ports[0]), Reach::internet(ReachReason::routerForward));
    // A field unrelated to the router must survive the copy too.
    a.tunnelRunning = "tunnel";
    EXPECT_EQ(a.withRouter(forwarding).tunnelRunning, "tunnel");
}

TEST(PortsSnapshot, ProgramsSignersAndPlaces) {
    // Loopback and link-local ports do not make a program reachable, but a single lan port among
    // them is enough. A program without ports is not reachable.
    EXPECT_FALSE(program({port(PortBind::loopback), port(PortBind::linkLocal)}).reachable());
    EXPECT_TRUE(program({port(PortBind::loopback), port(PortBind::linkLocal), port(PortBind::lan)}).reachable());
    EXPECT_FALSE(program({}).reachable());

    // The developer name is dropped for an ad hoc signer and for an absent one, and kept for
    // developerID.
    EXPECT_EQ(program({}, Snapshot::Signer::adhoc, "Dev").developer, std::nullopt);
    EXPECT_EQ(program({}, std::nullopt, "Dev").developer, std::nullopt);
    EXPECT_EQ(program({}, Snapshot::Signer::developerID, "Dev").developer, "Dev");

    struct SignerCase {
        std::optional<std::string> code;
        std::optional<Snapshot::Signer> expected;
    };
    // Only the text before the first colon counts, and it must match exactly. Thus
    // "developer_id:TEAM:x" gives developerID, ":" has an empty first piece and gives nothing, and
    // "Developer_ID:x" fails on its capitals.
    const SignerCase signers[] = {{std::nullopt, std::nullopt},
                                  {"", std::nullopt},
                                  {":", std::nullopt},
                                  {"developer_id", Snapshot::Signer::developerID},
                                  {"developer_id:TEAM:x", Snapshot::Signer::developerID},
                                  {"app_store", Snapshot::Signer::appStore},
                                  {"Developer_ID:x", std::nullopt},
                                  {"unsigned", Snapshot::Signer::unsigned_}};
    for (const auto& c : signers) EXPECT_EQ(signerOfCode(c.code), c.expected) << c.code.value_or("(absent)");

    struct PlaceCase {
        const char* path;
        PathPlace expected;
    };
    // The file must lie below the folder, so the folder itself is other, with or without a
    // trailing slash. The /System/Volumes/Data prefix leads to the same downloads folder, while
    // another user's downloads do not count.
    const PlaceCase places[] = {{"/Users/me/Downloads/tool", PathPlace::downloads},
                                {"/System/Volumes/Data/Users/me/Downloads/tool", PathPlace::downloads},
                                {"/Users/me/Downloads", PathPlace::other},
                                {"/Users/me/Downloads/", PathPlace::other},
                                {"/Users/me/Downloads/../bin/tool", PathPlace::other},
                                {"Users/me/Downloads/tool", PathPlace::other},
                                {"/private/var/folders/ab/T/tool", PathPlace::temporary},
                                {"/tmp/x", PathPlace::temporary},
                                {"/TMP/x", PathPlace::temporary},
                                {"/tmp", PathPlace::other},
                                {"/Users/me/Library/Caches/x/tool", PathPlace::temporary},
                                {"/Users/other/Downloads/tool", PathPlace::other},
                                {"/usr/local/bin/tool", PathPlace::other}};
    // Home is spelled "Me" and the paths "me", so the downloads rows also prove that case is
    // ignored.
    for (const auto& c : places) EXPECT_EQ(pathPlaceOf(c.path, "/Users/Me"), c.expected) << c.path;
    // A trailing slash on the home folder must not spoil the match.
    EXPECT_EQ(pathPlaceOf("/Users/me/Downloads/tool", "/Users/Me/"), PathPlace::downloads);
}

TEST(PortsSnapshot, OwnersAndRawValues) {
    // Labels as named values: g++ 12 at -O1 with the sanitizers warns
    // falsely about an empty optional moved out of a temporary.
    const std::optional<std::string> none;
    const std::optional<std::string> label = "com.x";
    const auto unlabelled = Snapshot::Owner::launchd(none);
    // A launchd owner counts as named even when it has no label, so isNamed() does not promise a
    // text to show.
    EXPECT_TRUE(unlabelled.isNamed());
    EXPECT_TRUE(Snapshot::Owner::process().isNamed());
    EXPECT_FALSE(Snapshot::Owner::gone().isNamed());
    EXPECT_FALSE(Snapshot::Owner::unidentified().isNamed());
    // Equality looks at the kind of owner first and then at its label: two unlabelled launchd
    // owners are equal, but neither a labelled one nor a plain process matches them.
    EXPECT_EQ(unlabelled, Snapshot::Owner::launchd(none));
    EXPECT_NE(unlabelled, Snapshot::Owner::launchd(label));
    EXPECT_NE(unlabelled, Snapshot::Owner::process());

    EXPECT_EQ(toString(PortBind::linkLocal), "link_local");
    // The raw text is "link_local", so the enumerator's own spelling must be refused.
    EXPECT_EQ(parsePortBind("linkLocal"), std::nullopt);
    EXPECT_EQ(parsePortFamily("dual"), PortFamily::dual);
    EXPECT_EQ(parsePortTransport("TCP"), std::nullopt);
    EXPECT_EQ(toString(Snapshot::MacFirewall::blocksAll), "blocks_all");
    EXPECT_EQ(allMacFirewalls().size(), 4u);
    EXPECT_EQ(parsePathPlace("downloads"), PathPlace::downloads);
}

}  // namespace
}  // namespace tarnu
