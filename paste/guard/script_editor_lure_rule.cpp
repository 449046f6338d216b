/*
 * Remembers the last activation and, when Script Editor comes up, decides whether the application
 * before it counts as a source of the lure. Classification goes through the fixed lists first and
 * falls back to the lookup; installedBrowsers() can serve as that lookup, by intersecting two
 * workspace queries. Activations must be fed in the order they happened, since each answer depends
 * on the one before and on the time of the last warning.
 */
#include "paste/guard/script_editor_lure_rule.h"

#include <utility>

namespace tarnu {

const ScriptEditorLureRule::BundleIDs& ScriptEditorLureRule::browsers() {
    static const BundleIDs set{
        "com.apple.Safari",
        "com.apple.SafariTechnologyPreview",
        "com.google.Chrome",
        "com.google.Chrome.beta",
        "com.google.Chrome.dev",
        "com.google.Chrome.canary",
        "org.chromium.Chromium",
        "company.thebrowser.Browser",
        "company.thebrowser.dia",
        "org.mozilla.firefox",
        "org.mozilla.firefoxdeveloperedition",
        "org.mozilla.nightly",
        "com.microsoft.edgemac",
        "com.microsoft.edgemac.Beta",
        "com.microsoft.edgemac.Dev",
        "com.microsoft.edgemac.Canary",
        "com.brave.Browser",
        "com.brave.Browser.beta",
        "com.brave.Browser.nightly",
        "com.operasoftware.Opera",
        "com.operasoftware.OperaGX",
        "com.vivaldi.Vivaldi",
        "app.zen-browser.zen",
        "com.duckduckgo.macos.browser",
        "com.kagi.kagimacOS",
        "org.torproject.torbrowser",
        "ai.perplexity.comet",
        "com.openai.atlas",
    };
    return set;
}

const ScriptEditorLureRule::BundleIDs& ScriptEditorLureRule::messengers() {
    static const BundleIDs set{
        "com.apple.mail",
        "com.apple.MobileSMS",
        "com.tinyspeck.slackmacgap",
        "com.hnc.Discord",
        "ru.keepcoder.Telegram",
        "org.telegram.desktop",
        "net.whatsapp.WhatsApp",
        "org.whispersystems.signal-desktop",
        "com.microsoft.teams2",
        "com.microsoft.Outlook",
        "com.vng.zalo",
        "com.facebook.archon.developerID",
        "com.facebook.archon",
        "jp.naver.line.mac",
        "com.viber.osx",
        "com.readdle.smartemail-Mac",
        "org.mozilla.thunderbird",
        "us.zoom.xos",
    };
    return set;
}

// Used twice: isLureSource stops here before the lookup, and installedBrowsers drops these even
// when they open both web URLs and HTML.
const ScriptEditorLureRule::BundleIDs& ScriptEditorLureRule::terminals() {
    static const BundleIDs set{
        "com.apple.Terminal",
        "com.googlecode.iterm2",
        "com.cmuxterm.app",
        "dev.warp.Warp-Stable",
        "com.mitchellh.ghostty",
        "net.kovidgoyal.kitty",
        "org.alacritty",
        "com.github.wez.wezterm",
        "co.zeit.hyper",
    };
    return set;
}

ScriptEditorLureRule::BundleIDs ScriptEditorLureRule::installedBrowsers() {
    return installedBrowsers(Workspace::shared());
}

ScriptEditorLureRule::BundleIDs ScriptEditorLureRule::installedBrowsers(const Workspace& workspace) {
    // Only the scheme matters; the host is reserved and never resolves.
    static const std::string probe = "https://browser-probe.invalid";
    const auto identifiers = [&](const std::vector<std::string>& locations) {
        BundleIDs ids;
        // Locations without a bundle identifier are skipped, and several copies with one
        // identifier collapse into one entry.
        for (const auto& location : locations)
            if (auto id = workspace.bundleIdentifier(location)) ids.insert(std::move(*id));
        return ids;
    };
    const BundleIDs web = identifiers(workspace.applicationsToOpenURL(probe));
    const BundleIDs html = identifiers(workspace.applicationsToOpenContentType(Workspace::htmlContentType));
    BundleIDs both;
    for (const auto& id : web)
        if (html.contains(id) && !terminals().contains(id)) both.insert(id);
    return both;
}

bool ScriptEditorLureRule::isLureSource(const std::string& p) const {
    if (browsers().contains(p)) return true;
    if (messengers().contains(p)) return true;
    // Must come before the lookup, so that a lookup whose result includes a terminal cannot make
    // it a source.
    if (terminals().contains(p)) return false;
    if (p == scriptEditor) return false;
    // Calling an empty std::function would throw, so a rule without a lookup answers false here.
    return lookup_ && lookup_().contains(p);
}

bool ScriptEditorLureRule::observe(const AppActivation& activation) {
    // Replaced before any return, so warned, quiet and unrelated activations alike become the next
    // previous one.
    const std::optional<std::string> p = std::exchange(previous_, activation.bundleID);
    if (activation.bundleID != scriptEditor) return false;
    if (!p) return false;
    if (!isLureSource(*p)) return false;
    if (lastWarning_) {
        const std::chrono::duration<double> since = activation.at - *lastWarning_;
        // The comparison is strict, so exactly 60 s later warns again. A clock set back gives a
        // negative difference, say 2 - 100 = -98, which also stays quiet.
        if (since.count() < quietPeriod) return false;
    }
    // Set only on a warning; a suppressed one does not extend the quiet period.
    lastWarning_ = activation.at;
    return true;
}

}  // namespace tarnu
