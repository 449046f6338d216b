// JSON with comments, with and without the source map (which must not change
// what is read), and the command texts of every top-level value. One parse
// is held at a time, so that the target's memory is the reader's own: the
// two reads are compared by a digest of everything they give.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "fuzz/fuzz_input.h"
#include "rules/project-files/jsonc.h"

namespace {

using namespace tarnu;

struct Digest {
    std::uint64_t h = 1469598103934665603ull;
    // Key labels are shared by the paths of one parse: a long one is hashed
    // once.
    std::unordered_map<const std::string*, std::uint64_t> labels;

    void mix(std::uint64_t v) {
        h ^= v;
        h *= 1099511628211ull;
    }
    void mixText(std::string_view text) {
        mix(text.size());
        for (const char c : text) mix(static_cast<unsigned char>(c));
    }
    void mixLabel(const std::string& label) {
        if (label.size() <= 64) {
            mixText(label);
            return;
        }
        auto [at, added] = labels.try_emplace(&label, 0);
        if (added) {
            Digest one;
            one.mixText(label);
            at->second = one.h;
        }
        mix(at->second);
    }

    // A value and everything below it. The reader keeps containers to a
    // depth of 64 (deeper ones are read as null), so recursion is bounded.
    void mixValue(const JSONValue& v) {
        mix(v.value.index());
        if (const bool* b = v.asBool()) {
            mix(*b);
        } else if (const double* d = v.asNumber()) {
            std::uint64_t bits = 0;
            std::memcpy(&bits, d, sizeof bits);
            mix(bits);
        } else if (const std::string* s = v.asString()) {
            mixText(*s);
        } else if (const JSONValue::Array* a = v.asArray()) {
            mix(a->size());
            for (const JSONValue& element : *a) mixValue(element);
        } else if (const JSONObject* o = v.asObject()) {
            mixObject(*o);
        }
    }
    void mixObject(const JSONObject& o) {
        mix(o.size());
        for (const auto& [key, member] : o.members()) {
            mixText(key);
            mixValue(member);
        }
    }

    void mixParsed(const JSONC::Parsed& parsed) {
        mix(parsed.malformed);
        mix(parsed.issues.size());
        for (const JSONC::Issue& issue : parsed.issues) {
            mix(static_cast<std::uint64_t>(issue.kind));
            mix(issue.count ? static_cast<std::uint64_t>(*issue.count) + 1 : 0);
            mix(issue.path.size());
            for (const std::string& label : issue.path) mixLabel(label);
        }
        mix(parsed.object.has_value());
        if (parsed.object) mixObject(*parsed.object);
    }
};

std::uint64_t digest(std::string_view text, bool sourceMap) {
    Digest d;
    const JSONC::Parsed parsed = JSONC::parse(text, sourceMap);
    // The map is a separate reading of the same bytes: it is there only for
    // a clean text.
    if (parsed.sourceMap && parsed.malformed) std::abort();
    // Past the limit an issue keeps its first label only.
    for (std::size_t k = JSONC::issueLimit; k < parsed.issues.size(); ++k)
        if (parsed.issues[k].path.size() > 1) std::abort();
    d.mixParsed(parsed);
    return d.h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view t = fuzz::text(data, size);
    if (digest(t, false) != digest(t, true)) std::abort();
    if (const auto object = JSONC::object(t)) {
        for (const auto& [key, value] : object->members()) {
            JSONC::commands(&value);
            object->find(key);
        }
    }
    if (const auto value = JSONC::topLevelValue(t)) JSONC::commands(&*value);
    return 0;
}
