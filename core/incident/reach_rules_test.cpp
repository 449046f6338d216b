/*
 * Pins how address texts are classed, how router facts are normalised, how reaches rank by risk,
 * and how all of these combine into one reach. The early tests cover the building blocks with
 * tables of text and expected value; the last two drive ReachRules::reach itself, first with named
 * cases and then with each combination of its inputs. The named cases document single rules, while
 * the exhaustive test holds a second statement of the rules that must be changed together with the
 * implementation. No state is shared between tests.
 */
#include "core/incident/reach_rules.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnu {
namespace {

TEST(AddressClass, OfText) {
    struct Case {
        const char* text;
        AddressClass expected;
    };
    const Case cases[] = {
        {"fe80::1%en0", AddressClass::notPublic},       {"2001:db8::1", AddressClass::notPublic},
        {"3fff:fff::1", AddressClass::notPublic},       {"3fff:1000::1", AddressClass::globalV6},
        {"2a01::1", AddressClass::globalV6},            {"2001:db9::1", AddressClass::globalV6},
        {"::1", AddressClass::notPublic},               {"fd00::1", AddressClass::notPublic},
        {"ff02::1", AddressClass::notPublic},           {"::ffff:192.168.1.10", AddressClass::notPublic},
        {"::ffff:11.1.1.1", AddressClass::publicV4},    {"2a01::1%en0", AddressClass::globalV6},
        {"100.100.1.1", AddressClass::notPublic},       {"100.128.1.1", AddressClass::publicV4},
        {"100.63.1.1", AddressClass::publicV4},         {"192.0.2.5", AddressClass::notPublic},
        {"192.0.0.9", AddressClass::notPublic},         {"192.0.1.5", AddressClass::publicV4},
        {"192.0.3.5", AddressClass::publicV4},          {"0.1.2.3", AddressClass::notPublic},
        {"10.0.0.1", AddressClass::notPublic},          {"127.0.0.1", AddressClass::notPublic},
        {"224.0.0.1", AddressClass::notPublic},         {"255.255.255.255", AddressClass::notPublic},
        {"223.1.1.1", AddressClass::publicV4},          {"169.254.1.1", AddressClass::notPublic},
        {"169.253.1.1", AddressClass::publicV4},        {"172.16.0.1", AddressClass::notPublic},
        {"172.31.0.1", AddressClass::notPublic},        {"172.32.0.1", AddressClass::publicV4},
        {"192.168.0.1", AddressClass::notPublic},       {"198.18.0.1", AddressClass::notPublic},
        {"198.19.0.1", AddressClass::notPublic},        {"198.20.0.1", AddressClass::publicV4},
        {"198.51.100.7", AddressClass::notPublic},      {"198.51.101.7", AddressClass::publicV4},
        {"203.0.113.1", AddressClass::notPublic},       {"203.0.114.1", AddressClass::publicV4},
        {"8.8.8.8", AddressClass::publicV4},            {"", AddressClass::notPublic},
        {"example.com", AddressClass::notPublic},       {"1.2.3", AddressClass::notPublic},
        {"8.8.8.8%en0", AddressClass::publicV4},
    };
    for (const auto& c : cases) EXPECT_EQ(addressClassOf(c.text), c.expected) << c.text;
    EXPECT_EQ(addressClassOf(std::string("8.8.8.8\0x", 9)), AddressClass::notPublic);
    // A megabyte of digits must simply be no address, which rules out copying the text into a
    // fixed buffer without checking its length.
    EXPECT_EQ(addressClassOf(std::string(1 << 20, '1')), AddressClass::notPublic);
    // Each value must survive the trip to text and back, so the two functions have to be changed
    // together.
    for (auto c : {AddressClass::globalV6, AddressClass::publicV4, AddressClass::notPublic})
        EXPECT_EQ(parseAddressClass(toString(c)), c);
    EXPECT_EQ(toString(AddressClass::globalV6), "global_v6");
    // The enumerator's own spelling is not accepted; the text form is the one with underscores.
    EXPECT_EQ(parseAddressClass("globalV6"), std::nullopt);
}

TEST(RouterFacts, ExternalClass) {
    using E = RouterFacts::ExternalV4;
    struct Case {
        const char* text;
        E expected;
    };
    const Case cases[] = {{"100.64.0.1", E::cgnat},      {"100.127.255.1", E::cgnat},  {"169.254.3.4", E::unknown},
                          {"10.1.2.3", E::private_},     {"198.51.100.7", E::private_}, {"192.168.1.1", E::private_},
                          {"11.22.33.44", E::public_},   {"0.1.2.3", E::unknown},      {"127.0.0.1", E::unknown},
                          {"224.1.1.1", E::unknown},     {"2a01::1", E::unknown},      {"11.22.33.44%en0", E::unknown},
                          {"", E::unknown}};
    for (const auto& c : cases) EXPECT_EQ(RouterFacts::externalV4Of(c.text), c.expected) << c.text;
}

TEST(RouterFacts, VerdictsAndForwards) {
    using V = RouterFacts::Verdict;
    const ListeningPort tcp80{.number = 80, .transport = PortTransport::tcp};
    const ListeningPort tcp443{.number = 443, .transport = PortTransport::tcp};
    const ListeningPort udp53{.number = 53, .transport = PortTransport::udp};
    const ListeningPort tcp53{.number = 53, .transport = PortTransport::tcp};
    // One entry for each verdict, so the loop below shows what the constructor does to each of
    // them under each status.
    const RouterFacts::Verdicts given{{{80, PortTransport::tcp}, V::notObservedComplete},
                                      {{443, PortTransport::tcp}, V::observedForward},
                                      {{53, PortTransport::udp}, V::unknown}};
    for (auto status : allRouterStatuses()) {
        const RouterFacts facts(status, RouterFacts::ExternalV4::public_, given, false);
        const bool answered = status == RouterFacts::Status::answered;
        // "Not observed" is evidence only when the router answered in full. Under any other status
        // the constructor must weaken it to unknown, or a failed query would read as proof that no
        // forward exists.
        EXPECT_EQ(facts.verdict(tcp80), answered ? V::notObservedComplete : V::unknown) << toString(status);
        // A forward that was seen stays a fact whatever the status, so it is not weakened.
        EXPECT_EQ(facts.verdict(tcp443), V::observedForward);
        EXPECT_EQ(facts.verdict(udp53), V::unknown);
        EXPECT_TRUE(facts.forwards(tcp443));
    }
    const RouterFacts forwarding53(RouterFacts::Status::answered, RouterFacts::ExternalV4::public_,
                                   {{{53, PortTransport::udp}, V::observedForward}}, true);
    // Port 53 is forwarded for UDP alone. The TCP port of the same number must not match, which
    // holds only while the transport is part of the lookup key.
    EXPECT_TRUE(forwarding53.forwards(udp53));
    EXPECT_FALSE(forwarding53.forwards(tcp53));
    for (auto external : {RouterFacts::ExternalV4::cgnat, RouterFacts::ExternalV4::private_,
                          RouterFacts::ExternalV4::unknown}) {
        // An observed forward behind an address that is not known to be public does not count as
        // reachable, so forwards is false even though the verdict for port 443 is still
        // observedForward.
        const RouterFacts facts(RouterFacts::Status::answered, external, given, false);
        EXPECT_FALSE(facts.forwards(tcp443));
        // An unknown external address blocks forwards too, yet it is not reported as "not public",
        // because nothing has been established about it.
        EXPECT_EQ(facts.addressIsNotPublic(), external != RouterFacts::ExternalV4::unknown);
    }
    EXPECT_FALSE(RouterFacts::notAsked().forwards(tcp443));
    EXPECT_EQ(RouterFacts::notAsked().status(), RouterFacts::Status::notAsked);
    EXPECT_EQ(toString(RouterFacts::Status::notAsked), "not_asked");
    EXPECT_EQ(parseRouterExternalV4("public"), RouterFacts::ExternalV4::public_);
    EXPECT_EQ(parseRouterVerdict("observedForward"), std::nullopt);
}

TEST(Reach, RiskRankAndFirewall) {
    // The position in the list is the expected rank, so the order of these elements is the
    // assertion. Unknown comes second, ahead of a blocked port, because it may still turn out to
    // be reachable.
    const std::vector<Reach> ordered{Reach::internet(ReachReason::tunnel), Reach::unknown(),
                                     Reach::blockedByFirewall(ReachReason::publicV4), Reach::localNetwork(),
                                     Reach::thisMac()};
    for (std::size_t i = 0; i < ordered.size(); ++i) EXPECT_EQ(ordered[i].riskRank(), static_cast<int>(i));
    EXPECT_EQ(Reach::internet(ReachReason::globalV6).riskRank(), 0);
    // Equal rank does not mean equal value: for an internet reach the reason takes part in the
    // comparison.
    EXPECT_NE(Reach::internet(ReachReason::globalV6), Reach::internet(ReachReason::tunnel));
    // A firewall that has no rule or could not be read counts as not blocking, so a missing
    // reading never lowers the risk.
    for (auto f : allFirewalls())
        EXPECT_EQ(blocksIncoming(f), f == Firewall::blocksAll || f == Firewall::blocksThisApp) << toString(f);
    EXPECT_EQ(parseFirewall("blocks_this_app"), Firewall::blocksThisApp);
    // One global address among the classes is enough to set its flag, and notPublic entries add
    // nothing.
    EXPECT_EQ(InterfaceFacts::of(std::vector<AddressClass>{AddressClass::notPublic, AddressClass::globalV6}, true),
              (InterfaceFacts{true, false, true}));
}

TEST(ReachRules, NamedCases) {
    using B = PortBind;
    using F = PortFamily;
    // The fields are global IPv6, public IPv4 and completeness, in that order.
    const InterfaceFacts both{true, true, true};
    const InterfaceFacts v4only{false, true, true};
    struct Case {
        const char* name;
        B bind;
        F family;
        std::optional<AddressClass> cls;
        InterfaceFacts facts;
        bool tunnel, forwards;
        Firewall firewall;
        Reach expected;
    };
    // Rows set inputs that must be ignored as well as those that decide. "loopback" passes a
    // public class and a forward and still expects thisMac, and "dual global v6" has both kinds of
    // address but expects globalV6 because that reason ranks first.
    const std::vector<Case> cases{
        {"loopback tunnel beats block", B::loopback, F::v4, {}, both, true, true, Firewall::blocksAll,
         Reach::internet(ReachReason::tunnel)},
        {"loopback", B::loopback, F::dual, AddressClass::publicV4, both, false, true, Firewall::off, Reach::thisMac()},
        {"link local", B::linkLocal, F::v4, {}, both, true, true, Firewall::off, Reach::localNetwork()},
        {"other", B::other, F::v6, {}, both, true, true, Firewall::off, Reach::localNetwork()},
        {"forward first", B::all, F::v4, {}, both, false, true, Firewall::noRule,
         Reach::internet(ReachReason::routerForward)},
        {"v6 ignores forward", B::all, F::v6, {}, v4only, false, true, Firewall::noRule, Reach::localNetwork()},
        {"dual global v6", B::all, F::dual, {}, both, false, false, Firewall::off, Reach::internet(ReachReason::globalV6)},
        {"blocked public v4", B::all, F::v4, {}, v4only, false, false, Firewall::blocksThisApp,
         Reach::blockedByFirewall(ReachReason::publicV4)},
        {"blocked, tunnel", B::all, F::v4, {}, v4only, true, false, Firewall::blocksThisApp,
         Reach::internet(ReachReason::tunnel)},
        {"not read allows", B::all, F::v4, {}, v4only, false, false, Firewall::notRead,
         Reach::internet(ReachReason::publicV4)},
        {"lan specific", B::lan, F::v4, AddressClass::publicV4, InterfaceFacts::unread(), false, false,
         Firewall::allowsThisApp, Reach::internet(ReachReason::specificGlobal)},
        {"lan tunnel alone", B::lan, F::v4, {}, InterfaceFacts::unread(), true, false, Firewall::off,
         Reach::localNetwork()},
        {"lan blocked, tunnel no help", B::lan, F::v4, AddressClass::globalV6, InterfaceFacts::unread(), true, false,
         Firewall::blocksAll, Reach::blockedByFirewall(ReachReason::specificGlobal)},
        {"all, nothing, complete", B::all, F::v4, {}, InterfaceFacts::none(), false, false, Firewall::off,
         Reach::localNetwork()},
        {"all, nothing, unread", B::all, F::v4, {}, InterfaceFacts::unread(), false, false, Firewall::off,
         Reach::unknown()},
        {"all, tunnel alone", B::all, F::v4, {}, InterfaceFacts::unread(), true, false, Firewall::blocksAll,
         Reach::internet(ReachReason::tunnel)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReachRules::reach(c.bind, c.family, c.cls, c.facts, c.tunnel, c.forwards, c.firewall), c.expected)
            << c.name << ": " << ReachRules::reach(c.bind, c.family, c.cls, c.facts, c.tunnel, c.forwards, c.firewall)
                                     .description();
}

// Every input combination against the rules written as their table.
TEST(ReachRules, WholeTable) {
    const PortBind binds[] = {PortBind::all, PortBind::lan, PortBind::linkLocal, PortBind::loopback, PortBind::other};
    const PortFamily families[] = {PortFamily::v4, PortFamily::v6, PortFamily::dual};
    const std::optional<AddressClass> classes[] = {std::nullopt, AddressClass::globalV6, AddressClass::publicV4,
                                                   AddressClass::notPublic};
    // Counts the combinations reached, so that a list that became shorter cannot make the test
    // pass by checking less.
    int checked = 0;
    for (auto bind : binds)
        for (auto family : families)
            for (auto cls : classes)
                for (int f = 0; f < 8; ++f)
                    for (bool tunnel : {false, true})
                        for (bool forwards : {false, true})
                            for (auto firewall : allFirewalls()) {
                                // The three low bits of f are the three flags. With f = 5 there is
                                // a global IPv6 address, no public IPv4 address, and the reading
                                // is complete.
                                const InterfaceFacts facts{(f & 1) != 0, (f & 2) != 0, (f & 4) != 0};
                                // The candidate reasons, in priority order.
                                std::vector<ReachReason> reasons;
                                // A router forward concerns IPv4, so a socket that listens on IPv6
                                // alone cannot receive it. The bind is not tested here because the
                                // loopback, link-local and other branches below ignore the
                                // reasons.
                                if (forwards && family != PortFamily::v6) reasons.push_back(ReachReason::routerForward);
                                // The interfaces' addresses matter only to a socket bound to all
                                // of them. A dual socket passes both this test and the next, and
                                // the order of the pushes then makes globalV6 win.
                                if (bind == PortBind::all && family != PortFamily::v4 && facts.hasGlobalV6)
                                    reasons.push_back(ReachReason::globalV6);
                                if (bind == PortBind::all && family != PortFamily::v6 && facts.hasPublicV4)
                                    reasons.push_back(ReachReason::publicV4);
                                // A socket bound to one address is judged by that address's class,
                                // not by the interface facts. An absent class equals neither value
                                // and so adds no reason.
                                if (bind == PortBind::lan &&
                                    (cls == AddressClass::globalV6 || cls == AddressClass::publicV4))
                                    reasons.push_back(ReachReason::specificGlobal);
                                const bool blocks = firewall == Firewall::blocksAll || firewall == Firewall::blocksThisApp;
                                Reach expected;
                                if (bind == PortBind::loopback) {
                                    // A tunnel ends on this Mac and connects over loopback, so
                                    // neither the firewall nor the router has a say in this
                                    // branch.
                                    expected = tunnel ? Reach::internet(ReachReason::tunnel) : Reach::thisMac();
                                } else if (bind == PortBind::linkLocal || bind == PortBind::other) {
                                    expected = Reach::localNetwork();
                                } else if (bind == PortBind::all) {
                                    // The tunnel is named only when no direct reason gets through.
                                    // With public IPv4, the firewall off and a tunnel, the result
                                    // is publicV4; with the firewall blocking, the same port
                                    // becomes tunnel instead of blocked. Without any reason or
                                    // tunnel, the local network may be claimed only if the
                                    // interfaces were read completely.
                                    if (!reasons.empty() && !blocks) expected = Reach::internet(reasons[0]);
                                    else if (!reasons.empty() && tunnel) expected = Reach::internet(ReachReason::tunnel);
                                    else if (!reasons.empty()) expected = Reach::blockedByFirewall(reasons[0]);
                                    else if (tunnel) expected = Reach::internet(ReachReason::tunnel);
                                    else expected = facts.isComplete ? Reach::localNetwork() : Reach::unknown();
                                } else {
                                    // The tunnel plays no part for a specific address, and
                                    // incomplete interface facts do not lead to unknown, since the
                                    // bound address alone decides.
                                    if (!reasons.empty() && !blocks) expected = Reach::internet(reasons[0]);
                                    else if (!reasons.empty()) expected = Reach::blockedByFirewall(reasons[0]);
                                    else expected = Reach::localNetwork();
                                }
                                // The assertion ends the test at the first mismatch, so one wrong
                                // rule does not print thousands of failures.
                                ASSERT_EQ(ReachRules::reach(bind, family, cls, facts, tunnel, forwards, firewall),
                                          expected)
                                    << toString(bind) << " " << toString(family) << " f" << f << " t" << tunnel
                                    << " r" << forwards << " " << toString(firewall);
                                ++checked;
                            }
    // The product is 11520. The final 6 is the number of Firewall values, so allFirewalls has to
    // list each of them.
    EXPECT_EQ(checked, 5 * 3 * 4 * 8 * 2 * 2 * 6);
}

}  // namespace
}  // namespace tarnu
