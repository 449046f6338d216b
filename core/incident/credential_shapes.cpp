#include "core/incident/credential_shapes.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/guard-notices/guard_notice.h"

namespace tarnu {
namespace ProviderShapes {
namespace {

bool inClass(char c, Charset charset) {
    const bool digit = c >= '0' && c <= '9';
    const bool upper = c >= 'A' && c <= 'Z';
    const bool letter = upper || (c >= 'a' && c <= 'z');
    switch (charset) {
        case Charset::alnum: return letter || digit;
        case Charset::alnumUnderscoreDash: return letter || digit || c == '_' || c == '-';
        case Charset::alnumUnderscore: return letter || digit || c == '_';
        case Charset::alnumDash: return letter || digit || c == '-';
        case Charset::upperAlnum: return upper || digit;
    }
    return false;
}

Shape shape(std::vector<std::string> prefixes, Charset charset, std::int64_t minTail,
            std::optional<std::int64_t> maxTail = std::nullopt) {
    return Shape{std::move(prefixes), charset, minTail, maxTail};
}

}  // namespace

bool Shape::fits(std::string_view text) const {
    for (const auto& prefix : prefixes) {
        if (!text.starts_with(prefix)) continue;
        const std::string_view tail = text.substr(prefix.size());
        const auto n = static_cast<std::int64_t>(tail.size());
        if (n < minTail || (maxTail && n > *maxTail)) continue;
        bool all = true;
        for (char c : tail) all = all && inClass(c, charset);
        if (all) return true;
    }
    return false;
}

// The providers' published token markers. Each keyword list is the lower
// case cue a text holds near such a token.
const std::vector<Entry>& entries() {
    using C = Charset;
    static const std::vector<Entry> table{
        // Access key identifiers: long-term user keys, temporary (STS) keys,
        // bearer tokens and context-specific credentials; "a3t" is the old
        // generic key marker.
        {"aws", {"a3t", "akia", "asia", "abia", "acca"}, {shape({"AKIA", "ASIA", "ABIA", "ACCA"}, C::upperAlnum, 16, 16)}},
        // Personal, OAuth, user-to-server, server-to-server and refresh
        // tokens; fine-grained personal tokens.
        {"github",
         {"ghp_", "gho_", "ghu_", "ghs_", "ghr_", "github_pat_"},
         {shape({"ghp_", "gho_", "ghu_", "ghs_", "ghr_"}, C::alnum, 36, 36),
          shape({"github_pat_"}, C::alnumUnderscore, 22)}},
        // Personal access tokens.
        {"gitlab", {"glpat-"}, {shape({"glpat-"}, C::alnumUnderscoreDash, 20)}},
        // Granular access tokens.
        {"npm", {"npm_"}, {shape({"npm_"}, C::alnum, 36, 36)}},
        // Bot, user and app-level tokens.
        {"slack", {"xoxb", "xoxp", "xapp"}, {shape({"xoxb-", "xoxp-", "xapp-"}, C::alnumDash, 10)}},
        // Secret and restricted keys, in test, live and production modes.
        {"stripe",
         {"sk_test", "sk_live", "sk_prod", "rk_test", "rk_live", "rk_prod"},
         {shape({"sk_test_", "sk_live_", "sk_prod_", "rk_test_", "rk_live_", "rk_prod_"}, C::alnum, 10, 99)}},
        // API keys, version 03.
        {"anthropic", {"sk-ant-api03"}, {shape({"sk-ant-"}, C::alnumUnderscoreDash, 20)}},
        // Project, service-account and admin keys, and the bare key form;
        // every key embeds the base64 of the provider's name.
        {"openai",
         {"t3blbkfj"},
         {shape({"sk-proj-", "sk-svcacct-", "sk-admin-", "sk-"}, C::alnumUnderscoreDash, 20)}},
        // User access tokens.
        {"huggingface", {"hf_"}, {shape({"hf_"}, C::alnum, 30)}},
        // The first line of a PEM private-key block.
        {"privateKey", {"-----begin"}, {}},
    };
    return table;
}

const std::vector<std::string>& providers() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const auto& e : entries()) out.push_back(e.provider);
        return out;
    }();
    return names;
}

}  // namespace ProviderShapes

namespace WalletKeyFile {
namespace {

bool isBase58(char c) {
    if (c >= '1' && c <= '9') return true;
    if (c >= 'A' && c <= 'Z') return c != 'I' && c != 'O';
    if (c >= 'a' && c <= 'z') return c != 'l';
    return false;
}

// Digits and small hexadecimal letters, in their ASCII or fullwidth forms.
bool isSmallHexDigit(UChar32 c) { return u_isxdigit(c) && !u_isupper(c); }

}  // namespace

const std::set<std::string, std::less<>>& providers() {
    static const std::set<std::string, std::less<>> names{std::string(solana), std::string(sui), std::string(near),
                                                          std::string(aptos)};
    return names;
}

bool isPublicID(std::string_view candidate, std::string_view provider) {
    if (provider == solana || provider == near) {
        if (candidate.size() < 32 || candidate.size() > 44) return false;
        for (char c : candidate)
            if (!isBase58(c)) return false;
        return true;
    }
    if (provider == aptos) {
        if (!candidate.starts_with("0x")) return false;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(candidate.data());
        const auto length = static_cast<std::int32_t>(std::min<std::size_t>(candidate.size(), INT32_MAX));
        std::int32_t at = 2;
        int digits = 0;
        while (at < length) {
            UChar32 c;
            U8_NEXT(bytes, at, length, c);
            if (c < 0 || !isSmallHexDigit(c) || ++digits > 64) return false;
        }
        return digits == 64;
    }
    return false;
}

bool isKeyRow(const GuardNotice& notice) {
    return notice.guardID.rawValue == "seeds" && notice.kind == FindingKind::devSecret &&
           providers().contains(notice.facts.concept_.value_or(""));
}

}  // namespace WalletKeyFile

}  // namespace tarnu
