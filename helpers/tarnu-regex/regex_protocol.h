#pragma once
// The requests and replies of the regex helper: a strict reader of one
// request (an object of four keys, or the same four as an array) and the
// writers of the two replies, without whitespace.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helpers/tarnu-regex/byte_regex.h"

namespace tarnu::regex {

enum class Op { load, match, seal };

struct Request {
    Op op = Op::load;
    std::optional<std::vector<std::string>> patterns;
    std::optional<std::vector<std::string>> views;
    std::optional<std::vector<std::uint8_t>> symbols;
};

// The request in `payload`, or absent when it is not one (any fault of the
// JSON, of its shape, or of the keys an operation takes).
std::optional<Request> decodeRequest(std::string_view payload);

// A JSON string of `bytes` with the reply escapes.
void appendJsonString(std::string& out, std::string_view bytes);

std::string encodeLoadReply(const CompileResult& result);
std::string encodeMatchReply(const MatchReply& reply);

}  // namespace tarnu::regex
