#pragma once
// Web addresses in command text: finding them, splitting one into host and
// path, and deciding whether an address is an official installer location
// (which lightens a download-and-run judgement) or a host where payloads are
// staged (which makes it harsher). Hosts shown to users are defanged so they
// cannot be clicked. Pure functions over built-in lists; thread-safe.
#include <string>
#include <string_view>
#include <vector>

namespace tarnu::URLTrust {

struct HostPath {
    std::string host;
    std::string path;
    bool operator==(const HostPath&) const = default;
};

// Every address in `text` (scheme http or https), in order.
std::vector<std::string> urls(std::string_view text);

// The same for shell text, where an address that runs into a quote inside
// one shell word is read from that word after quote removal: the shell joins
// "https://a.example'@b.example/x'" into one word and contacts b.example.
// Other addresses are as `urls` gives them.
std::vector<std::string> wordUrls(std::string_view text);

// The lower-cased host (without user information and port) and the path from
// the first "/", "?" or "#" (empty when there is none). A bracketed IPv6
// host keeps its brackets; only a port after the "]" is cut.
HostPath hostPath(std::string_view url);

// True for an https address on a trusted installer host, or under a trusted
// install-script prefix at a path boundary. Plain http, scheme-less text and
// paths that climb or hide dots are never trusted.
bool isTrusted(std::string_view url);

// True when `host` (already lower case) is a staging host or a subdomain of one.
bool isStaging(std::string_view host);

// Every "." written as "[.]".
std::string defanged(std::string_view text);

// The built-in lists, for tests and reasons.
const std::vector<std::string>& trustedHosts();
const std::vector<std::string>& trustedPrefixes();
const std::vector<std::string>& stagingHosts();

}  // namespace tarnu::URLTrust
