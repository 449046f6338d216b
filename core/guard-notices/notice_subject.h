#pragma once
// What a guard notice is about. A plain value: it holds no file handle and
// checks nothing about the file system; its URLs stay as they were made.
//
// JSON: an object with one member named after the case, holding an object of
// the payload ("_0" for an unlabelled payload). The form is fixed: dismissal
// tags are made from it.
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/findings/pack_identity.h"
#include "core/foundation/file_url.h"
#include "core/foundation/ordered_document.h"
#include "core/guard/plugin_source.h"
#include "core/sensors/path_omission.h"

namespace tarnu {

struct NoticeSubject {
    struct File {
        FileURL url;
        bool operator==(const File&) const = default;
    };
    struct BrowserExtension {
        std::string browser;
        std::string extensionID;
        std::string name;
        bool operator==(const BrowserExtension&) const = default;
    };
    struct Clipboard {
        bool operator==(const Clipboard&) const = default;
    };
    struct Shell {
        bool operator==(const Shell&) const = default;
    };
    struct Project {
        FileURL root;
        bool operator==(const Project&) const = default;
    };
    struct AgentConfig {
        FileURL file;
        bool operator==(const AgentConfig&) const = default;
    };
    struct AgentPlugin {
        std::string marketplace;
        std::string name;
        PluginSource source;
        FileURL reveal;
        bool operator==(const AgentPlugin&) const = default;
    };
    struct DeviceCheck {
        CheckID check;
        bool operator==(const DeviceCheck&) const = default;
    };
    // Equal by the omission's kind and identity, never its folder.
    struct PathColumnOmission {
        PathOmissionSubject omission;
        bool operator==(const PathColumnOmission&) const = default;
    };

    using Value = std::variant<File, BrowserExtension, Clipboard, Shell, Project, AgentConfig, AgentPlugin,
                               DeviceCheck, PathColumnOmission>;
    static constexpr std::array<std::string_view, 9> kCaseNames = {
        "file", "browserExtension", "clipboard", "shell", "project", "agentConfig", "agentPlugin", "deviceCheck",
        "pathColumnOmission"};

    Value value;

    static NoticeSubject file(FileURL url) { return {File{std::move(url)}}; }
    static NoticeSubject browserExtension(std::string browser, std::string extensionID, std::string name) {
        return {BrowserExtension{std::move(browser), std::move(extensionID), std::move(name)}};
    }
    static NoticeSubject clipboard() { return {Clipboard{}}; }
    static NoticeSubject shell() { return {Shell{}}; }
    static NoticeSubject project(FileURL root) { return {Project{std::move(root)}}; }
    static NoticeSubject agentConfig(FileURL file) { return {AgentConfig{std::move(file)}}; }
    static NoticeSubject agentPlugin(std::string marketplace, std::string name, PluginSource source, FileURL reveal) {
        return {AgentPlugin{std::move(marketplace), std::move(name), std::move(source), std::move(reveal)}};
    }
    static NoticeSubject deviceCheck(CheckID check) { return {DeviceCheck{std::move(check)}}; }
    static NoticeSubject pathColumnOmission(PathOmissionSubject omission) {
        return {PathColumnOmission{std::move(omission)}};
    }

    // The file of `file`, the root of `project`, the file of `agentConfig`,
    // the reveal location of `agentPlugin`; absent for every other case.
    std::optional<FileURL> url() const;
    std::string_view caseName() const { return kCaseNames[value.index()]; }

    // The subject without its presentation-only parts, the form every keyed
    // record of the guard host takes: an agent plug-in's reveal location
    // becomes "file:///", an omission's folder unavailable; every other
    // case is copied unchanged.
    NoticeSubject stableCopy() const;

    OrderedJson toJson() const;
    // Exactly one member naming a case (others ignored), holding an object
    // with every payload key of that case; anything else fails.
    static NoticeSubject fromJson(const OrderedJson& json);
    static NoticeSubject fromJson(const nlohmann::json& json);

    bool operator==(const NoticeSubject&) const = default;

    std::size_t hashValue() const;
};

}  // namespace tarnu

// The case's position, then the payload in order.
template <>
struct std::hash<tarnu::NoticeSubject> {
    std::size_t operator()(const tarnu::NoticeSubject& s) const noexcept { return s.hashValue(); }
};
