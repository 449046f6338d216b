#pragma once
// The fixed table of the code editors of one family that share a settings
// file format, a task runner and workspace trust, with where each keeps its
// application, settings, data and launcher, the shipped defaults of two
// security settings, and the settings lines that make each one safer.
// Pure data and pure functions; the table is built once on first use.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarnu {

struct EditorHardeningLine {
    enum class Setting { blockFolderOpenTasks, workspaceTrust };

    enum class Effect {
        stopsTasks,
        stopsTasksRepoCanReenable,
        removesAllowPrompt,
        writesOff,
        turnsTrustOn,
    };

    Setting setting;
    Effect effect;

    bool operator==(const EditorHardeningLine&) const = default;

    // Every setting, in declaration order.
    static const std::vector<Setting>& allCases();
    // The text value of a setting (its case name), and back; any other text
    // gives nothing.
    static std::string_view rawValue(Setting setting);
    static std::optional<Setting> parseSetting(std::string_view rawValue);
    // The settings key written.
    static std::string_view key(Setting setting);
    // The JSON text written as the key's value.
    static std::string_view value(Setting setting);
    // The existing JSON texts that may be overwritten.
    static const std::set<std::string>& replaceable(Setting setting);
};

struct EditorProfile {
    enum class Scope { application, window };

    struct Default {
        struct On {
            Scope scope;
            bool operator==(const On&) const = default;
        };
        struct Off {
            Scope scope;
            bool operator==(const Off&) const = default;
        };
        struct Unknown {
            bool operator==(const Unknown&) const = default;
        };
        std::variant<On, Off, Unknown> value;
        bool operator==(const Default&) const = default;

        static Default on(Scope s) { return {On{s}}; }
        static Default off(Scope s) { return {Off{s}}; }
        static Default unknown() { return {Unknown{}}; }
    };

    enum class ExtensionsLayout { vscode, unknown };

    struct Provenance {
        struct Bundle {
            std::string readOn;  // year-month-day
            std::string version;
            bool operator==(const Bundle&) const = default;
        };
        struct VendorDocs {
            bool operator==(const VendorDocs&) const = default;
        };
        struct SecondSource {
            bool operator==(const SecondSource&) const = default;
        };
        std::variant<Bundle, VendorDocs, SecondSource> value;
        bool operator==(const Provenance&) const = default;

        static Provenance bundle(std::string readOn, std::string version) {
            return {Bundle{std::move(readOn), std::move(version)}};
        }
        static Provenance vendorDocs() { return {VendorDocs{}}; }
        static Provenance secondSource() { return {SecondSource{}}; }
    };

    std::string id;
    std::string displayName;
    std::vector<std::string> appNames;
    std::vector<std::string> bundleIDs;
    std::string settingsFolder;
    std::vector<std::string> otherSupportFolders;
    std::vector<std::string> dataFolders;
    std::vector<std::string> cli;
    std::optional<std::string> marketplace;
    std::optional<std::string> vscodeBase;
    Default automaticTasks;
    Default workspaceTrust;
    ExtensionsLayout extensionsLayout;
    Provenance provenance;

    bool operator==(const EditorProfile&) const = default;

    // `settingsFolder`, then `otherSupportFolders`, in order.
    std::vector<std::string> supportFolders() const;
    // False exactly when the facts come from a second-hand source.
    bool editable() const;
    // True exactly when workspace trust ships on, at either scope.
    bool trustShipsOn() const;
    // The settings lines that harden this editor.
    std::vector<EditorHardeningLine> hardening() const;
    // Where the editor keeps its user settings on this system:
    // home/.config/<settingsFolder>/User/settings.json.
    std::filesystem::path settingsFile(const std::filesystem::path& home) const;

    // The extension marketplaces the table names.
    static constexpr std::string_view vendorMarketplace = "marketplace.visualstudio.com";
    static constexpr std::string_view cursorMarketplace = "marketplace.cursorapi.com";
    static constexpr std::string_view openRegistry = "open-vsx.org";

    // The twelve profiles, in table order.
    static const std::vector<EditorProfile>& all();
    static const EditorProfile& vscode();
    static const EditorProfile& vscodeInsiders();
    static const EditorProfile& cursor();
    static const EditorProfile& antigravity();
    static const EditorProfile& vscodium();
    static const EditorProfile& codeOSS();
    static const EditorProfile& positron();
    static const EditorProfile& void_();
    static const EditorProfile& pearAI();
    static const EditorProfile& devin();
    static const EditorProfile& kiro();
    static const EditorProfile& trae();
};

std::string_view toString(EditorProfile::Scope scope);
std::optional<EditorProfile::Scope> parseEditorProfileScope(std::string_view text);
std::string_view toString(EditorProfile::ExtensionsLayout layout);
std::optional<EditorProfile::ExtensionsLayout> parseEditorProfileExtensionsLayout(std::string_view text);

}  // namespace tarnu

template <>
struct std::hash<tarnu::EditorHardeningLine> {
    std::size_t operator()(const tarnu::EditorHardeningLine& line) const noexcept {
        return static_cast<std::size_t>(line.setting) * 31 + static_cast<std::size_t>(line.effect);
    }
};

template <>
struct std::hash<tarnu::EditorProfile::Default> {
    std::size_t operator()(const tarnu::EditorProfile::Default& d) const noexcept;
};

template <>
struct std::hash<tarnu::EditorProfile::Provenance> {
    std::size_t operator()(const tarnu::EditorProfile::Provenance& p) const noexcept;
};

template <>
struct std::hash<tarnu::EditorProfile> {
    std::size_t operator()(const tarnu::EditorProfile& p) const noexcept;
};
