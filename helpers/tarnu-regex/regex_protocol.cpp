/*
 * Turns the bytes of a request into a checked Request and writes the replies as compact JSON.
 * Decoding has two stages: Reader accepts the grammar and the shape of each value and throws at
 * the first fault, then decodeRequest checks that exactly the fields of the operation are present.
 * A refusal in either stage comes out as an absent request. A caller holding a request can
 * therefore dereference the fields that belong to its operation without testing them.
 */
#include "helpers/tarnu-regex/regex_protocol.h"

#include "helpers/runtime/request_lexer.h"

namespace tarnu::regex {
namespace {

using Bad = helper::BadRequest;

// A reader of exactly the request's shapes; the first fault throws `Bad`.
class Reader : helper::RequestLexer {
public:
    explicit Reader(std::string_view t) : RequestLexer(t) {}

    // An object may name its keys in any order, while an array holds op, patterns, views and
    // symbols by position. Both forms hand field() the same index from 0 to 3.
    Request request() {
        ws();
        Request r;
        bool haveOp = false;
        if (take('{')) {
            bool seen[4] = {};
            ws();
            if (!take('}')) {
                for (;;) {
                    ws();
                    const std::string key = string();
                    int which = key == "op" ? 0 : key == "patterns" ? 1 : key == "views" ? 2 : key == "symbols" ? 3 : -1;
                    // The test for -1 has to come first, as it keeps `seen` from being indexed out
                    // of range. A repeated key is refused even when its earlier value was null.
                    if (which < 0 || seen[which]) throw Bad{};
                    seen[which] = true;
                    ws();
                    expect(':');
                    ws();
                    field(r, which, haveOp);
                    ws();
                    // After a comma the loop insists on another key, so a trailing comma before
                    // the brace is refused.
                    if (take(',')) continue;
                    expect('}');
                    break;
                }
            }
        } else if (take('[')) {
            for (int which = 0; which < 4; ++which) {
                ws();
                field(r, which, haveOp);
                ws();
                // The array needs exactly four elements, so unused places must be written as null:
                // ["load",["a"],null,null].
                expect(which == 3 ? ']' : ',');
            }
        } else {
            throw Bad{};
        }
        ws();
        // Request::op defaults to load, so without `haveOp` a request such as {"patterns":["a"]}
        // would pass as a load. The position test refuses anything after the closing bracket.
        if (pos_ != t_.size() || !haveOp) throw Bad{};
        return r;
    }

private:
    void field(Request& r, int which, bool& haveOp) {
        switch (which) {
            case 0:
                if (null()) return;  // counts as absent: no op
                r.op = op();
                haveOp = true;
                return;
            case 1:
                // A null leaves the optional empty, the same as a missing key, whereas [] gives a
                // present but empty list.
                if (!null()) r.patterns = strings();
                return;
            case 2:
                if (!null()) r.views = strings();
                return;
            default:
                if (!null()) r.symbols = symbols();
                return;
        }
    }

    static Op word(const std::string& s) {
        if (s == "load") return Op::load;
        if (s == "match") return Op::match;
        if (s == "seal") return Op::seal;
        throw Bad{};
    }

    // An operation is either its bare word or an object with that word as its only key and null as
    // the value, as in {"load":null}.
    Op op() {
        if (take('{')) {
            ws();
            const Op o = word(string());
            ws();
            expect(':');
            ws();
            if (!null()) throw Bad{};
            ws();
            expect('}');
            return o;
        }
        return word(string());
    }

};

void appendUnsigned(std::string& out, std::uint64_t v) { out += std::to_string(v); }

}  // namespace

std::optional<Request> decodeRequest(std::string_view payload) {
    Request r;
    try {
        r = Reader(payload).request();
    } catch (const Bad&) {
        return std::nullopt;
    }
    // Load takes patterns alone, match takes views alone, and seal takes patterns with symbols; a
    // field too many is refused just like a missing one.
    const bool p = r.patterns.has_value(), v = r.views.has_value(), s = r.symbols.has_value();
    switch (r.op) {
        case Op::load:
            if (!p || v || s) return std::nullopt;
            break;
        case Op::match:
            if (p || !v || s) return std::nullopt;
            break;
        case Op::seal:
            // sealRun uses a pattern's index to pick its symbol, so lists of different lengths
            // would let it read past the end.
            if (!p || v || !s || r.symbols->size() != r.patterns->size()) return std::nullopt;
            // 0 and 1 are the verdicts sealRun gives for no hit and for no judgement, so a symbol
            // may not use them.
            for (auto sym : *r.symbols)
                if (sym < 2 || sym > 15) return std::nullopt;
            break;
    }
    return r;
}

void appendJsonString(std::string& out, std::string_view bytes) { helper::appendJsonString(out, bytes); }

std::string encodeLoadReply(const CompileResult& result) {
    std::string out = result.ok ? "{\"ok\":true" : "{\"ok\":false";
    // The set reason and the pattern errors are independent, and a reply can carry both.
    if (result.setReason) {
        out += ",\"set\":";
        appendJsonString(out, reasonWord(*result.setReason));
    }
    if (!result.failures.empty()) {
        out += ",\"errors\":[";
        for (std::size_t k = 0; k < result.failures.size(); ++k) {
            if (k) out.push_back(',');
            out += "{\"index\":";
            appendUnsigned(out, result.failures[k].first);
            out += ",\"reason\":";
            appendJsonString(out, reasonWord(result.failures[k].second));
            out.push_back('}');
        }
        out.push_back(']');
    }
    out.push_back('}');
    return out;
}

std::string encodeMatchReply(const MatchReply& reply) {
    std::string out = "{\"hits\":[";
    // Empty lists are written too, since a view is known only by its position: hits of {0, 2}, {}
    // and {1} become [[0,2],[],[1]].
    for (std::size_t k = 0; k < reply.hits.size(); ++k) {
        if (k) out.push_back(',');
        out.push_back('[');
        for (std::size_t j = 0; j < reply.hits[k].size(); ++j) {
            if (j) out.push_back(',');
            appendUnsigned(out, reply.hits[k][j]);
        }
        out.push_back(']');
    }
    out += reply.incomplete ? "],\"incomplete\":true}" : "],\"incomplete\":false}";
    return out;
}

}  // namespace tarnu::regex
