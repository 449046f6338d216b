#pragma once
// The requests of the YARA helper: a strict reader of one request, an object
// of its keys or the same fields as an array in their fixed order, with
// nothing but whitespace around it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnu::yara {

// Which record a payload must be: `Compile` ("compile"), `Seal` ("seal",
// with `symbols`) or `Request` ("scan").
enum class Mode { compile, seal, scan };

struct Request {
    std::string source;
    std::vector<std::string> rules;
    std::vector<std::uint8_t> symbols;  // `Seal` only
};

// The record of `mode` in `payload`, or absent on any fault of the JSON, of
// its shape, or of the mode word.
std::optional<Request> decodeRequest(std::string_view payload, Mode mode);

// A JSON string of `bytes` (standard escapes, control bytes as \u00XX).
void appendJsonString(std::string& out, std::string_view bytes);

}  // namespace tarnu::yara
