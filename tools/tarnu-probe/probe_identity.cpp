// Probe operations on the product identity, language choice, risky types and
// watched folders.
#include <cctype>

#include "core/base/identity.h"
#include "core/foundation/language.h"
#include "core/foundation/risky_types.h"
#include "core/foundation/watched_folders.h"
#include "platform/content_types.h"
#include "platform/defaults.h"
#include "probe.h"

namespace tarnu::probe {
namespace {

namespace fs = std::filesystem;

// Asks the product's identity rules one question per command and prints the answer as a single
// JSON value. Commands that depend on a home folder get it from homeOption, which takes --home or
// falls back to the real home folder, so a test can point them at a folder of its own. It consumes
// an option and so has to run before args.done(), after which each command computes and prints. A
// command that gets through exits 0 whatever the answer is, so callers must read the output and
// not the exit code.
fs::path homeOption(Args& args) {
    if (auto home = args.option("--home")) return fs::path(*home);
    return TarnuIdentity::homeFolder();
}

// Drops white space before decoding, so a hex dump with spaces and line breaks is accepted: "cf
// fa" on one line and "ed fe" on the next decode as "cffaedfe". The cast is needed because isspace
// is undefined for negative char values.
std::string hexFromInput() {
    std::string text;
    for (char c : readInput())
        if (!std::isspace(static_cast<unsigned char>(c))) text.push_back(c);
    return parseHex(text, "standard input");
}

const Command detectLanguageCommand{
    "identity", "detect-language", "[--environment] [LANGUAGE...]", [](Args& args) {
        std::vector<std::string> preferred;
        // The environment's languages go in first and the ones from the command line are appended
        // after them, so they come later in the list of preferences. With neither, detectLanguage
        // is given an empty list.
        if (args.flag("--environment")) preferred = preferredLanguages();
        while (auto tag = args.positional()) preferred.push_back(*tag);
        args.done();
        printJson(std::string(toString(detectLanguage(preferred))));
        return 0;
    }};

const Command preferredCommand{"identity", "preferred-languages", "", [](Args& args) {
                                   args.done();
                                   // Prints the same list that detect-language starts from when it
                                   // is given --environment, which helps to tell a wrong input
                                   // from a wrong choice.
                                   printJson(preferredLanguages());
                                   return 0;
                               }};

const Command admitsCommand{"identity", "admits", "PATH", [](Args& args) {
                                const std::string path = args.requiredPositional("PATH");
                                args.done();
                                // The path is passed on as typed, without being made absolute, and
                                // is judged with the content types of this system.
                                printJson(RiskyTypes::admits(path, systemContentTypes()));
                                return 0;
                            }};

const Command isMachOCommand{"identity", "is-macho", "< hex head bytes", [](Args& args) {
                                 args.done();
                                 // The bytes come from the input text and not from a file, so a
                                 // header can be tried without having a binary.
                                 printJson(RiskyTypes::isMachO(hexFromInput()));
                                 return 0;
                             }};

const Command pathsCommand{"identity", "paths", "[--home DIR]", [](Args& args) {
                               const fs::path home = homeOption(args);
                               args.done();
                               // The folders are all derived from the one home value, so with
                               // --home they move together, the defaults document included.
                               printJson({{"bundleID", TarnuIdentity::bundleID},
                                          {"home", home.string()},
                                          {"support", TarnuIdentity::supportFolder(home).string()},
                                          {"caches", TarnuIdentity::cachesFolder(home).string()},
                                          {"defaults", FileUserDefaults::application(home).documentPath().string()}});
                               return 0;
                           }};

const Command chatCommand{
    "identity", "chat-folder", "[--home DIR] [--telegram-app-store] PATH", [](Args& args) {
        const fs::path home = homeOption(args);
        // Taken from the command line here, whereas watched-folders reads the setting from the
        // defaults. This allows both cases to be tried without changing stored settings.
        const bool appStore = args.flag("--telegram-app-store");
        const fs::path path = args.requiredPositional("PATH");
        args.done();
        nlohmann::json out = {{"inChatDownloads", WatchedFolders::isInChatDownloads(path, home)},
                              {"optedOut", WatchedFolders::isOptedOut(path, home, appStore)}};
        // The key is present only when an app is found; its absence means none, as no null is
        // printed.
        if (auto app = WatchedFolders::deliveringApp(path, home)) out["deliveringApp"] = std::string(*app);
        printJson(out);
        return 0;
    }};

const Command watchedCommand{
    "identity", "watched-folders", "[--home DIR]", [](Args& args) {
        const fs::path home = homeOption(args);
        args.done();
        // Read from the defaults document under the same home, so --home changes both this setting
        // and the folders. The value is printed beside the list to show which case produced it.
        const bool appStore = WatchedFolders::telegramAppStoreEnabled(FileUserDefaults::application(home));
        nlohmann::json folders = nlohmann::json::array();
        for (const auto& f : WatchedFolders::defaults(home, appStore)) folders.push_back(f.string());
        printJson({{"telegramAppStore", appStore}, {"folders", folders}});
        return 0;
    }};

}  // namespace
}  // namespace tarnu::probe
