#pragma once
// The messages between the plug-in host and its parent, and the texts a
// detector hands to the host: their decoding (the strict reader, then the
// record, then its checks) and their compact writing.
#include "helpers/tarnu-plugin-host/json.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarnu::pluginhost {

struct LoadRequest {
  std::vector<std::string> imports;
};
struct RunRequest {
  std::uint64_t run = 0;
};
using Request = std::variant<LoadRequest, RunRequest>;

// "reply": absent answer for null.
struct BrokerReply {
  std::optional<Json> answer;
};

using Param = std::variant<std::int64_t, bool, std::string>;
struct QueryRequest {
  std::string query;
  std::vector<Param> params;
};

enum class EvidenceKind : std::uint8_t { codeBlock, table, timeline };
struct MintRequest {
  std::string field;
  EvidenceKind kind = EvidenceKind::codeBlock;
};

enum class FactKind : std::uint8_t { code, number, flag };
struct Fact {
  std::string name;
  FactKind kind = FactKind::code;
  Json value;
};
struct ClassifyRequest {
  std::uint8_t schema = 0;
  std::vector<Fact> facts;
};
using Body = std::variant<QueryRequest, MintRequest, ClassifyRequest>;

enum class Risk : std::uint8_t { low, medium, high };
// The host's own finding: passed on to the parent, given no meaning here.
struct Finding {
  std::string rule;
  Risk risk = Risk::low;
  std::optional<std::uint16_t> count;
  std::vector<std::pair<std::string, std::string>> codes;  // ascending key order
  std::vector<std::string> evidence;
};
struct Output {
  std::vector<Finding> findings;
};

using Refusal = std::string;

bool isLabel(std::string_view s);
bool isFieldName(std::string_view s);
bool isToken(std::string_view s);

std::expected<Request, Refusal> parseRequest(std::string_view text);
std::expected<BrokerReply, Refusal> decodeReply(std::string_view text);
// `index`: 0 query, 1 evidence_mint, 2 ai_classify.
std::expected<Body, Refusal> decodeBody(std::string_view text, int index);
std::expected<Output, Refusal> decodeOutput(std::string_view text, const std::set<std::string>& minted);
// The token of a mint answer, when it is an object whose "token" is a token.
std::optional<std::string> mintedToken(const Json& answer);

std::string writeLoadResult(std::optional<std::string_view> refusal);
std::string writeCall(std::uint64_t run, const Body& body);
std::string writeDone(const std::vector<Finding>& findings, bool unanswered);
std::string writeTrap(std::string_view word);
std::string writeAnswer(const Json& answer);

}  // namespace tarnu::pluginhost
