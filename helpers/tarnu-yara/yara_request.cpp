/*
 * Turns the text of one request into a `Request`, or into nothing at the first fault.
 * `decodeRequest` makes a `Reader` for a single use; its `request` accepts an object with keys in
 * any order or an array in fixed order, and both lead to `field`, which picks the parser by field
 * index. A fault at any depth throws `Bad`, caught only in `decodeRequest`, so a half-filled
 * request never gets out.
 */
#include "helpers/tarnu-yara/yara_request.h"

#include "helpers/runtime/request_lexer.h"

namespace tarnu::yara {
namespace {

using Bad = helper::BadRequest;

// A reader of exactly the request's shapes; the first fault throws `Bad`.
class Reader : helper::RequestLexer {
public:
    Reader(std::string_view t, Mode mode) : RequestLexer(t), mode_(mode) {}

    Request request() {
        // Outside seal mode index 3 is out of range, so a `symbols` key is refused there.
        const int fields = mode_ == Mode::seal ? 4 : 3;
        ws();
        Request r;
        if (take('{')) {
            bool seen[4] = {};
            ws();
            if (take('}')) throw Bad{};
            for (;;) {
                ws();
                const std::string key = string();
                const int which = key == "op"        ? 0
                                  : key == "source"  ? 1
                                  : key == "rules"   ? 2
                                  : key == "symbols" ? 3
                                                     : -1;
                // The range tests come first because -1 must not index `seen`.
                if (which < 0 || which >= fields || seen[which]) throw Bad{};
                seen[which] = true;
                ws();
                expect(':');
                ws();
                field(r, which);
                ws();
                if (take(',')) continue;
                expect('}');
                break;
            }
            for (int k = 0; k < fields; ++k)
                if (!seen[k]) throw Bad{};
        } else if (take('[')) {
            for (int which = 0; which < fields; ++which) {
                ws();
                field(r, which);
                ws();
                // With three fields this wants commas after the first two and the bracket after
                // the third, so shorter and longer arrays both fail.
                expect(which == fields - 1 ? ']' : ',');
            }
        } else {
            throw Bad{};
        }
        ws();
        // Rejects anything but whitespace after the closing bracket, such as the `x` in
        // `["compile","",[]]x`.
        if (pos_ != t_.size()) throw Bad{};
        return r;
    }

private:
    void field(Request& r, int which) {
        switch (which) {
            case 0: op(); return;
            case 1: r.source = string(); return;
            case 2: r.rules = strings(); return;
            default: r.symbols = symbols(); return;
        }
    }

    void word(const std::string& s) const {
        const char* want = mode_ == Mode::compile ? "compile" : mode_ == Mode::seal ? "seal" : "scan";
        if (s != want) throw Bad{};
    }

    // The mode word, bare or as the only key of an object whose value is null.
    void op() {
        if (take('{')) {
            ws();
            word(string());
            ws();
            expect(':');
            ws();
            if (!null()) throw Bad{};
            ws();
            expect('}');
            return;
        }
        word(string());
    }

    Mode mode_;
};

}  // namespace

std::optional<Request> decodeRequest(std::string_view payload, Mode mode) {
    try {
        return Reader(payload, mode).request();
    } catch (const Bad&) {
        return std::nullopt;
    }
}

void appendJsonString(std::string& out, std::string_view bytes) { helper::appendJsonString(out, bytes); }

}  // namespace tarnu::yara
