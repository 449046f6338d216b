/*
 * Installs, repairs and removes the zsh integration on disk: a widget script, a loader that names
 * it, a record of the loader's path and one line in the start-up file that sources the loader.
 * status compares these with the expected contents, and ensure and currentStatus repair what
 * differs as long as the line is intact or in its older form. Each feature is switched by its own
 * marker file, while script, loader and line are shared and stay until the last marker is gone.
 * Files are written before the line that names them, and text edits are left to ShellIntegration.
 */
#include "paste/integration/zsh_integration.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "core/base/identity.h"
#include "core/base/unicode.h"
#include "paste/integration/fish_config_home.h"
#include "paste/integration/zsh_widget.h"

namespace tarnu {

namespace fs = std::filesystem;
using ShellIntegration::Status;

namespace {

bool existsFollowing(const fs::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

// Uses lstat, so a dangling link counts as existing here, while existsFollowing reports it as
// missing. Several checks below need that difference.
bool existsNoFollow(const fs::path& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

bool isRegularFollowing(const fs::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Stops at one character, so "/" itself survives.
std::string withoutTrailingSlash(std::string text) {
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// Keeps empty pieces: "a//b" gives "a", "" and "b", which is how callers notice doubled, leading
// and trailing slashes. The views point into text, which must outlive them.
std::vector<std::string_view> pieces(std::string_view text, char separator) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// Everything before the folder test of the consent facts: the nearest
// existing ancestor must be a folder the user may write and search.
bool folderTest(const fs::path& folder) {
    std::string path = lexicalForm(folder.string());
    // Climbs one folder at a time. For /h/.config/tarnu with only /h present, it ends at /h and
    // tests that. If a plain file stands in the way, the climb stops there and the S_ISDIR check
    // refuses it.
    while (!existsFollowing(path) && path != "/") {
        const std::size_t slash = path.rfind('/');
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return ::access(path.c_str(), W_OK | X_OK) == 0;
}

bool isLineBreak(char32_t c) {
    return c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Hyphen, underscore and colon belong to a token, so that "zsh-defer" and "kind:defer" stay in one
// piece and can be compared whole in scanZshHints.
bool isTokenScalar(char32_t c) {
    if (c == U'-' || c == U'_' || c == U':') return true;
    if (c < 0x80) return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
    using G = unicode::GeneralCategory;
    const G g = unicode::generalCategory(c);
    return g == G::Lu || g == G::Ll || g == G::Lt || g == G::Lm || g == G::Lo || g == G::Nd;
}

// True for a name directly followed by "=", as in FOO=bar. "FOO+=x" and "=x" are not counted,
// since "+" cannot be part of a name and a name cannot be empty.
bool isAssignment(std::u32string_view word) {
    if (word.empty()) return false;
    auto isStart = [](char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || c == U'_'; };
    if (!isStart(word[0])) return false;
    for (std::size_t i = 1; i < word.size(); ++i) {
        if (word[i] == U'=') return true;
        if (!isStart(word[i]) && !(word[i] >= U'0' && word[i] <= U'9')) return false;
    }
    return false;
}

}  // namespace

std::string_view toString(ShellFeature feature) { return feature == ShellFeature::paste ? "paste" : "repo"; }

std::optional<ShellFeature> parseShellFeature(std::string_view text) {
    if (text == "paste") return ShellFeature::paste;
    if (text == "repo") return ShellFeature::repo;
    return std::nullopt;
}

// Compares what the user was shown about the edit itself: file, link target and line. Both sides
// are normalised to NFC when their bytes differ, so an accented path stored decomposed equals its
// composed form. Writability and the hints are left to operator==.
bool ZshConsentFacts::sameEdit(const ZshConsentFacts& other) const {
    auto same = [](std::string_view a, std::string_view b) { return a == b || unicode::nfc(a) == unicode::nfc(b); };
    if (!same(file, other.file) || !same(line, other.line)) return false;
    if (linkTarget.has_value() != other.linkTarget.has_value()) return false;
    return !linkTarget || same(*linkTarget, *other.linkTarget);
}

bool ZshConsentFacts::operator==(const ZshConsentFacts& other) const {
    return sameEdit(other) && writable == other.writable && ohMyZsh == other.ohMyZsh && lateLoad == other.lateLoad;
}

ZshHints scanZshHints(std::string_view rcText) {
    // Commands that print or define something can mention a plugin manager without running it, so
    // lines that start with one of these words give no hint.
    static const std::set<std::u32string> skipped{U"echo",  U"print",   U"printf",   U"export", U"local",
                                                  U"typeset", U"declare", U"readonly", U"alias"};
    ZshHints hints;
    const std::u32string text = unicode::scalars(rcText);
    std::vector<std::u32string_view> lines;
    std::size_t start = 0;
    // Runs one step past the end so that a last line without a line break is stored too. The empty
    // line between CR and LF is dropped by the check on start.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || isLineBreak(text[i])) {
            if (i > start) lines.emplace_back(std::u32string_view(text).substr(start, i - start));
            start = i + 1;
        }
    }
    auto isBlank = [](char32_t c) { return c == U'\t' || unicode::generalCategory(c) == unicode::GeneralCategory::Zs; };
    for (std::u32string_view line : lines) {
        while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
        while (!line.empty() && isBlank(line.back())) line.remove_suffix(1);
        if (line.empty() || line.front() == U'#') continue;
        // Cuts a trailing comment at the first "#" that follows white space, so "a#b" stays whole.
        // Quotes are not considered: a " #" inside a string also ends the line here.
        for (std::size_t i = 0; i + 1 < line.size(); ++i) {
            if (unicode::isWhitespaceOrNewline(line[i]) && line[i + 1] == U'#') {
                line = line.substr(0, i);
                break;
            }
        }
        std::size_t wordEnd = 0;
        while (wordEnd < line.size() && !unicode::isWhitespaceOrNewline(line[wordEnd])) ++wordEnd;
        const std::u32string_view first = line.substr(0, wordEnd);
        if (skipped.contains(std::u32string(first)) || isAssignment(first)) continue;
        if (line.find(U"oh-my-zsh.sh") != std::u32string_view::npos) hints.ohMyZsh = true;
        std::vector<std::u32string_view> tokens;
        std::size_t t = 0;
        while (t < line.size()) {
            if (!isTokenScalar(line[t])) {
                ++t;
                continue;
            }
            std::size_t e = t;
            while (e < line.size() && isTokenScalar(line[e])) ++e;
            tokens.push_back(line.substr(t, e - t));
            t = e;
        }
        // The two words must stand on the same line. For zinit ice wait"1" the tokens are zinit,
        // ice, wait and 1, which sets both flags; a prefix match also accepts forms such as wait1.
        bool zinit = false;
        bool wait = false;
        for (const auto token : tokens) {
            if (token == U"zsh-defer" || token == U"kind:defer") hints.lateLoad = true;
            if (token == U"zinit" || token == U"zi") zinit = true;
            if (token.starts_with(U"wait")) wait = true;
        }
        if (zinit && wait) hints.lateLoad = true;
    }
    return hints;
}

bool isSymbolicLink(const fs::path& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Resolves links even when the end of the path does not exist yet. If /h/.config is a link to
// /dots/config and tarnu is missing below it, "tarnu" is set aside, /h/.config resolves to
// /dots/config, and the result is /dots/config/tarnu.
std::optional<fs::path> physicalPath(const fs::path& path) {
    std::string current = lexicalForm(path.string());
    std::vector<std::string> dropped;
    while (!existsFollowing(current)) {
        // A name that lstat sees and stat does not is a dangling link or a loop, so where the path
        // would end up cannot be told.
        if (existsNoFollow(current) || current == "/") return std::nullopt;
        const std::size_t slash = current.rfind('/');
        dropped.push_back(current.substr(slash + 1));
        current = slash == 0 ? "/" : current.substr(0, slash);
    }
    std::error_code ec;
    fs::path resolved = fs::canonical(current, ec);
    if (ec) return std::nullopt;
    // The names were collected from the end of the path upwards, so they are put back in reverse.
    for (auto it = dropped.rbegin(); it != dropped.rend(); ++it) resolved /= *it;
    return resolved;
}

// This path and the three below are relative to the home folder; underHome turns them into full
// paths, and the script and loader texts use the relative form.
const std::string& ZshIntegration::shellDirectory() {
    static const std::string path = std::string(TarnuIdentity::supportPath) + "/shell";
    return path;
}

const std::string& ZshIntegration::scriptPath() {
    static const std::string path = shellDirectory() + "/paste-guard.zsh";
    return path;
}

const std::string& ZshIntegration::recordPath() {
    static const std::string path = shellDirectory() + "/zsh-loader-path";
    return path;
}

const std::string& ZshIntegration::madeFoldersPath() {
    static const std::string path = shellDirectory() + "/zsh-made-folders";
    return path;
}

ZshIntegration::ZshIntegration(std::string checkPath, std::shared_ptr<const ShellConfigFiles> files, fs::path home,
                               std::optional<std::string> configHome)
    : checkPath_(std::move(checkPath)), files_(std::move(files)), home_(withoutTrailingSlash(home.string())) {
    const fs::path candidate = shellConfigHome(configHome, home_) / std::string(loaderName);
    const std::string prefix = home_.string() + "/";
    // Stays empty when the config home lies outside the home folder. validatedLoader refuses an
    // empty path, and the loader then falls back to .config/tarnu/tarnu.zsh, as it does for a path
    // with characters that the source line cannot hold.
    std::string relative;
    if (candidate.string().starts_with(prefix)) relative = candidate.string().substr(prefix.size());
    loaderURL_ = validatedLoader(relative).value_or(home_ / ".config/tarnu/tarnu.zsh");
}

// Cuts by length without comparing the prefix, so url must lie below home_. With home /h, "/h/a/b"
// loses three characters and gives "a/b".
std::string ZshIntegration::relativeToHome(const fs::path& url) const {
    const std::string text = url.string();
    const std::size_t n = home_.string().size() + 1;
    return text.size() > n ? text.substr(n) : std::string();
}

// The gate for loader paths that come from outside: the config home, the record file and the
// start-up file. The suffix needs a folder above tarnu, so "tarnu/tarnu.zsh" alone is refused, and
// the piece check refuses absolute paths through their empty first piece.
std::optional<fs::path> ZshIntegration::validatedLoader(std::string_view relative) const {
    if (!relative.ends_with("/tarnu/tarnu.zsh") || !ShellIntegration::isLiteral(relative)) return std::nullopt;
    for (const auto piece : pieces(relative, '/'))
        if (piece.empty() || piece == "." || piece == "..") return std::nullopt;
    return underHome(relative);
}

std::vector<fs::path> ZshIntegration::watchedFiles() const {
    std::vector<fs::path> out{files_->zshrc(), underHome(scriptPath()), loaderURL_};
    if (const auto recorded = recordedLoader(); recorded && *recorded != loaderURL_) out.push_back(*recorded);
    return out;
}

// The existence of this file is what switches the feature on; isOn does not look at its contents.
fs::path ZshIntegration::markerURL(ShellFeature feature) const {
    return underHome(shellDirectory() + "/" + std::string(toString(feature)) + ".on");
}

std::string ZshIntegration::line() const { return ShellIntegration::line(relativeToHome(loaderURL_)); }

// Differs from line() when an earlier install used another loader path that is still in use.
// status compares against this one, so a changed config home does not make an intact line look
// modified.
std::string ZshIntegration::effectiveLine() const { return ShellIntegration::line(relativeToHome(loaderInUse())); }

std::optional<fs::path> ZshIntegration::recordedLoader() const {
    const auto bytes = files_->read(underHome(recordPath()));
    if (!bytes || !unicode::isValidUtf8(*bytes)) return std::nullopt;
    // The first line that is not empty decides. If it does not validate, the lines after it are
    // not tried.
    for (const auto piece : pieces(*bytes, '\n'))
        if (!piece.empty()) return validatedLoader(piece);
    return std::nullopt;
}

// Keeps an earlier loader path only when the record and the start-up file both name it. With a
// record of ~/a/tarnu/tarnu.zsh and a config home now at ~/b, the old path stays in use while the
// line still points there; otherwise the current path is taken.
fs::path ZshIntegration::loaderInUse() const {
    const auto recorded = recordedLoader();
    if (!recorded || *recorded == loaderURL_) return loaderURL_;
    const auto named = ShellIntegration::loaderPath(rcText());
    if (!named) return loaderURL_;
    const auto validated = validatedLoader(*named);
    return validated && *validated == *recorded ? *recorded : loaderURL_;
}

std::string ZshIntegration::expectedScript() const {
    return ZshWidget::script(checkPath_, "$HOME/" + shellDirectory(), ZshWidget::gitHeldDirectory(),
                             ZshWidget::gitAllowedDirectory());
}

std::string ZshIntegration::expectedLoader() { return ZshWidget::loader(scriptPath()); }

// For looking at the text only. Invalid bytes are repaired here, so writing this result back would
// change the user's file; edits go through rcTextForEditing.
std::string ZshIntegration::rcText() const {
    const auto bytes = files_->read(files_->zshrc());
    return bytes ? unicode::repairUtf8(*bytes) : std::string();
}

std::string ZshIntegration::rcTextForEditing() const {
    const fs::path rc = files_->zshrc();
    const auto bytes = files_->read(rc);
    if (!bytes) {
        // Something is there but could not be read, such as a folder, an unreadable file or a
        // dangling link. Treating it as empty would let an install replace contents it never saw.
        if (existsFollowing(rc) || isSymbolicLink(rc)) throw ShellConfigError::notWritable(rc.string());
        return {};
    }
    if (!unicode::isValidUtf8(*bytes)) throw ShellConfigError::notWritable(rc.string());
    return *bytes;
}

// Decides whether a loader may be overwritten or deleted, so it is strict: a regular file, not a
// link, called tarnu.zsh, in a folder that after resolving links is still called tarnu and lies
// below the home folder.
bool ZshIntegration::loaderIsOurs(const fs::path& url, const std::optional<std::string>& bytes) const {
    if (!bytes || isSymbolicLink(url) || url.filename() != "tarnu.zsh" || !isRegularFollowing(url)) return false;
    std::error_code ec;
    const fs::path folder = fs::canonical(url.parent_path(), ec);
    if (ec || folder.filename() != "tarnu") return false;
    const fs::path home = fs::canonical(home_, ec);
    if (ec || !folder.string().starts_with(home.string() + "/")) return false;
    // One byte more than the header, so that the line feed is compared too and a longer first line
    // does not pass.
    const std::size_t n = ZshWidget::loaderHeader.size() + 1;
    const std::string head = unicode::repairUtf8(std::string_view(*bytes).substr(0, n));
    return head == std::string(ZshWidget::loaderHeader) + "\n";
}

bool ZshIntegration::loaderAcceptable(const fs::path& url, const std::optional<std::string>& bytes) const {
    // An existing file must be the product's own. For a missing one the place where it would be
    // created is judged, so a folder link that leads out of the home folder is refused before
    // anything is written through it.
    if (existsFollowing(url) || isSymbolicLink(url)) return loaderIsOurs(url, bytes);
    if (url.filename() != "tarnu.zsh") return false;
    const auto place = physicalPath(url.parent_path());
    if (!place || place->filename() != "tarnu") return false;
    std::error_code ec;
    const fs::path home = fs::canonical(home_, ec);
    return !ec && place->string().starts_with(home.string() + "/");
}

// Reports the first problem in a fixed order: the text of the start-up file, then a loader that is
// not ours, then missing files, then differing contents. The foreign check has to come before the
// repairable results, because callers answer those by writing the loader.
Status ZshIntegration::status() const {
    if (!startupKnown()) return Status::absent;
    const fs::path loader = loaderInUse();
    const std::string legacy = ShellIntegration::legacyBlock(scriptPath());
    const Status block = ShellIntegration::status(rcText(), effectiveLine(), legacy);
    if (block != Status::installed) return block;
    const auto loaderBytes = files_->read(loader);
    if (!loaderAcceptable(loader, loaderBytes)) return Status::loaderForeign;
    const auto scriptBytes = files_->read(underHome(scriptPath()));
    if (!loaderBytes || !scriptBytes) return Status::scriptMissing;
    if (*scriptBytes != expectedScript() || *loaderBytes != expectedLoader()) return Status::scriptModified;
    return Status::installed;
}

bool ZshIntegration::blockIsLast() const { return ShellIntegration::isLast(rcText()); }

// The older block sources the script without a loader, so it works as long as the script is
// current.
bool ZshIntegration::countsAsInstalled(Status status) const {
    if (status == Status::installed) return true;
    if (status != Status::legacyBlock) return false;
    const auto script = files_->read(underHome(scriptPath()));
    return script && *script == expectedScript();
}

std::optional<ZshIntegration::PlaceProblem> ZshIntegration::placeProblem() const {
    // A working integration has no problem to report, even if the place for a future loader would
    // be refused.
    if (countsAsInstalled(status())) return std::nullopt;
    const fs::path loader = loaderInUse();
    if (loaderAcceptable(loader, files_->read(loader))) return std::nullopt;
    // With nothing at the path, the refusal can only concern the folder, which resolves to another
    // place or name. Otherwise the file or link at the path is the obstacle.
    const bool nothing = !existsFollowing(loader) && !isSymbolicLink(loader);
    return PlaceProblem{nothing ? PlaceProblem::Kind::folderLinked : PlaceProblem::Kind::notOurs, loader.string()};
}

bool ZshIntegration::loaderForeign() const { return placeProblem().has_value(); }

bool ZshIntegration::loaderLeft() const {
    const fs::path loader = loaderInUse();
    return loaderIsOurs(loader, files_->read(loader));
}

bool ZshIntegration::isOn(ShellFeature feature) const { return files_->read(markerURL(feature)).has_value(); }

// uninstall deletes the script together with the line, so a script that is left while the line is
// gone or altered points to an edit from outside.
bool ZshIntegration::removedBySomeoneElse() const {
    if (!startupKnown()) return false;
    const Status s = status();
    return (s == Status::absent || s == Status::blockModified) && files_->read(underHome(scriptPath())).has_value();
}

ZshConsentFacts ZshIntegration::consentFacts() const {
    const fs::path location = files_->zshrc();
    const fs::path resolved = resolvedPath(location);
    ZshConsentFacts facts;
    facts.file = location.string();
    if (isSymbolicLink(location)) facts.linkTarget = resolved.string();
    const auto bytes = files_->read(location);
    if (bytes) {
        struct stat st{};
        // The resolved file is tested rather than the link, and its folder must be writable as
        // well. Invalid UTF-8 counts as not writable, in step with rcTextForEditing, which would
        // refuse it.
        facts.writable = ::access(resolved.c_str(), W_OK) == 0 && ::stat(resolved.c_str(), &st) == 0 &&
                         S_ISREG(st.st_mode) && unicode::isValidUtf8(*bytes) && folderTest(resolved.parent_path());
    } else if (facts.linkTarget || existsFollowing(location)) {
        facts.writable = false;
    } else {
        // No file yet: what matters is whether one can be created, possibly along with missing
        // folders.
        facts.writable = folderTest(location.parent_path());
    }
    if (!startupKnown()) facts.writable = false;
    const ZshHints hints = scanZshHints(rcText());
    facts.ohMyZsh = hints.ohMyZsh;
    facts.lateLoad = hints.lateLoad;
    facts.line = effectiveLine();
    return facts;
}

// ---- changes ----

void ZshIntegration::writeScriptIfNeeded() {
    const fs::path script = underHome(scriptPath());
    const std::string expected = expectedScript();
    const auto bytes = files_->read(script);
    // Equal contents are left alone, so a repeated check does not rewrite the file.
    if (bytes && *bytes == expected) return;
    files_->write(expected, script);
}

void ZshIntegration::removeOldLoader(const fs::path& loader) {
    if (!loaderIsOurs(loader, files_->read(loader))) return;
    // The folder goes only if it is now empty; rmdir fails on anything else, and that failure is
    // ignored.
    files_->remove(loader);
    (void)::rmdir(loader.parent_path().c_str());
}

void ZshIntegration::writeRecord(const fs::path& loader) {
    // Read before the write below replaces it, as the old path is needed afterwards to take the
    // old loader away.
    const auto recorded = recordedLoader();
    if (recorded && *recorded == loader) return;
    files_->write(relativeToHome(loader) + "\n", underHome(recordPath()));
    if (recorded && *recorded != loader) removeOldLoader(*recorded);
}

// Brings script, loader and record up to date and returns the loader that the source line must
// name. The ownership check comes first, so a foreign loader stops everything before a file is
// written, and the script is in place before the loader that points to it.
fs::path ZshIntegration::ensureFiles() {
    const fs::path loader = loaderInUse();
    if (!loaderAcceptable(loader, files_->read(loader))) throw ShellConfigError::notOurs(loader.string());
    writeScriptIfNeeded();
    const std::string expected = expectedLoader();
    const auto bytes = files_->read(loader);
    if (!bytes || *bytes != expected) files_->write(expected, loader);
    writeRecord(loader);
    return loader;
}

void ZshIntegration::writeRc(std::string_view bytes) {
    const fs::path rc = files_->zshrc();
    try {
        files_->write(bytes, rc);
    } catch (const ShellConfigError&) {
        throw;
    } catch (...) {
        throw ShellConfigError::notWritable(resolvedPath(rc).string());
    }
}

// Gathers the facts again at the moment of the change, so consent given for one file, link target
// or line does not carry over to another.
void ZshIntegration::confirm(const ZshConsentFacts& shown) const {
    if (!consentFacts().sameEdit(shown)) throw ShellConfigError::consentChanged();
}

void ZshIntegration::install(ShellFeature feature, const std::optional<ZshConsentFacts>& shown) {
    // Both checks come before anything is created, so a failure here needs no clean-up.
    if (shown) confirm(*shown);
    if (!startupKnown()) throw ShellConfigError::notWritable((home_ / ".zshenv").string());
    // Until the start-up file names the loader, whatever this install made is
    // taken out again on a failure: a script without its line would read as
    // an integration someone else removed.
    std::vector<fs::path> newFiles;
    std::vector<fs::path> newFolders;
    // Has to run before ensureFiles, after which the paths exist and the new ones could not be
    // told from the old. Files that were there already are not listed and so survive a rollback.
    for (const fs::path& file : {underHome(scriptPath()), loaderInUse(), underHome(recordPath())}) {
        if (existsNoFollow(file)) continue;
        newFiles.push_back(file);
        for (fs::path folder = file.parent_path(); folder != home_ && folder.string().size() > home_.string().size();
             folder = folder.parent_path()) {
            // The folders above an existing one exist too, so the climb can end here.
            if (existsNoFollow(folder)) break;
            if (std::find(newFolders.begin(), newFolders.end(), folder) == newFolders.end())
                newFolders.push_back(folder);
        }
    }
    try {
        // The files come first and the line last, so the start-up file never names a loader that
        // has not been written.
        const fs::path loader = ensureFiles();
        const std::string current = rcTextForEditing();
        const std::string next = ShellIntegration::install(ShellIntegration::line(relativeToHome(loader)), current);
        // An unchanged text is not written, so installing a second feature leaves the start-up
        // file untouched.
        if (next != current) writeRc(next);
    } catch (...) {
        for (const fs::path& file : newFiles) files_->remove(file);
        // Deepest first; a folder that is not empty stays.
        std::sort(newFolders.begin(), newFolders.end(),
                  [](const fs::path& a, const fs::path& b) { return a.string().size() > b.string().size(); });
        for (const fs::path& folder : newFolders) (void)::rmdir(folder.c_str());
        throw;
    }
    if (!newFolders.empty()) {
        // The folders this install made, for the removal to take out again
        // once they are empty; added to those an earlier install made.
        std::string list = files_->read(underHome(madeFoldersPath())).value_or(std::string());
        // Keeps the first new entry from running into an older last entry that lacks its line
        // feed.
        if (!list.empty() && list.back() != '\n') list.push_back('\n');
        for (const fs::path& folder : newFolders) list += relativeToHome(folder) + "\n";
        try {
            files_->write(list, underHome(madeFoldersPath()));
        } catch (...) {
            // Only the tidying at removal is lost.
        }
    }
    // Set last, so the feature reads as on only after the files and the line are in place.
    if (!isOn(feature)) files_->write("", markerURL(feature));
}

// Replaces the older block by the single line in the same position, and does nothing for any other
// state of the text. The loader is written first, because the new line depends on it while the old
// block did not.
void ZshIntegration::upgradeLegacyBlock() {
    const std::string text = rcTextForEditing();
    const Status s = ShellIntegration::status(text, line(), ShellIntegration::legacyBlock(scriptPath()));
    if (s != Status::legacyBlock) return;
    const fs::path loader = ensureFiles();
    files_->write(ShellIntegration::install(ShellIntegration::line(relativeToHome(loader)), text), files_->zshrc());
}

// Repairs what the product owns, but does not put back a line that was removed or altered: those
// states return false with nothing written. Failures while writing the script or loader reach the
// caller, unlike in currentStatus.
bool ZshIntegration::ensure(ShellFeature feature) {
    switch (status()) {
        case Status::installed: break;
        case Status::legacyBlock:
            // Refreshed before the upgrade is tried, because the old block remains in use if the
            // upgrade fails.
            writeScriptIfNeeded();
            try {
                upgradeLegacyBlock();
            } catch (...) {
                // The old block sources the script directly: it still works.
            }
            break;
        case Status::scriptMissing:
        case Status::scriptModified: ensureFiles(); break;
        case Status::absent:
        case Status::blockModified:
        case Status::loaderForeign: return false;
    }
    if (!isOn(feature)) files_->write("", markerURL(feature));
    return true;
}

Status ZshIntegration::currentStatus() {
    const Status first = status();
    // With both features off nothing is repaired, so asking for the status does not write files.
    if (!isOn(ShellFeature::paste) && !isOn(ShellFeature::repo)) return first;
    switch (first) {
        case Status::installed: break;
        case Status::legacyBlock:
            try {
                writeScriptIfNeeded();
            } catch (...) {
                // Without a current script the old block cannot count as installed, so the state
                // is reported as it was found.
                return Status::legacyBlock;
            }
            try {
                upgradeLegacyBlock();
            } catch (...) {
            }
            break;
        case Status::scriptMissing:
        case Status::scriptModified:
            try {
                ensureFiles();
            } catch (...) {
                return first;
            }
            break;
        case Status::absent:
        case Status::blockModified:
        case Status::loaderForeign: return first;
    }
    // Looks again after the repair instead of assuming it worked. An old block that could not be
    // upgraded still gives installed when its script is current.
    const Status again = status();
    return countsAsInstalled(again) ? Status::installed : again;
}

void ZshIntegration::uninstall(ShellFeature feature) {
    // Only the marker goes while the other feature is on, since both use the same script, loader
    // and line.
    files_->remove(markerURL(feature));
    if (isOn(ShellFeature::paste) || isOn(ShellFeature::repo)) return;

    // Collected now, because the edit below removes the line and the record file is deleted
    // further down; after that an older loader path could no longer be found.
    std::optional<fs::path> named;
    if (const auto path = ShellIntegration::loaderPath(rcText())) named = validatedLoader(*path);
    const std::optional<fs::path> recorded = recordedLoader();

    const fs::path rc = files_->zshrc();
    const fs::path backup = ShellConfigFiles::backup(rc);
    // A failure to edit the start-up file is kept until the other files are gone, so that one
    // locked file does not leave everything else behind.
    std::exception_ptr heldBack;
    try {
        const std::string current = rcTextForEditing();
        std::string next = ShellIntegration::remove(current);
        const auto saved = files_->read(backup);
        // The line feed the install added after a last line without one
        // goes too, when the rest is still the file as it was backed up.
        if (saved && !saved->empty() && saved->back() != '\n' && (next == *saved + "\n" || next == *saved + "\r\n"))
            next = *saved;
        if (next != current) {
            // A file that held nothing but the product's line was made by
            // it (no backup of the user's own file, or only one of the
            // product's line): it goes rather than staying empty.
            if (next.empty() && ShellIntegration::onlyOurs(current) && (!saved || ShellIntegration::onlyOurs(*saved)))
                files_->remove(resolvedPath(rc));
            else
                writeRc(next);
        }
    } catch (...) {
        // The failure matters only if the product's text is still there. The empty expected line
        // matches no marked line, but this is enough, as any result other than absent holds the
        // error back.
        if (ShellIntegration::status(rcText(), "", ShellIntegration::legacyBlock(scriptPath())) != Status::absent)
            heldBack = std::current_exception();
    }

    // Read afresh rather than reusing the value from above, since writing the start-up file may
    // just have made a backup.
    if (const auto saved = files_->read(backup)) {
        // Equal to the file as it is back now, or holding nothing but the
        // product's line (restoring it would install the line again).
        const auto now = files_->read(rc);
        if ((now && *now == *saved) || ShellIntegration::onlyOurs(*saved)) files_->remove(backup);
    }

    // Goes even when the line could not be removed: the line and the older block both test with -r
    // before sourcing, so a missing file is skipped.
    files_->remove(underHome(scriptPath()));

    // The current path, the one the line named and the recorded one can all differ after a change
    // of config home. Each is listed once and deleted only if loaderIsOurs accepts it.
    std::vector<fs::path> loaders{loaderURL_};
    for (const auto& extra : {named, recorded})
        if (extra && std::find(loaders.begin(), loaders.end(), *extra) == loaders.end()) loaders.push_back(*extra);
    for (const fs::path& loader : loaders) {
        if (!loaderIsOurs(loader, files_->read(loader))) continue;
        files_->remove(loader);
        (void)::rmdir(loader.parent_path().c_str());
    }

    // Comes before removeMadeFolders, because rmdir takes only empty folders and the record lies
    // in one of those an install may have made.
    files_->remove(underHome(recordPath()));
    removeMadeFolders();
    if (heldBack) std::rethrow_exception(heldBack);
}

void ZshIntegration::removeMadeFolders() const {
    const fs::path listFile = underHome(madeFoldersPath());
    const auto bytes = files_->read(listFile);
    // Deleted before the folders are tried, as the list itself lies in the shell folder and would
    // keep it from being empty.
    files_->remove(listFile);
    if (!bytes || !unicode::isValidUtf8(*bytes)) return;
    std::vector<fs::path> folders;
    for (const auto piece : pieces(*bytes, '\n')) {
        // Only a plain path below the home folder, as the install wrote it.
        if (piece.empty() || piece.front() == '/') continue;
        // Refuses pieces that could lead elsewhere: ".config/tarnu" passes, while "../x" and
        // "a//b" are dropped and the remaining entries are still handled.
        bool plain = true;
        for (const auto part : pieces(piece, '/'))
            if (part.empty() || part == "." || part == "..") plain = false;
        if (plain) folders.push_back(underHome(piece));
    }
    // Deepest first; a folder that is not empty stays.
    std::sort(folders.begin(), folders.end(),
              [](const fs::path& a, const fs::path& b) { return a.string().size() > b.string().size(); });
    for (const fs::path& folder : folders)
        if (!isSymbolicLink(folder)) (void)::rmdir(folder.c_str());
}

}  // namespace tarnu
