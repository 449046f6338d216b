/*
 * Decides whether a text is a single query of a restricted SELECT language and reports what it
 * uses. The text is cut into tokens, swept for forbidden words, and then walked by a
 * recursive-descent parser that builds no tree: it only checks the form, counts against the
 * limits, and collects the tables, parameters and functions named. Inside the parser a refusal is
 * thrown, and parse turns it into a returned error. Words are folded to lower case when they are
 * cut, so later comparisons and word lists use lower case only.
 */
#include "query/model/query_parser.h"

#include <algorithm>
#include <optional>

#include "sqlprotocol/sql_protocol.h"

namespace tarnu {

namespace {

// Puts the limit between the two texts: a limit of 8 joins would read "more than 8 joins".
std::string limitText(std::string_view prefix, std::int64_t limit, std::string_view suffix) {
    return std::string(prefix) + std::to_string(limit) + std::string(suffix);
}

}  // namespace

std::string QueryError::description() const {
    // The last branch has no test of its own and serves TooManyTables. An error kind added without
    // its own branch would get that text too.
    return std::visit(
        [](const auto& c) -> std::string {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, Token>) return "a character outside the grammar at byte " + std::to_string(c.at);
            else if constexpr (std::is_same_v<T, Syntax>) return "syntax at byte " + std::to_string(c.at);
            else if constexpr (std::is_same_v<T, Forbidden>) return c.word + " is not allowed";
            else if constexpr (std::is_same_v<T, UnknownFunction>) return c.name + " is not an allowed function";
            else if constexpr (std::is_same_v<T, UnknownTable>) return c.name + " is not a declared table";
            else if constexpr (std::is_same_v<T, TooLong>) return limitText("longer than ", SQLPolicy::maxSQLBytes, " bytes");
            else if constexpr (std::is_same_v<T, TooManyTokens>) return limitText("more than ", SQLPolicy::maxTokens, " tokens");
            else if constexpr (std::is_same_v<T, TooDeep>) return limitText("nested deeper than ", SQLPolicy::maxDepth, "");
            else if constexpr (std::is_same_v<T, TooManyJoins>) return limitText("more than ", SQLPolicy::maxJoins, " joins");
            else if constexpr (std::is_same_v<T, TooManyCompounds>)
                return limitText("more than ", SQLPolicy::maxCompounds, " compound selects");
            else if constexpr (std::is_same_v<T, TooManyCTEs>) return limitText("more than ", SQLPolicy::maxCTEs, " CTEs");
            else if constexpr (std::is_same_v<T, TooManyParams>) return limitText("more than ", SQLPolicy::maxParams, " parameters");
            else if constexpr (std::is_same_v<T, TooManyArguments>)
                return limitText("more than ", SQLPolicy::maxFunctionArgs, " arguments");
            else return limitText("more than ", SQLPolicy::maxTables, " tables");
        },
        value);
}

std::string_view QueryError::caseName() const {
    // Indexed by the position of the alternative in the variant, so both orders must agree: index
    // 2 is "forbidden". A new alternative needs its name at the same position, or the lookup gives
    // a wrong name or runs past the end.
    static constexpr std::string_view names[] = {
        "token",        "syntax",           "forbidden",   "unknownFunction", "unknownTable",
        "tooLong",      "tooManyTokens",    "tooDeep",     "tooManyJoins",    "tooManyCompounds",
        "tooManyCTEs",  "tooManyParams",    "tooManyArguments", "tooManyTables"};
    return names[value.index()];
}

namespace QueryParser {

namespace {

WordSet makeSet(std::initializer_list<const char*> words) {
    WordSet set;
    for (const char* w : words) set.emplace(w);
    return set;
}

// Only these four bytes separate tokens. Other control characters, such as a form feed, are
// refused by the tokenizer.
bool isSeparator(unsigned char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
bool isLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isWordByte(unsigned char c) { return isLetter(c) || isDigit(c) || c == '_'; }
// Upper case is left out: parameter names aren't folded as words are.
bool isParamByte(unsigned char c) { return (c >= 'a' && c <= 'z') || isDigit(c) || c == '_'; }

constexpr std::string_view twoCharOperators[] = {"||", "<=", ">=", "<>", "!=", "==", "<<", ">>"};
// "!" is missing because it has a meaning only within "!=". Quotes other than the single one,
// brackets and "?" are missing too, so the tokenizer refuses them outside a string.
constexpr std::string_view oneCharSymbols = "%&()*+,-./<=>|~";

// The one failure of a parse; caught in `parse` and returned as a value.
struct Refusal {
    QueryError error;
};

// Holds references to the tokens and the declared tables, so both must outlive it. It serves for
// one parse: after a refusal its position, depth and scope stay as they were at the throw.
class Parser {
public:
    Parser(const std::vector<Token>& tokens, const std::set<std::string>& declared) : t(tokens), declared(declared) {}

    void statement();
    bool atEnd() const { return cur().kind == Token::Kind::end; }
    const Token& cur() const { return t[p]; }

    // Ends with a token of kind end, which no step moves past, so cur() always has a token to
    // return.
    const std::vector<Token>& t;
    std::size_t p = 0;
    const std::set<std::string>& declared;
    // The nesting at the current token; maxDepth keeps the highest value reached, which the result
    // reports.
    std::int64_t depth = 0;
    std::int64_t maxDepth = 0;
    std::int64_t joins = 0;
    std::int64_t compounds = 0;
    std::int64_t ctes = 0;
    // A set, so a parameter used twice counts once against the limit.
    std::set<std::string> params;
    std::set<std::string> functions;
    // Declared tables only; a name defined by a WITH clause never enters.
    std::set<std::string> read;
    // A stack with one set of WITH names for each statement being read, innermost last.
    std::vector<std::set<std::string>> scope;

private:
    [[noreturn]] static void fail(QueryError e) { throw Refusal{std::move(e)}; }
    [[noreturn]] void syntaxHere() const { fail({QueryError::Syntax{cur().at}}); }

    // Clamped to the end token, so looking ahead near the end of the text stays inside the vector.
    const Token& peek(std::size_t ahead = 1) const { return t[std::min(p + ahead, t.size() - 1)]; }
    static bool isWord(const Token& k, std::string_view w) { return k.kind == Token::Kind::word && k.text == w; }
    static bool isSymbol(const Token& k, std::string_view s) { return k.kind == Token::Kind::symbol && k.text == s; }
    bool word(std::string_view w) const { return isWord(cur(), w); }
    bool symbol(std::string_view s) const { return isSymbol(cur(), s); }
    // Moves on only when the word matches. On false the position is unchanged, so callers can try
    // alternatives in turn.
    bool acceptWord(std::string_view w) {
        if (!word(w)) return false;
        ++p;
        return true;
    }
    bool acceptSymbol(std::string_view s) {
        if (!symbol(s)) return false;
        ++p;
        return true;
    }
    void expectWord(std::string_view w) {
        if (!acceptWord(w)) syntaxHere();
    }
    void expectSymbol(std::string_view s) {
        if (!acceptSymbol(s)) syntaxHere();
    }
    static bool reservedWord(const Token& k) {
        return k.kind == Token::Kind::word && (keywords().contains(k.text) || forbiddenWords().contains(k.text));
    }
    static bool isIdentifier(const Token& k) { return k.kind == Token::Kind::word && !reservedWord(k) && SQLPolicy::isName(k.text); }
    // The reference points into the token vector, which doesn't change during the parse, so it
    // stays valid after the position moves on.
    const std::string& identifier() {
        if (!isIdentifier(cur())) syntaxHere();
        return t[p++].text;
    }
    bool inScope(const std::string& name) const {
        return std::any_of(scope.begin(), scope.end(), [&](const auto& names) { return names.contains(name); });
    }
    bool startsStatement(const Token& k) const { return isWord(k, "select") || isWord(k, "with"); }

    // Every construct that can hold itself passes through here before it
    // descends, so recursion never goes deeper than the limit allows.
    void enter() {
        // Counts before it compares, so depths up to and including maxDepth are accepted.
        if (++depth > SQLPolicy::maxDepth) fail({QueryError::TooDeep{}});
        maxDepth = std::max(maxDepth, depth);
    }
    void leave() { --depth; }

    void selectCore();
    void fromClause();
    void tableReference();
    void alias();
    void orderingTerm();

    void expression() { orLevel(); }
    void orLevel();
    void andLevel();
    void notLevel();
    void equalityLevel();
    void comparisonLevel();
    void bitLevel();
    void additiveLevel();
    void multiplicativeLevel();
    void concatenationLevel();
    void unaryLevel();
    void primary();
    void inList();
    void functionCall();
    void expressionList() {
        expression();
        while (acceptSymbol(",")) expression();
    }
};

// Reads one SELECT, with its WITH clause, compounds, ordering and limit. It is used for the whole
// query and again for subqueries and WITH bodies, so it takes a level of depth each time.
void Parser::statement() {
    enter();
    std::set<std::string> names;
    if (acceptWord("with")) {
        do {
            const Token& nameToken = cur();
            if (!isIdentifier(nameToken)) syntaxHere();
            const std::string& name = nameToken.text;
            // A WITH name may not repeat a declared table, a name visible from outside or an
            // earlier one of the same clause. Each name thus has one meaning wherever it can be
            // used, and a declared table can't be hidden.
            if (declared.contains(name) || inScope(name) || names.contains(name)) syntaxHere();
            ++p;
            // Counted over the whole query, nested statements included.
            if (++ctes > SQLPolicy::maxCTEs) fail({QueryError::TooManyCTEs{}});
            if (acceptSymbol("(")) {
                identifier();
                while (acceptSymbol(",")) identifier();
                expectSymbol(")");
            }
            expectWord("as");
            expectSymbol("(");
            // The body sees the names defined before it, but neither its own nor later ones. In
            // "with a as (...), b as (...)" the first body gets no new name and the second gets a;
            // a reference to a within its own body is refused as an unknown table.
            scope.push_back(names);
            statement();
            scope.pop_back();
            expectSymbol(")");
            names.insert(name);
        } while (acceptSymbol(","));
    }
    scope.push_back(std::move(names));
    selectCore();
    for (;;) {
        // Only the operators are counted: three selects joined by two unions make 2 compounds.
        if (acceptWord("union")) {
            acceptWord("all");
        } else if (!acceptWord("intersect") && !acceptWord("except")) {
            break;
        }
        if (++compounds > SQLPolicy::maxCompounds) fail({QueryError::TooManyCompounds{}});
        selectCore();
    }
    // Ordering and limit are read once, after the last select, so they belong to the compound as a
    // whole.
    if (acceptWord("order")) {
        expectWord("by");
        orderingTerm();
        while (acceptSymbol(",")) orderingTerm();
    }
    if (acceptWord("limit")) {
        expression();
        if (acceptWord("offset") || acceptSymbol(",")) expression();
    }
    // Popped only now, since subqueries in the ordering or the limit may still use the WITH names.
    scope.pop_back();
    leave();
}

void Parser::orderingTerm() {
    expression();
    if (!acceptWord("asc")) acceptWord("desc");
    if (acceptWord("nulls")) {
        if (!acceptWord("first") && !acceptWord("last")) syntaxHere();
    }
}

void Parser::selectCore() {
    expectWord("select");
    if (!acceptWord("distinct")) acceptWord("all");
    // The continue statements jump to the loop's condition, so a comma is looked for after "*"
    // just as after an expression.
    do {
        if (acceptSymbol("*")) continue;
        // "name.*" has to be recognised by looking two tokens ahead, because expression() would
        // take the name and the dot and then fail on the star.
        if (cur().kind == Token::Kind::word && !reservedWord(cur()) && isSymbol(peek(1), ".") && isSymbol(peek(2), "*")) {
            p += 3;
            continue;
        }
        expression();
        alias();
    } while (acceptSymbol(","));
    if (acceptWord("from")) fromClause();
    if (acceptWord("where")) expression();
    if (acceptWord("group")) {
        expectWord("by");
        expressionList();
    }
    if (acceptWord("having")) expression();
}

// After "as" a name is required. Without it only an unreserved word is taken, so in "select a b
// from t" b is the alias, while "from" is left for the caller.
void Parser::alias() {
    if (acceptWord("as")) {
        identifier();
    } else if (isIdentifier(cur())) {
        ++p;
    }
}

void Parser::fromClause() {
    tableReference();
    for (;;) {
        if (!acceptSymbol(",")) {
            // The words before "join" are read on trial. If no join follows, the position goes
            // back, so a stray "left" is reported at its own place and not at the token after it.
            const std::size_t start = p;
            acceptWord("natural");
            if (acceptWord("left") || acceptWord("right") || acceptWord("full")) {
                acceptWord("outer");
            } else if (!acceptWord("inner")) {
                acceptWord("cross");
            }
            if (!acceptWord("join")) {
                p = start;
                return;
            }
        }
        // A comma counts as a join too: "from a, b join c" makes 2. The count runs over the whole
        // query.
        if (++joins > SQLPolicy::maxJoins) fail({QueryError::TooManyJoins{}});
        tableReference();
        if (acceptWord("on")) {
            expression();
        } else if (acceptWord("using")) {
            expectSymbol("(");
            identifier();
            while (acceptSymbol(",")) identifier();
            expectSymbol(")");
        }
    }
}

void Parser::tableReference() {
    // Parentheses here may hold only a subquery, not a table or a group of joins. They take a
    // level besides the one of statement(), so a subquery in the outermost FROM is at depth 3: the
    // query, the parentheses, the subquery.
    if (acceptSymbol("(")) {
        enter();
        if (!startsStatement(cur())) syntaxHere();
        statement();
        expectSymbol(")");
        leave();
        alias();
        return;
    }
    const std::string& name = identifier();
    // A dot would make the name a schema and a parenthesis would make it a table-valued function.
    // Both are refused with the name as the forbidden word.
    if (symbol(".") || symbol("(")) fail({QueryError::Forbidden{name}});
    // A WITH name needs no declaration and isn't recorded as read, as the tables behind it were
    // recorded when its body was parsed.
    if (!inScope(name)) {
        if (!declared.contains(name)) fail({QueryError::UnknownTable{name}});
        read.insert(name);
        if (static_cast<std::int64_t>(read.size()) > SQLPolicy::maxTables) fail({QueryError::TooManyTables{}});
    }
    alias();
}

// The levels run from the loosest binding to the tightest, each reading its operands one level
// down. Chains are read in loops, so "a or b or c" uses no extra depth.
void Parser::orLevel() {
    andLevel();
    while (acceptWord("or")) andLevel();
}

void Parser::andLevel() {
    notLevel();
    while (acceptWord("and")) notLevel();
}

// Sits above the comparisons, so "not a = b" negates the whole comparison. A repeated "not"
// recurses and takes a level each time.
void Parser::notLevel() {
    if (acceptWord("not")) {
        enter();
        notLevel();
        leave();
        return;
    }
    equalityLevel();
}

void Parser::equalityLevel() {
    comparisonLevel();
    for (;;) {
        if (acceptSymbol("=") || acceptSymbol("==") || acceptSymbol("!=") || acceptSymbol("<>")) {
            comparisonLevel();
            continue;
        }
        // "is null" needs no case of its own: null is a primary, so it is read as the right
        // operand.
        if (acceptWord("is")) {
            acceptWord("not");
            if (acceptWord("distinct")) expectWord("from");
            comparisonLevel();
            continue;
        }
        if (acceptWord("isnull") || acceptWord("notnull")) continue;
        // "not" is taken only together with the word that follows it. Otherwise it is left unread
        // for the caller, which has no use for it here and refuses the query.
        if (word("not")) {
            const Token& next = peek();
            if (isWord(next, "null")) {
                p += 2;
                continue;
            }
            if (!isWord(next, "in") && !isWord(next, "like") && !isWord(next, "glob") && !isWord(next, "between")) return;
            ++p;
        }
        if (acceptWord("in")) {
            inList();
        } else if (acceptWord("like") || acceptWord("glob")) {
            comparisonLevel();
            if (acceptWord("escape")) comparisonLevel();
        } else if (acceptWord("between")) {
            // The bounds are read below the level of "and", so the first "and" is left for this
            // rule. In "x between 1 and 3 and y" the second one goes back to andLevel.
            comparisonLevel();
            expectWord("and");
            comparisonLevel();
        } else {
            return;
        }
    }
}

void Parser::comparisonLevel() {
    bitLevel();
    while (acceptSymbol("<") || acceptSymbol("<=") || acceptSymbol(">") || acceptSymbol(">=")) bitLevel();
}

void Parser::bitLevel() {
    additiveLevel();
    while (acceptSymbol("&") || acceptSymbol("|") || acceptSymbol("<<") || acceptSymbol(">>")) additiveLevel();
}

void Parser::additiveLevel() {
    multiplicativeLevel();
    while (acceptSymbol("+") || acceptSymbol("-")) multiplicativeLevel();
}

void Parser::multiplicativeLevel() {
    concatenationLevel();
    while (acceptSymbol("*") || acceptSymbol("/") || acceptSymbol("%")) concatenationLevel();
}

// Binds tighter than the arithmetic operators, as in SQLite: "a * b || c" joins b and c first.
void Parser::concatenationLevel() {
    unaryLevel();
    while (acceptSymbol("||")) unaryLevel();
}

void Parser::unaryLevel() {
    // Signs recurse, so each takes a level and a long row of them runs into the depth limit and
    // not into the stack's.
    if (acceptSymbol("-") || acceptSymbol("+") || acceptSymbol("~")) {
        enter();
        unaryLevel();
        leave();
        return;
    }
    primary();
    // A suffix rather than an operator with an expression on its right: it must be followed by one
    // of the listed collations, and may be repeated.
    while (acceptWord("collate")) {
        if (cur().kind != Token::Kind::word || !collations().contains(cur().text)) syntaxHere();
        ++p;
    }
}

// Needs parentheses, so "in t" with a bare table name is refused. An empty list is accepted, as in
// SQLite.
void Parser::inList() {
    enter();
    expectSymbol("(");
    if (!symbol(")")) {
        if (startsStatement(cur())) {
            statement();
        } else {
            expressionList();
        }
    }
    expectSymbol(")");
    leave();
}

void Parser::primary() {
    // Keeps referring to the token the switch looked at, even after the position has moved on.
    const Token& k = cur();
    switch (k.kind) {
    case Token::Kind::param:
        params.insert(k.text);
        if (static_cast<std::int64_t>(params.size()) > SQLPolicy::maxParams) fail({QueryError::TooManyParams{}});
        ++p;
        return;
    case Token::Kind::number:
    case Token::Kind::string:
        ++p;
        return;
    case Token::Kind::symbol:
        if (k.text != "(") syntaxHere();
        enter();
        ++p;
        if (startsStatement(cur())) {
            statement();
        } else {
            // A list is allowed as well as a single expression, which admits row values such as
            // "(1, 2)".
            expressionList();
        }
        expectSymbol(")");
        leave();
        return;
    case Token::Kind::end:
        // Doesn't return, so control never falls into the next case.
        syntaxHere();
    case Token::Kind::word:
        break;
    }
    // These words, like case, cast and exists below, are keywords that identifier() would refuse,
    // so they are handled before it.
    if (k.text == "null" || k.text == "true" || k.text == "false") {
        ++p;
        return;
    }
    if (k.text == "case") {
        enter();
        ++p;
        // With an operand, "case x when ...", it is read first. At least one "when" is then
        // required, because the loop tests for more only after its first round.
        if (!word("when")) expression();
        do {
            expectWord("when");
            expression();
            expectWord("then");
            expression();
        } while (word("when"));
        if (acceptWord("else")) expression();
        expectWord("end");
        leave();
        return;
    }
    if (k.text == "cast") {
        enter();
        ++p;
        expectSymbol("(");
        expression();
        expectWord("as");
        if (cur().kind != Token::Kind::word || !castTypes().contains(cur().text)) syntaxHere();
        ++p;
        expectSymbol(")");
        leave();
        return;
    }
    if (k.text == "exists") {
        enter();
        ++p;
        expectSymbol("(");
        statement();
        expectSymbol(")");
        leave();
        return;
    }
    // Must come after cast and exists, which are also followed by a parenthesis but aren't
    // functions.
    if (isSymbol(peek(), "(")) {
        functionCall();
        return;
    }
    // A column, with or without a qualifier. Only its form is checked, since the parser is given
    // table names but no columns.
    identifier();
    if (acceptSymbol(".")) identifier();
}

void Parser::functionCall() {
    const std::string& name = cur().text;
    if (!SQLPolicy::functions().contains(name)) fail({QueryError::UnknownFunction{name}});
    functions.insert(name);
    // Skips the name and the parenthesis, which the caller has already seen.
    p += 2;
    enter();
    if (acceptSymbol(")")) {
        leave();
        return;
    }
    if (symbol("*")) {
        // The star is an argument of count alone, and stands by itself.
        if (name != "count") syntaxHere();
        ++p;
        expectSymbol(")");
        leave();
        return;
    }
    acceptWord("distinct");
    expression();
    std::int64_t commas = 0;
    while (acceptSymbol(",")) {
        // There is one more argument than commas, hence >=. With a limit of 3, the third comma
        // would start a fourth argument and is refused.
        if (++commas >= SQLPolicy::maxFunctionArgs) fail({QueryError::TooManyArguments{}});
        expression();
    }
    expectSymbol(")");
    leave();
}

// The offset of the byte after a well-formed number starting at `i`, or
// nothing when the lexeme is no number of the language.
std::optional<std::size_t> scanNumber(std::string_view s, std::size_t i) {
    const auto digits = [&](std::size_t j) {
        while (j < s.size() && isDigit(static_cast<unsigned char>(s[j]))) ++j;
        return j;
    };
    i = digits(i);
    // The dot belongs to the number only if a digit follows it.
    if (i + 1 < s.size() && s[i] == '.' && isDigit(static_cast<unsigned char>(s[i + 1]))) i = digits(i + 1);
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        // An exponent needs a digit, so "1e" and "1e+" are no numbers.
        if (j >= s.size() || !isDigit(static_cast<unsigned char>(s[j]))) return std::nullopt;
        i = digits(j);
    }
    // A number may not run into a word or another dot. "12.5e-3" passes, while "12abc", "0x1F" and
    // "1." are refused here instead of being split in two.
    if (i < s.size() && (isLetter(static_cast<unsigned char>(s[i])) || s[i] == '.' || s[i] == '_')) return std::nullopt;
    return i;
}

}  // namespace

const WordSet& keywords() {
    static const WordSet set = makeSet(
        {"select", "from",   "where",  "group",   "by",      "having", "order",   "limit",  "offset", "union",
         "intersect", "except", "all", "distinct", "with",   "as",     "join",    "left",   "right",  "full",
         "outer",  "inner",  "cross",  "natural", "on",      "using",  "and",     "or",     "not",    "is",
         "in",     "like",   "glob",   "escape",  "between", "case",   "when",    "then",   "else",   "end",
         "cast",   "exists", "null",   "true",    "false",   "collate", "isnull", "notnull", "asc",  "desc",
         "nulls",  "first",  "last"});
    return set;
}

// Refused wherever they occur as words, with one exception made in parse for an allowed function
// that is being called. Text within string literals isn't affected.
const WordSet& forbiddenWords() {
    static const WordSet set = makeSet(
        {"recursive", "pragma",   "attach",  "detach",  "insert",    "update",      "delete",       "create",
         "drop",      "alter",    "vacuum",  "analyze", "reindex",   "begin",       "commit",       "rollback",
         "savepoint", "release",  "explain", "over",    "window",    "filter",      "match",        "regexp",
         "raise",     "returning", "indexed", "materialized", "current_date", "current_time", "current_timestamp",
         "values",    "into",     "rowid",   "oid",     "_rowid_",   "transaction", "temp",         "temporary",
         "default",   "table",    "view",    "trigger", "index",     "virtual"});
    return set;
}

const WordSet& collations() {
    static const WordSet set = makeSet({"binary", "nocase", "rtrim"});
    return set;
}

const WordSet& castTypes() {
    static const WordSet set = makeSet({"integer", "int", "real", "text", "numeric"});
    return set;
}

// Each token carries the byte offset of its first character, which the error messages report. A
// refusal comes at the first byte that can't be read.
std::expected<std::vector<Token>, QueryError> tokenize(std::string_view s) {
    std::vector<Token> tokens;
    const auto add = [&](Token::Kind kind, std::string text, std::size_t at) -> bool {
        // Tested before adding, so exactly maxTokens tokens fit. The end token is pushed directly
        // and isn't counted.
        if (static_cast<std::int64_t>(tokens.size()) >= SQLPolicy::maxTokens) return false;
        tokens.push_back(Token{kind, std::move(text), static_cast<std::int64_t>(at)});
        return true;
    };
    const auto bad = [](std::size_t at) { return std::unexpected(QueryError{QueryError::Token{static_cast<std::int64_t>(at)}}); };
    const auto tooMany = [] { return std::unexpected(QueryError{QueryError::TooManyTokens{}}); };
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (isSeparator(c)) {
            ++i;
            continue;
        }
        if (c < 0x20 || c >= 0x7F) return bad(i);
        const std::size_t start = i;
        if (isLetter(c) || c == '_') {
            std::string text;
            while (i < s.size() && isWordByte(static_cast<unsigned char>(s[i]))) {
                char b = s[i++];
                // Only words are folded; string literals keep their case.
                if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
                text.push_back(b);
            }
            if (!add(Token::Kind::word, std::move(text), start)) return tooMany();
            continue;
        }
        if (isDigit(c)) {
            const auto end = scanNumber(s, i);
            if (!end) return bad(start);
            i = *end;
            if (!add(Token::Kind::number, std::string(s.substr(start, i - start)), start)) return tooMany();
            continue;
        }
        if (c == ':') {
            std::size_t j = i + 1;
            while (j < s.size() && isParamByte(static_cast<unsigned char>(s[j]))) ++j;
            const std::string_view name = s.substr(i + 1, j - i - 1);
            // The name stops at the first upper-case letter, and a letter there is refused.
            // Otherwise ":userID" would be read as the parameter user followed by the word id.
            if (!SQLPolicy::isName(name) || (j < s.size() && isLetter(static_cast<unsigned char>(s[j])))) return bad(start);
            i = j;
            if (!add(Token::Kind::param, std::string(name), start)) return tooMany();
            continue;
        }
        if (c == '\'') {
            std::string text;
            std::size_t j = i + 1;
            for (;;) {
                // An unterminated string is reported at its opening quote.
                if (j >= s.size()) return bad(start);
                const auto b = static_cast<unsigned char>(s[j]);
                if (b < 0x20 || b > 0x7E) return bad(start);
                if (b == '\'') {
                    // A doubled quote stands for one: 'it''s' yields it's.
                    if (j + 1 < s.size() && s[j + 1] == '\'') {
                        text.push_back('\'');
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                text.push_back(static_cast<char>(b));
                ++j;
            }
            i = j;
            if (!add(Token::Kind::string, std::move(text), start)) return tooMany();
            continue;
        }
        if (c == ';') {
            std::size_t j = i + 1;
            while (j < s.size() && isSeparator(static_cast<unsigned char>(s[j]))) ++j;
            // A semicolon may only end the text, followed by nothing but separators, so a second
            // statement can't come after it. It produces no token.
            if (j != s.size()) return bad(start);
            i = j;
            break;
        }
        // Comments are refused, and this must come before the symbols, which would accept "--" as
        // two minus signs. So "1--2" fails, while "1 - -2" is read.
        if (i + 1 < s.size() && ((c == '-' && s[i + 1] == '-') || (c == '/' && s[i + 1] == '*'))) return bad(start);
        // Pairs are tried first, or "<=" would be split into "<" and "=".
        if (i + 1 < s.size()) {
            const std::string_view pair = s.substr(i, 2);
            if (std::find(std::begin(twoCharOperators), std::end(twoCharOperators), pair) != std::end(twoCharOperators)) {
                i += 2;
                if (!add(Token::Kind::symbol, std::string(pair), start)) return tooMany();
                continue;
            }
        }
        if (oneCharSymbols.find(static_cast<char>(c)) != std::string_view::npos) {
            ++i;
            if (!add(Token::Kind::symbol, std::string(1, static_cast<char>(c)), start)) return tooMany();
            continue;
        }
        return bad(start);
    }
    tokens.push_back(Token{Token::Kind::end, {}, static_cast<std::int64_t>(s.size())});
    return tokens;
}

// Goes from the cheapest check to the dearest: length, tokens, forbidden words, grammar. The first
// failure is returned.
std::expected<ParsedQuery, QueryError> parse(std::string_view sql, const std::set<std::string>& tables) {
    if (static_cast<std::int64_t>(sql.size()) > SQLPolicy::maxSQLBytes) return std::unexpected(QueryError{QueryError::TooLong{}});
    auto tokens = tokenize(sql);
    if (!tokens) return std::unexpected(std::move(tokens.error()));
    const std::vector<Token>& t = *tokens;
    // Stops before the end token, so the next token exists. Running ahead of the grammar, it
    // reports a forbidden word by name and not as a syntax error somewhere near it.
    for (std::size_t i = 0; i + 1 < t.size(); ++i) {
        if (t[i].kind != Token::Kind::word || !forbiddenWords().contains(t[i].text)) continue;
        const bool call = SQLPolicy::functions().contains(t[i].text) && t[i + 1].kind == Token::Kind::symbol && t[i + 1].text == "(";
        if (!call) return std::unexpected(QueryError{QueryError::Forbidden{t[i].text}});
    }
    Parser parser(t, tables);
    try {
        parser.statement();
        // The statement must use up the tokens. "select 1 2" is a complete select followed by a
        // number, and is refused at byte 9.
        if (!parser.atEnd()) return std::unexpected(QueryError{QueryError::Syntax{parser.cur().at}});
    } catch (Refusal& r) {
        return std::unexpected(std::move(r.error));
    }
    // The text is kept as it was given, with its case and a closing semicolon, while the collected
    // names come from the tokens. A plain "select 1" has depth 1.
    return ParsedQuery{.sql = std::string(sql),
                       .tables = std::move(parser.read),
                       .params = std::move(parser.params),
                       .functions = std::move(parser.functions),
                       .depth = parser.maxDepth,
                       .joins = parser.joins};
}

}  // namespace QueryParser

}  // namespace tarnu
