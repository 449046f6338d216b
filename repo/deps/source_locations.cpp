/*
 * Extracts git dependency records from Cargo.toml and Cargo.lock text, then joins the two views of
 * one dependency. Both readers pull statements from a Cursor, gather a table's pairs in a
 * TableState, and turn that state into a record when the next header or the end of the text closes
 * the table. The cursor and the tables of one text share a Budget, and a reader whose budget ran
 * out returns an empty list even if it had already found records. Pairing works afterwards on the
 * combined list, matching by package, repository, selector and folder.
 */
#include "repo/deps/source_locations.h"

#include <map>
#include <memory>
#include <set>
#include <unordered_map>

#include "core/findings/hash_mix.h"
#include "repo/deps/statement_tokenizer.h"

namespace tarnu::DependencySourceLocations {

std::string_view toString(Selector::Kind kind) {
    switch (kind) {
        case Selector::Kind::rev: return "rev";
        case Selector::Kind::tag: return "tag";
        case Selector::Kind::branch: return "branch";
    }
    // Reached when the enum holds a value outside its three names, so the function still returns a
    // valid view.
    return "rev";
}

// Exact, case-sensitive inverse of toString. gitSource relies on the empty result to refuse query
// keys such as "ref".
std::optional<Selector::Kind> parseSelectorKind(std::string_view raw) {
    if (raw == "rev") return Selector::Kind::rev;
    if (raw == "tag") return Selector::Kind::tag;
    if (raw == "branch") return Selector::Kind::branch;
    return std::nullopt;
}

namespace {

using Tokens = std::vector<Token>;

// What has been read of one table so far. It is replaced as a whole at each header, so nothing
// leaks from one table into the next.
struct TableState {
    std::shared_ptr<Budget> budget;
    std::map<std::string, Tokens, std::less<>> values{};
    // Holds every key accepted by keyValue, including those whose value is dropped, so a repeated
    // "version" is noticed as well as a repeated "git".
    std::set<std::string, std::less<>> seen{};
    // Goes from true to false and is not set back; a single bad statement therefore costs the
    // table its record.
    bool valid = true;
};

bool isBareKey(std::string_view key) {
    if (key.empty()) return false;
    for (char c : key)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}

// A quoted key may hold any characters, such as 'cfg(windows)', while an unquoted one must pass
// the bare key test.
bool isKeyToken(const Token& token) {
    return !token.symbol && !token.invalid && (token.quoted || isBareKey(token.value));
}

struct KeyValue {
    std::string key;
    Tokens value;
};

// Splits a statement into its key and the tokens after the equals sign. A dotted key such as
// features.x = true is refused because its second token is a dot, and one invalid token anywhere
// refuses the whole statement.
std::optional<KeyValue> keyValue(const Tokens& tokens) {
    // Key, equals sign and at least one value token; this also keeps the indexing below in range
    // and the returned value non-empty.
    if (tokens.size() < 3) return std::nullopt;
    if (!isKeyToken(tokens[0])) return std::nullopt;
    if (!tokens[1].isPunctuation(u'=')) return std::nullopt;
    for (const Token& token : tokens)
        if (token.invalid) return std::nullopt;
    return KeyValue{tokens[0].value, Tokens(tokens.begin() + 2, tokens.end())};
}

// Adds one statement to the table at the price of one budget unit. Failure is reported through
// state.valid rather than a return value, so callers check the flag before they emit.
void collect(TableState& state, const Tokens& tokens) {
    if (!state.budget->spend()) {
        state.valid = false;
        return;
    }
    std::optional<KeyValue> kv = keyValue(tokens);
    if (!kv) {
        state.valid = false;
        return;
    }
    // Insertion fails for a key seen before. The later value may still overwrite the earlier one
    // below, which does not matter since the table is now refused.
    if (!state.seen.insert(kv->key).second) state.valid = false;
    static const std::set<std::string, std::less<>> kept{"git", "package", "rev", "tag", "branch", "name", "source"};
    // Other keys are checked for form and repetition but their tokens are dropped, so a long
    // feature list takes no room in the state.
    if (kept.contains(kv->key)) state.values[kv->key] = std::move(kv->value);
}

// Gives null both for a missing key and for a value that is not exactly one quoted token. Callers
// that must tell the two apart look in state.values first. The pointer refers into the state and
// ends with it.
const Token* quotedValue(const TableState& state, std::string_view key) {
    const auto it = state.values.find(key);
    if (it == state.values.end() || it->second.size() != 1 || !it->second[0].quoted) return nullptr;
    return &it->second[0];
}

// Absent inner optional: no selector; absent outer: refused.
std::optional<std::optional<Selector>> readSelector(const TableState& state) {
    std::optional<Selector> found;
    for (Selector::Kind kind : {Selector::Kind::rev, Selector::Kind::tag, Selector::Kind::branch}) {
        const std::string_view key = toString(kind);
        if (!state.values.contains(key)) continue;
        // A second selector makes the choice ambiguous: with rev = "a" and tag = "b", rev is found
        // first and tag then refuses the record.
        if (found) return std::nullopt;
        const Token* token = quotedValue(state, key);
        if (!token || token->value.empty()) return std::nullopt;
        found = Selector{kind, token->value};
    }
    // A package key with an unusable value also refuses the record; otherwise emitManifestRecord
    // would read the null as absent and fall back to the table's key.
    if (state.values.contains(std::string_view("package")) && !quotedValue(state, "package")) return std::nullopt;
    return found;
}

// Turns a header into its keys, so [dependencies.foo] gives "dependencies" and "foo". A
// double-bracket header is refused, as the second bracket stands where a key is expected.
std::optional<std::vector<std::string>> headerPath(const Tokens& tokens) {
    if (tokens.size() < 3 || !tokens.front().isPunctuation(u'[') || !tokens.back().isPunctuation(u']'))
        return std::nullopt;
    const std::size_t inner = tokens.size() - 2;
    // Keys joined by dots make an odd number of tokens: three keys and two dots are five. An even
    // number means a missing key or dot, or an empty header.
    if (inner % 2 == 0) return std::nullopt;
    std::vector<std::string> keys;
    for (std::size_t i = 1; i + 1 < tokens.size(); ++i) {
        if ((i - 1) % 2 == 0) {
            if (!isKeyToken(tokens[i])) return std::nullopt;
            keys.push_back(tokens[i].value);
        } else if (!tokens[i].isPunctuation(u'.')) {
            return std::nullopt;
        }
    }
    return keys;
}

// Tells manifestSources how to read the statements under the current header: as one dependency per
// line, as the fields of one dependency, or not at all. The name is filled for namedTable alone.
struct Context {
    enum class Kind { none, dependencyTable, namedTable } kind = Kind::none;
    std::string name;
};

bool isDependencyTableName(std::string_view key) {
    return key == "dependencies" || key == "dev-dependencies" || key == "build-dependencies";
}

// Finds the index of the key that names the dependency table, then classifies the path by how many
// keys follow it. For target.'cfg(windows)'.dependencies.foo the depth is 2 and the path has 4
// keys, so it is the named table foo; without foo it would be a dependency table.
Context dependencyContext(const std::vector<std::string>& path) {
    std::size_t depth = 0;
    if (path.empty()) return {};
    if (isDependencyTableName(path[0])) {
        depth = 0;
    } else if (path.size() == 1) {
        return {};
    } else if (path[0] == "workspace" && isDependencyTableName(path[1])) {
        depth = 1;
    } else if (path.size() >= 3 && path[0] == "target" && isDependencyTableName(path[2])) {
        depth = 2;
    } else if (path[0] == "patch") {
        depth = 1;
    } else {
        return {};
    }
    if (path.size() == depth + 1) return {Context::Kind::dependencyTable, {}};
    if (path.size() == depth + 2) return {Context::Kind::namedTable, path.back()};
    // Deeper paths such as dependencies.foo.bar describe something inside a dependency and are
    // ignored.
    return {};
}

// Splits the tokens in [begin, end), the braces already excluded, at commas outside nested
// brackets and collects each piece. In git = "u", features = ["a", "b"] the comma inside the list
// does not split, so two pieces result.
bool inlineTable(TableState& state, const Tokens& tokens, std::size_t begin, std::size_t end) {
    if (begin >= end) return false;
    std::vector<char16_t> stack;
    std::size_t pieceStart = begin;
    for (std::size_t i = begin; i < end; ++i) {
        const Token& token = tokens[i];
        if (token.isPunctuation(u'[') || token.isPunctuation(u'{')) {
            stack.push_back(*token.symbol);
        } else if (token.isPunctuation(u']') || token.isPunctuation(u'}')) {
            if (stack.empty()) return false;
            const char16_t opener = stack.back();
            stack.pop_back();
            // Openers and closers must match in kind as well as in number, so [ } is refused.
            if (opener != (token.isPunctuation(u']') ? u'[' : u'{')) return false;
        } else if (token.isPunctuation(u',') && stack.empty()) {
            collect(state, Tokens(tokens.begin() + static_cast<long>(pieceStart), tokens.begin() + static_cast<long>(i)));
            pieceStart = i + 1;
        }
    }
    if (pieceStart < end) {
        collect(state, Tokens(tokens.begin() + static_cast<long>(pieceStart), tokens.begin() + static_cast<long>(end)));
    } else {
        // Nothing follows the last comma, so a trailing comma refuses the table. An empty piece
        // between two commas is refused by collect.
        state.valid = false;
    }
    return stack.empty() && state.valid;
}

// Callers check state.valid first. The budget unit is spent after the other checks, so a table
// without a usable git value costs nothing here.
void emitManifestRecord(const TableState& state, std::string_view defaultPackage, std::string_view file,
                        std::vector<CargoSource>& out) {
    const Token* git = quotedValue(state, "git");
    if (!git || git->value.empty()) return;
    const std::optional<std::optional<Selector>> selector = readSelector(state);
    if (!selector) return;
    if (!state.budget->spend()) return;
    const Token* package = quotedValue(state, "package");
    out.push_back(CargoSource{.package = package ? package->value : std::string(defaultPackage),
                              .repository = git->value,
                              .manifest = Point{std::string(file), git->line, git->column},
                              .selector = *selector,
                              .lockfile = std::nullopt,
                              .resolvedCommit = std::nullopt});
}

}  // namespace

std::optional<GitSource> gitSource(std::string_view source) {
    if (!source.starts_with("git+")) return std::nullopt;
    const std::string_view rest = source.substr(4);
    const std::size_t hash = rest.find('#');
    // A second '#' would leave the split between repository and commit unclear, so the string is
    // refused; a second '?' is treated alike below.
    if (hash != std::string_view::npos && rest.find('#', hash + 1) != std::string_view::npos) return std::nullopt;
    // With no '#' the position is npos and substr yields the whole rest; the same holds for the
    // repository when there is no '?'.
    const std::string_view first = rest.substr(0, hash);
    const bool hasFragment = hash != std::string_view::npos;
    const std::string_view fragment = hasFragment ? rest.substr(hash + 1) : std::string_view{};
    const std::size_t question = first.find('?');
    if (question != std::string_view::npos && first.find('?', question + 1) != std::string_view::npos)
        return std::nullopt;
    const std::string_view repository = first.substr(0, question);
    if (repository.empty()) return std::nullopt;
    GitSource out{.repository = std::string(repository), .selector = std::nullopt, .resolvedCommit = std::nullopt};
    if (question != std::string_view::npos) {
        const std::string_view query = first.substr(question + 1);
        const std::size_t equals = query.find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        const std::optional<Selector::Kind> kind = parseSelectorKind(query.substr(0, equals));
        const std::string_view value = query.substr(equals + 1);
        // An ampersand means a second pair, as in rev=a&tag=b, where the value would otherwise be
        // read as "a&tag=b".
        if (!kind || value.empty() || value.find('&') != std::string_view::npos) return std::nullopt;
        out.selector = Selector{*kind, std::string(value)};
    }
    // A fragment of another length or with other characters does not refuse the source; the record
    // just carries no commit.
    if (hasFragment && (fragment.size() == 40 || fragment.size() == 64)) {
        bool hex = true;
        for (char c : fragment) hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        if (hex) out.resolvedCommit = std::string(fragment);
    }
    return out;
}

std::vector<CargoSource> manifestSources(std::string_view text, std::string_view file) {
    auto budget = std::make_shared<Budget>();
    std::optional<Cursor> cursor = Cursor::open(text, budget);
    if (!cursor) return {};
    std::vector<CargoSource> out;
    Context context;
    TableState state{.budget = budget};
    // Uses the context and state of the table that is ending, so it has to run before either is
    // replaced.
    auto finishTable = [&] {
        if (context.kind == Context::Kind::namedTable && state.valid)
            emitManifestRecord(state, context.name, file, out);
    };
    while (std::optional<Tokens> statement = cursor->nextStatement()) {
        if (statement->empty()) continue;
        if (statement->front().isPunctuation(u'[')) {
            finishTable();
            state = TableState{.budget = budget};
            const std::optional<std::vector<std::string>> path = headerPath(*statement);
            // An unreadable header still ends the previous table, and its own statements are then
            // skipped.
            context = path ? dependencyContext(*path) : Context{};
            continue;
        }
        if (context.kind == Context::Kind::namedTable) {
            collect(state, *statement);
        } else if (context.kind == Context::Kind::dependencyTable) {
            const std::optional<KeyValue> kv = keyValue(*statement);
            // Plain version strings and dotted keys are passed over one at a time, without
            // affecting the other dependencies of the table.
            if (!kv || kv->value.empty() || !kv->value.front().isPunctuation(u'{') ||
                !kv->value.back().isPunctuation(u'}'))
                continue;
            TableState inner{.budget = budget};
            if (inlineTable(inner, kv->value, 1, kv->value.size() - 1)) emitManifestRecord(inner, kv->key, file, out);
        }
    }
    // The last table has no header after it to close it.
    finishTable();
    // Records gathered before the limit are dropped, since a partial list could not be told from a
    // complete one.
    if (budget->limited) return {};
    return out;
}

std::vector<CargoSource> lockfileSources(std::string_view text, std::string_view file) {
    auto budget = std::make_shared<Budget>();
    std::optional<Cursor> cursor = Cursor::open(text, budget);
    if (!cursor) return {};
    std::vector<CargoSource> out;
    bool inPackage = false;
    TableState state{.budget = budget};
    // Drops packages without a source, and those whose source gitSource refuses, such as registry
    // ones. The budget unit is spent before the source is parsed, so those refused by gitSource
    // pay it too.
    auto emit = [&] {
        if (!inPackage || !state.valid) return;
        const Token* name = quotedValue(state, "name");
        const Token* source = quotedValue(state, "source");
        if (!name || !source) return;
        if (!budget->spend()) return;
        std::optional<GitSource> git = gitSource(source->value);
        if (!git) return;
        out.push_back(CargoSource{.package = name->value,
                                  .repository = std::move(git->repository),
                                  .manifest = std::nullopt,
                                  .selector = std::move(git->selector),
                                  .lockfile = Point{std::string(file), source->line, source->column},
                                  .resolvedCommit = std::move(git->resolvedCommit)});
    };
    while (std::optional<Tokens> statement = cursor->nextStatement()) {
        if (statement->empty()) continue;
        const Tokens& s = *statement;
        if (s.front().isPunctuation(u'[')) {
            emit();
            state = TableState{.budget = budget};
            // Five tokens spell [[package]] exactly. A different header, such as [metadata], ends
            // the package and has its statements skipped.
            inPackage = s.size() == 5 && s[1].isPunctuation(u'[') && isKeyToken(s[2]) && s[2].value == "package" &&
                        s[3].isPunctuation(u']') && s[4].isPunctuation(u']');
            continue;
        }
        if (inPackage) collect(state, s);
    }
    emit();
    if (budget->limited) return {};
    return out;
}

namespace {

// What a manifest and a lockfile record must share to be paired. The resolved commit is left out
// because manifestSources does not set it.
struct Identity {
    std::string package;
    std::string repository;
    std::optional<Selector::Kind> kind;
    std::optional<std::string> selector;
    std::string directory;
    bool operator==(const Identity&) const = default;
};

struct IdentityHash {
    std::size_t operator()(const Identity& id) const noexcept {
        HashMix mix;
        // Adding 1 keeps the absent kind, 0, apart from the first enum value, which would also be
        // 0.
        mix.of(id.package).of(id.repository).add(id.kind ? static_cast<std::size_t>(*id.kind) + 1 : 0);
        mix.add(id.selector ? 1 : 0);
        if (id.selector) mix.of(*id.selector);
        mix.of(id.directory);
        return mix.value();
    }
};

// Gives "crates/foo" for "crates/foo/Cargo.toml" and an empty view for a bare file name. The view
// points into the argument.
std::string_view folderOf(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}
std::string_view nameOf(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The caller passes the path of whichever point the record has, so that both sides of a pair yield
// equal identities.
Identity identityOf(const CargoSource& record, std::string_view file) {
    return Identity{.package = record.package,
                    .repository = record.repository,
                    .kind = record.selector ? std::optional(record.selector->kind) : std::nullopt,
                    .selector = record.selector ? std::optional(record.selector->value) : std::nullopt,
                    .directory = std::string(folderOf(file))};
}

}  // namespace

std::vector<CargoSource> paired(const std::vector<CargoSource>& sources) {
    // Indexes into sources, kept per side so that uniqueness can be checked for each.
    struct Group {
        std::vector<std::size_t> locks;
        std::vector<std::size_t> manifests;
    };
    std::unordered_map<Identity, Group, IdentityHash> groups;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const CargoSource& record = sources[i];
        // Records that already have both points match neither branch, so pairing a list again
        // leaves merged records as they are.
        if (!record.manifest && record.lockfile && nameOf(record.lockfile->file) == "Cargo.lock") {
            groups[identityOf(record, record.lockfile->file)].locks.push_back(i);
        } else if (record.manifest && !record.lockfile && nameOf(record.manifest->file) == "Cargo.toml") {
            groups[identityOf(record, record.manifest->file)].manifests.push_back(i);
        }
    }
    std::vector<CargoSource> out = sources;
    for (const auto& [identity, group] : groups) {
        // With two manifests or two locks there is no telling which belong together, so the group
        // stays unmerged.
        if (group.locks.size() != 1 || group.manifests.size() != 1) continue;
        const CargoSource& manifest = sources[group.manifests[0]];
        const CargoSource& lock = sources[group.locks[0]];
        CargoSource merged{.package = manifest.package,
                           .repository = manifest.repository,
                           .manifest = manifest.manifest,
                           .selector = manifest.selector,
                           .lockfile = lock.lockfile,
                           .resolvedCommit = lock.resolvedCommit};
        // Each index belongs to one group, so the map's unspecified order cannot change the
        // result. The copy must precede the move on the next line.
        out[group.manifests[0]] = merged;
        out[group.locks[0]] = std::move(merged);
    }
    return out;
}

}  // namespace tarnu::DependencySourceLocations

// Covers the same fields as the defaulted equality, so equal records hash alike. Presence is mixed
// in before each optional part to separate an absent value from a present one.
std::size_t std::hash<tarnu::DependencySourceLocations::CargoSource>::operator()(
    const tarnu::DependencySourceLocations::CargoSource& source) const noexcept {
    tarnu::HashMix mix;
    mix.of(source.package).of(source.repository);
    auto point = [&](const std::optional<tarnu::DependencySourceLocations::Point>& p) {
        mix.add(p ? 1 : 0);
        if (p) mix.of(p->file).add(static_cast<std::size_t>(p->line)).add(static_cast<std::size_t>(p->column));
    };
    point(source.manifest);
    mix.add(source.selector ? static_cast<std::size_t>(source.selector->kind) + 1 : 0);
    if (source.selector) mix.of(source.selector->value);
    point(source.lockfile);
    mix.add(source.resolvedCommit ? 1 : 0);
    if (source.resolvedCommit) mix.of(*source.resolvedCommit);
    return mix.value();
}
