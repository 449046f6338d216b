/*
 * Converts a notice subject to and from JSON, hashes it, finds its URL and strips its
 * presentation-only parts. Decoding goes from the case name to a position and then to a factory,
 * while encoding and hashing visit the variant that the factory filled. The order of the variant's
 * alternatives, kCaseNames and the switch in decode must therefore agree. Payload keys written by
 * toJson must likewise match those read by decode.
 */
#include "core/guard-notices/notice_subject.h"

#include "core/findings/hash_mix.h"
#include "core/findings/json_coding.h"
#include "core/guard/one_case_object.h"

namespace tarnu {
namespace {

template <typename Json>
std::string text(const Json& payload, const char* key) {
    return json_coding::readString(json_coding::required(payload, key));
}

// The value must be a string holding a file URL; a bare path such as "/a" or an https address is
// refused.
template <typename Json>
FileURL url(const Json& payload, const char* key) {
    const Json& value = json_coding::required(payload, key);
    const std::string raw = json_coding::readString(value);
    auto parsed = FileURL::parse(raw);
    // corruptedValue has to throw here, since the next line dereferences parsed.
    if (!parsed) json_coding::corruptedValue(value, "not a file URL");
    return std::move(*parsed);
}

// A template because the two JSON types are distinct; both public fromJson overloads end here, so
// they accept the same input.
template <typename Json>
NoticeSubject decode(const Json& json) {
    // position is an index into kCaseNames; input naming no case, or more than one, throws before
    // the switch.
    const auto [position, found] = one_case_object::read(json, NoticeSubject::kCaseNames);
    const Json& p = *found;
    switch (position) {
        case 0: return NoticeSubject::file(url(p, "_0"));
        case 1: return NoticeSubject::browserExtension(text(p, "browser"), text(p, "extensionID"), text(p, "name"));
        case 2: return NoticeSubject::clipboard();
        case 3: return NoticeSubject::shell();
        case 4: return NoticeSubject::project(url(p, "root"));
        case 5: return NoticeSubject::agentConfig(url(p, "file"));
        case 6: {
            // Argument evaluation order is unspecified in C++, so these members are read one
            // statement at a time and faults in them surface in this order, with reveal last.
            std::string marketplace = text(p, "marketplace");
            std::string name = text(p, "name");
            PluginSource source = PluginSource::fromJson(json_coding::required(p, "source"));
            return NoticeSubject::agentPlugin(std::move(marketplace), std::move(name), std::move(source),
                                              url(p, "reveal"));
        }
        case 7: {
            // Fetched outside the try, so a missing "_0" keeps its own error and the handler still
            // has the value to report.
            const Json& check = json_coding::required(p, "_0");
            try {
                return NoticeSubject::deviceCheck(CheckID::fromJson(check));
            } catch (const PackIdentityError&) {
                // Reported as the reader's own error, so a record around the
                // subject fails (or skips it) the same way for every case.
                json_coding::corruptedValue(check, "not a check id");
            }
        }
        // Takes position 8, the last name. A case added to the list needs its own label above, or
        // it would be decoded as an omission.
        default: return NoticeSubject::pathColumnOmission(PathOmissionSubject::fromJson(json_coding::required(p, "_0")));
    }
}

}  // namespace

// get_if yields null unless that alternative is held, so at most one branch returns a URL.
std::optional<FileURL> NoticeSubject::url() const {
    if (const auto* f = std::get_if<File>(&value)) return f->url;
    if (const auto* p = std::get_if<Project>(&value)) return p->root;
    if (const auto* a = std::get_if<AgentConfig>(&value)) return a->file;
    if (const auto* a = std::get_if<AgentPlugin>(&value)) return a->reveal;
    return std::nullopt;
}

// Two plug-in subjects that differ only in reveal become equal here, since reveal takes part in
// both equality and the hash. An omission's folder takes no part in equality but does appear in
// the JSON, so clearing it makes the written form agree too.
NoticeSubject NoticeSubject::stableCopy() const {
    NoticeSubject copy = *this;
    if (auto* plugin = std::get_if<AgentPlugin>(&copy.value)) {
        // Built once on first use; initialization of a local static is thread-safe.
        static const FileURL root = *FileURL::fromPath("/", true);
        plugin->reveal = root;
    } else if (auto* omission = std::get_if<PathColumnOmission>(&copy.value)) {
        omission->omission.directory = SafeOmissionDirectory::unavailable();
    }
    return copy;
}

OrderedJson NoticeSubject::toJson() const {
    // Starts as an object because clipboard and shell match no branch below: their payload must be
    // {} and not null, which decode refuses.
    OrderedJson payload = OrderedJson::object();
    // Members are written in the order assigned here, so moving a line changes the text of the
    // JSON.
    std::visit(
        [&payload](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, File>) {
                payload["_0"] = c.url.text();
            } else if constexpr (std::is_same_v<T, BrowserExtension>) {
                payload["browser"] = c.browser;
                payload["extensionID"] = c.extensionID;
                payload["name"] = c.name;
            } else if constexpr (std::is_same_v<T, Project>) {
                payload["root"] = c.root.text();
            } else if constexpr (std::is_same_v<T, AgentConfig>) {
                payload["file"] = c.file.text();
            } else if constexpr (std::is_same_v<T, AgentPlugin>) {
                payload["marketplace"] = c.marketplace;
                payload["name"] = c.name;
                payload["source"] = c.source.toJson();
                payload["reveal"] = c.reveal.text();
            } else if constexpr (std::is_same_v<T, DeviceCheck>) {
                payload["_0"] = c.check.toJson();
            } else if constexpr (std::is_same_v<T, PathColumnOmission>) {
                payload["_0"] = c.omission.toJson();
            }
        },
        value);
    OrderedJson out = OrderedJson::object();
    out[std::string(caseName())] = std::move(payload);
    return out;
}

NoticeSubject NoticeSubject::fromJson(const OrderedJson& json) { return decode(json); }
NoticeSubject NoticeSubject::fromJson(const nlohmann::json& json) { return decode(json); }

// Must mix nothing that equality ignores, or equal subjects could hash differently. Clipboard and
// shell add no payload, so their hash comes from the index alone. std::hash results need only hold
// within one run of the program, so the value is not suited to storage.
std::size_t NoticeSubject::hashValue() const {
    std::size_t h = std::hash<std::size_t>{}(value.index());
    // Each step folds the running hash back in, so the order of the fields matters: swapping
    // browser and name normally gives another result.
    const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    std::visit(
        [&mix](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, File>) {
                mix(std::hash<FileURL>{}(c.url));
            } else if constexpr (std::is_same_v<T, BrowserExtension>) {
                mix(std::hash<std::string>{}(c.browser));
                mix(std::hash<std::string>{}(c.extensionID));
                mix(std::hash<std::string>{}(c.name));
            } else if constexpr (std::is_same_v<T, Project>) {
                mix(std::hash<FileURL>{}(c.root));
            } else if constexpr (std::is_same_v<T, AgentConfig>) {
                mix(std::hash<FileURL>{}(c.file));
            } else if constexpr (std::is_same_v<T, AgentPlugin>) {
                mix(std::hash<std::string>{}(c.marketplace));
                mix(std::hash<std::string>{}(c.name));
                mix(std::hash<PluginSource>{}(c.source));
                mix(std::hash<FileURL>{}(c.reveal));
            } else if constexpr (std::is_same_v<T, DeviceCheck>) {
                mix(std::hash<CheckID>{}(c.check));
            } else if constexpr (std::is_same_v<T, PathColumnOmission>) {
                mix(std::hash<PathOmissionSubject>{}(c.omission));
            }
        },
        value);
    return h;
}

}  // namespace tarnu
