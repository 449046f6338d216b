/*
 * Turns JSON text into typed records, and typed records back into compact JSON text. A decoder has
 * readJson parse the whole text, picks members through fields, converts them and applies limits
 * and character rules; the first failure comes back as a Refusal, without a partial record.
 * Decoded records hold copies, because the pointers passed between helpers lead into a parsed tree
 * that dies with the decoder. The writers check nothing, so they depend on records that already
 * passed a decoder. The set of minted tokens is the one piece of run state used here, and the
 * caller passes it in.
 */
#include "helpers/tarnu-plugin-host/messages.h"

#include <algorithm>
#include <array>
#include <limits>

namespace tarnu::pluginhost {
namespace {

using Kind = Json::Kind;

// The place of a spec in its list is both its place in positional form and its index in the result
// of fields, so reordering a list changes which texts are accepted.
struct FieldSpec {
  std::string_view name;
  bool required;
};

// Matches a record given as an object (any key order, no unknown keys) or
// in positional form (an array in the declared order; trailing optional
// fields may be left off). Absent fields stay null pointers.
template <std::size_t N>
std::expected<std::array<const Json*, N>, Refusal> fields(const Json& v, const std::array<FieldSpec, N>& spec) {
  std::array<const Json*, N> out{};
  if (v.kind == Kind::object) {
    // Slots follow the spec and not the text: for the query spec, {"params":[1],"query":"q"} puts
    // "q" in slot 0 and [1] in slot 1.
    for (const auto& [k, value] : v.object()) {
      std::size_t i = 0;
      while (i < N && spec[i].name != k) ++i;
      if (i == N) return std::unexpected("unknown key");
      out[i] = &value;
    }
  } else if (v.kind == Kind::array) {
    // A shorter array leaves the later slots null, so ["q"] passes the query spec, while
    // ["q",[1],3] has one element too many.
    if (v.array().size() > N) return std::unexpected("too many elements");
    for (std::size_t i = 0; i < v.array().size(); ++i) out[i] = &v.array()[i];
  } else {
    return std::unexpected("a record is expected");
  }
  // A JSON null counts as present, because its slot is set. Accepting or refusing null is left to
  // whoever converts the member.
  for (std::size_t i = 0; i < N; ++i)
    if (spec[i].required && out[i] == nullptr) return std::unexpected("missing key");
  // The pointers lead into v and may be used only while v lives unchanged.
  return out;
}

// An enum word: a string, or a one-member object whose value is null.
std::optional<std::string_view> word(const Json& v) {
  if (v.kind == Kind::string) return v.string();
  if (v.kind == Kind::object && v.object().size() == 1 && v.object()[0].second.kind == Kind::null)
    return v.object()[0].first;
  return std::nullopt;
}

// The index of the match becomes the enum value: in riskWords "high" stands at 2, which is
// Risk::high. The comparison is exact, so "Table" is an unknown word.
template <typename E, std::size_t N>
std::expected<E, Refusal> enumWord(const Json& v, const std::array<std::string_view, N>& words) {
  auto w = word(v);
  if (!w) return std::unexpected("a word is expected");
  for (std::size_t i = 0; i < N; ++i)
    if (words[i] == *w) return static_cast<E>(i);
  return std::unexpected("unknown word");
}

// These three tables are used in both directions, by enumWord and by the writers, so each must
// keep its words in the order of the enum's declaration.
constexpr std::array<std::string_view, 3> evidenceWords{"codeBlock", "table", "timeline"};
constexpr std::array<std::string_view, 3> factWords{"code", "number", "flag"};
constexpr std::array<std::string_view, 3> riskWords{"low", "medium", "high"};

// The kind is tested as well as the range, so -1 and 3.0 are refused whatever max is. The bound
// also makes the narrowing casts in the callers lossless.
std::expected<std::uint64_t, Refusal> unsignedOf(const Json& v, std::uint64_t max) {
  if (v.kind != Kind::unsignedInt || v.unsignedValue > max) return std::unexpected("an unsigned integer is expected");
  return v.unsignedValue;
}

// Brings the two integer kinds into one signed range. 9223372036854775807 passes;
// 9223372036854775808 is a valid unsigned value but does not fit the result, so it gives nothing,
// as a floating number does.
std::optional<std::int64_t> integer64(const Json& v) {
  if (v.kind == Kind::negativeInt) return v.negativeValue;
  if (v.kind == Kind::unsignedInt && v.unsignedValue <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(v.unsignedValue);
  return std::nullopt;
}

std::expected<std::string, Refusal> stringOf(const Json& v) {
  if (v.kind != Kind::string) return std::unexpected("a string is expected");
  return v.string();
}

// Hands back a pointer into v, unlike stringOf, which copies.
std::expected<const JsonArray*, Refusal> arrayOf(const Json& v) {
  if (v.kind != Kind::array) return std::unexpected("an array is expected");
  return &v.array();
}

std::expected<QueryRequest, Refusal> query(const Json& v) {
  auto f = fields<2>(v, {{{"query", true}, {"params", false}}});
  if (!f) return std::unexpected(f.error());
  QueryRequest out;
  auto q = stringOf(*(*f)[0]);
  if (!q) return std::unexpected(q.error());
  out.query = *q;
  const JsonArray* params = nullptr;
  // Absent params leave the pointer null and give an empty list. An explicit null is present, and
  // arrayOf refuses it.
  if ((*f)[1]) {
    auto a = arrayOf(*(*f)[1]);
    if (!a) return std::unexpected(a.error());
    params = *a;
  }
  // Content is judged after shape, so params of the wrong type are reported ahead of a bad query
  // label.
  if (!isLabel(out.query)) return std::unexpected("query is not a label");
  if (params) {
    // Counted before the loop, so no more than eight values are converted.
    if (params->size() > 8) return std::unexpected("too many parameters");
    for (const auto& p : *params) {
      // Covers both integer kinds. Fractions, null, nested values and text that is not a label
      // fall through to the refusal.
      if (auto i = integer64(p)) out.params.emplace_back(*i);
      else if (p.kind == Kind::boolean) out.params.emplace_back(p.boolean);
      else if (p.kind == Kind::string && isLabel(p.string())) out.params.emplace_back(p.string());
      else return std::unexpected("bad parameter");
    }
  }
  return out;
}

std::expected<MintRequest, Refusal> mint(const Json& v) {
  auto f = fields<2>(v, {{{"field", true}, {"kind", true}}});
  if (!f) return std::unexpected(f.error());
  auto name = stringOf(*(*f)[0]);
  if (!name) return std::unexpected(name.error());
  auto kind = enumWord<EvidenceKind>(*(*f)[1], evidenceWords);
  if (!kind) return std::unexpected(kind.error());
  // Field names take underscores and no hyphens, the reverse of labels: a_b passes here and a-b
  // does not.
  if (!isFieldName(*name)) return std::unexpected("field is not a field name");
  return MintRequest{*name, *kind};
}

std::expected<ClassifyRequest, Refusal> classify(const Json& v) {
  auto f = fields<2>(v, {{{"schema", true}, {"facts", true}}});
  if (!f) return std::unexpected(f.error());
  // 255 is the largest std::uint8_t, so the cast below loses nothing and 256 is refused instead of
  // wrapping to 0.
  auto schema = unsignedOf(*(*f)[0], 255);
  if (!schema) return std::unexpected(schema.error());
  auto facts = arrayOf(*(*f)[1]);
  if (!facts) return std::unexpected(facts.error());
  ClassifyRequest out;
  out.schema = static_cast<std::uint8_t>(*schema);
  // This pass settles shape and kind words only. Names and values wait for the second pass after
  // the count, so seventeen well-shaped facts are refused as too many even if one name is not a
  // label.
  for (const auto& fact : **facts) {
    // A fact has only the positional form, unlike the records read through fields.
    if (fact.kind != Kind::array || fact.array().size() != 3) return std::unexpected("a fact is three values");
    auto name = stringOf(fact.array()[0]);
    if (!name) return std::unexpected(name.error());
    auto kind = enumWord<FactKind>(fact.array()[1], factWords);
    if (!kind) return std::unexpected(kind.error());
    out.facts.push_back(Fact{*name, *kind, fact.array()[2]});
  }
  if (out.facts.size() > 16) return std::unexpected("too many facts");
  for (const auto& fact : out.facts) {
    if (!isLabel(fact.name)) return std::unexpected("fact name is not a label");
    // The declared kind has to agree with the JSON value: ["n","number",-5] holds, while
    // ["a","number",1.0] does not, because 1.0 is read as floating.
    bool matches = (fact.kind == FactKind::code && fact.value.kind == Kind::string && isLabel(fact.value.string())) ||
                   (fact.kind == FactKind::number && integer64(fact.value)) ||
                   (fact.kind == FactKind::flag && fact.value.kind == Kind::boolean);
    if (!matches) return std::unexpected("fact value does not match its kind");
  }
  return out;
}

// Converts types only. Labels, list sizes and evidence tokens are checked by decodeOutput, so a
// Finding straight from here must not be passed on.
std::expected<Finding, Refusal> finding(const Json& v) {
  auto f = fields<5>(v, {{{"rule", true}, {"risk", true}, {"count", false}, {"codes", false}, {"evidence", false}}});
  if (!f) return std::unexpected(f.error());
  Finding out;
  auto rule = stringOf(*(*f)[0]);
  if (!rule) return std::unexpected(rule.error());
  out.rule = *rule;
  auto risk = enumWord<Risk>(*(*f)[1], riskWords);
  if (!risk) return std::unexpected(risk.error());
  out.risk = *risk;
  // For count, null means the same as absent. For codes and evidence below, null is refused.
  if ((*f)[2] && (*f)[2]->kind != Kind::null) {
    auto count = unsignedOf(*(*f)[2], 65535);
    if (!count) return std::unexpected(count.error());
    out.count = static_cast<std::uint16_t>(*count);
  }
  if (const Json* codes = (*f)[3]) {
    if (codes->kind != Kind::object) return std::unexpected("codes are an object");
    // Pairs keep the order of the text here; decodeOutput sorts them later.
    for (const auto& [k, value] : codes->object()) {
      auto s = stringOf(value);
      if (!s) return std::unexpected(s.error());
      out.codes.emplace_back(k, *s);
    }
  }
  if (const Json* evidence = (*f)[4]) {
    auto a = arrayOf(*evidence);
    if (!a) return std::unexpected(a.error());
    for (const auto& e : **a) {
      auto s = stringOf(e);
      if (!s) return std::unexpected(s.error());
      out.evidence.push_back(*s);
    }
  }
  return out;
}

}  // namespace

// Hyphens may stand only inside: a-b and a--b pass, -ab and ab- do not. Emptiness is tested first
// because front and back need a character.
bool isLabel(std::string_view s) {
  if (s.empty() || s.size() > 40 || s.front() == '-' || s.back() == '-') return false;
  return std::ranges::all_of(s, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-'; });
}

bool isFieldName(std::string_view s) {
  if (s.empty() || s.size() > 40) return false;
  return std::ranges::all_of(s, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_'; });
}

// Uppercase digits are refused rather than folded, so equal tokens are equal strings and a plain
// set lookup can compare them.
bool isToken(std::string_view s) {
  return s.size() == 32 && std::ranges::all_of(s, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Tag and value are located first, and the value's own name is checked once the tag tells which
// name is due. So {"op":"run","imports":[]} gets as far as the run branch and is refused there as
// an unknown key.
std::expected<Request, Refusal> parseRequest(std::string_view text) {
  auto v = readJson(text);
  if (!v) return std::unexpected(v.error());
  // The tag: a string only, anywhere in the object, or first in positional form.
  const Json* tag = nullptr;
  // Both pointers lead into v, which has to stay in place until the request is built.
  const Json* value = nullptr;
  if (v->kind == Kind::object) {
    if (v->object().size() != 2) return std::unexpected("a request has two keys");
    for (const auto& [k, member] : v->object()) {
      if (k == "op") tag = &member;
      else value = &member;
    }
    // Reached with tag still null when neither of the two members is named op.
    if (!tag || !value) return std::unexpected("missing key");
  } else if (v->kind == Kind::array) {
    if (v->array().size() != 2) return std::unexpected("a request has two values");
    tag = &v->array()[0];
    value = &v->array()[1];
  } else {
    return std::unexpected("a request is expected");
  }
  if (tag->kind != Kind::string) return std::unexpected("bad op");
  // Finds the value's name by comparing addresses, since only a pointer to the value was kept.
  // Positional form has no names, so there is nothing to compare.
  auto key = [&](std::string_view expected) {
    if (v->kind == Kind::array) return true;
    for (const auto& [k, member] : v->object())
      if (&member == value) return k == expected;
    return false;
  };
  if (tag->string() == "load") {
    if (!key("imports")) return std::unexpected("unknown key");
    auto a = arrayOf(*value);
    if (!a) return std::unexpected(a.error());
    // Import names only have to be strings here; an unknown name still gives a valid LoadRequest.
    LoadRequest load;
    for (const auto& e : **a) {
      auto s = stringOf(e);
      if (!s) return std::unexpected(s.error());
      load.imports.push_back(*s);
    }
    return load;
  }
  if (tag->string() == "run") {
    if (!key("run")) return std::unexpected("unknown key");
    // The whole unsigned range is open, so 18446744073709551615 is a usable run number.
    auto n = unsignedOf(*value, std::numeric_limits<std::uint64_t>::max());
    if (!n) return std::unexpected(n.error());
    return RunRequest{*n};
  }
  return std::unexpected("bad op");
}

std::expected<BrokerReply, Refusal> decodeReply(std::string_view text) {
  auto v = readJson(text);
  if (!v) return std::unexpected(v.error());
  auto f = fields<1>(*v, {{{"reply", true}}});
  if (!f) return std::unexpected(f.error());
  BrokerReply out;
  // Null leaves answer empty, while 0, false, "" and [] are stored as answers. Callers must
  // therefore test for presence and not for content.
  if ((*f)[0]->kind != Kind::null) out.answer = *(*f)[0];
  return out;
}

// The text is parsed before index is looked at, so malformed JSON is reported even with an unknown
// index. The alternatives of Body stand in the same order as the indices.
std::expected<Body, Refusal> decodeBody(std::string_view text, int index) {
  auto v = readJson(text);
  if (!v) return std::unexpected(v.error());
  switch (index) {
    case 0: {
      auto r = query(*v);
      if (!r) return std::unexpected(r.error());
      return Body{std::move(*r)};
    }
    case 1: {
      auto r = mint(*v);
      if (!r) return std::unexpected(r.error());
      return Body{std::move(*r)};
    }
    case 2: {
      auto r = classify(*v);
      if (!r) return std::unexpected(r.error());
      return Body{std::move(*r)};
    }
    default: return std::unexpected("no such host function");
  }
}

// One bad finding refuses the whole output. With an empty minted set, findings that cite evidence
// are refused and findings without evidence can still pass.
std::expected<Output, Refusal> decodeOutput(std::string_view text, const std::set<std::string>& minted) {
  auto v = readJson(text);
  if (!v) return std::unexpected(v.error());
  auto f = fields<1>(*v, {{{"findings", true}}});
  if (!f) return std::unexpected(f.error());
  auto a = arrayOf(*(*f)[0]);
  if (!a) return std::unexpected(a.error());
  Output out;
  for (const auto& e : **a) {
    auto one = finding(e);
    if (!one) return std::unexpected(one.error());
    out.findings.push_back(std::move(*one));
  }
  if (out.findings.size() > 16) return std::unexpected("too many findings");
  for (auto& one : out.findings) {
    if (!isLabel(one.rule)) return std::unexpected("rule is not a label");
    if (one.codes.size() > 6) return std::unexpected("too many codes");
    for (const auto& [k, value] : one.codes)
      if (!isLabel(k) || !isLabel(value)) return std::unexpected("code is not a label");
    if (one.evidence.size() > 4) return std::unexpected("too much evidence");
    // Membership is the whole test, so a token may be cited twice within the limit of four.
    for (const auto& token : one.evidence)
      if (!minted.contains(token)) return std::unexpected("evidence was not minted in this run");
    // Establishes the key order that Finding declares: codes given as z, a leave here as a, z.
    std::ranges::sort(one.codes, {}, &std::pair<std::string, std::string>::first);
  }
  return out;
}

// Other members of the answer are ignored. A token of the wrong length or case gives nothing, just
// like a missing one.
std::optional<std::string> mintedToken(const Json& answer) {
  if (answer.kind != Kind::object) return std::nullopt;
  for (const auto& [k, value] : answer.object())
    if (k == "token" && value.kind == Kind::string && isToken(value.string())) return value.string();
  return std::nullopt;
}

// Success is the absence of a refusal, so a present but empty text is still written as a failure.
std::string writeLoadResult(std::optional<std::string_view> refusal) {
  if (!refusal) return "{\"ok\":true}";
  std::string out = "{\"ok\":false,\"reason\":";
  writeString(out, *refusal);
  out += '}';
  return out;
}

// Members come out in a fixed order, whatever order the decoded text had. The call words mint and
// classify differ from the import names evidence_mint and ai_classify.
std::string writeCall(std::uint64_t run, const Body& body) {
  std::string out = "{\"call\":";
  std::visit(
      [&](const auto& b) {
        using T = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<T, QueryRequest>) {
          out += "\"query\",\"run\":" + std::to_string(run) + ",\"query\":";
          writeString(out, b.query);
          out += ",\"params\":[";
          for (std::size_t i = 0; i < b.params.size(); ++i) {
            if (i) out += ',';
            const Param& p = b.params[i];
            if (auto n = std::get_if<std::int64_t>(&p)) out += std::to_string(*n);
            else if (auto t = std::get_if<bool>(&p)) out += *t ? "true" : "false";
            else writeString(out, std::get<std::string>(p));
          }
          out += ']';
        } else if constexpr (std::is_same_v<T, MintRequest>) {
          out += "\"mint\",\"run\":" + std::to_string(run) + ",\"field\":";
          writeString(out, b.field);
          out += ",\"kind\":";
          // The enum value is used as an index unchecked, so it must be a declared enumerator.
          writeString(out, evidenceWords[static_cast<std::size_t>(b.kind)]);
        } else {
          // The 8-bit schema is promoted to an integer for to_string, so 3 is written as a digit
          // and not as a raw character.
          out += "\"classify\",\"run\":" + std::to_string(run) + ",\"schema\":" + std::to_string(b.schema) +
                 ",\"facts\":[";
          for (std::size_t i = 0; i < b.facts.size(); ++i) {
            if (i) out += ',';
            out += '[';
            writeString(out, b.facts[i].name);
            out += ',';
            writeString(out, factWords[static_cast<std::size_t>(b.facts[i].kind)]);
            out += ',';
            writeJson(out, b.facts[i].value);
            out += ']';
          }
          out += ']';
        }
      },
      body);
  out += '}';
  return out;
}

std::string writeDone(const std::vector<Finding>& findings, bool unanswered) {
  std::string out = "{\"done\":{\"findings\":[";
  for (std::size_t i = 0; i < findings.size(); ++i) {
    const Finding& f = findings[i];
    if (i) out += ',';
    out += "{\"rule\":";
    writeString(out, f.rule);
    out += ",\"risk\":";
    writeString(out, riskWords[static_cast<std::size_t>(f.risk)]);
    // Tests presence and not value, so a count of 0 is written.
    if (f.count) out += ",\"count\":" + std::to_string(*f.count);
    // Empty codes and empty evidence are left out, so the text does not tell an empty list from
    // one that was not given.
    if (!f.codes.empty()) {
      out += ",\"codes\":{";
      for (std::size_t j = 0; j < f.codes.size(); ++j) {
        if (j) out += ',';
        writeString(out, f.codes[j].first);
        out += ':';
        writeString(out, f.codes[j].second);
      }
      out += '}';
    }
    if (!f.evidence.empty()) {
      out += ",\"evidence\":[";
      for (std::size_t j = 0; j < f.evidence.size(); ++j) {
        if (j) out += ',';
        writeString(out, f.evidence[j]);
      }
      out += ']';
    }
    out += '}';
  }
  out += ']';
  // Written only when true; a missing member stands for false.
  if (unanswered) out += ",\"unanswered\":true";
  out += "}}";
  return out;
}

std::string writeTrap(std::string_view word) {
  std::string out = "{\"trap\":";
  writeString(out, word);
  out += '}';
  return out;
}

std::string writeAnswer(const Json& answer) { return toText(answer); }

}  // namespace tarnu::pluginhost
