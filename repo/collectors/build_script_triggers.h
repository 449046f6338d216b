#pragma once
// Build code that a manifest names rather than a fixed file name: Cargo's
// `[package] build` key and the build scripts of the crates a manifest takes
// by `path`, the in-tree build backend of pyproject.toml (`build-backend`
// with `backend-path`), and the set-up files of the local folders a
// requirement list installs. The files are read directly by the paths the
// manifests give, wherever they lie, as run inputs: the walk's skipped
// folders and its depth do not hide them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "repo/scan/repo_snapshot.h"
#include "repo/triggers/trigger.h"
#include "rules/formats/config_tree.h"

namespace tarnu::TriggerMap {

// What a Cargo.toml says of its build script and the crates it takes from
// disk, read as cargo reads it (through the TOML tree, so that every
// spelling of a key counts: dotted, quoted, inline tables, any string form).
struct CargoManifest {
    // `package.build`: a path, or "" for `build = false`; none when the key
    // is absent or `true` (cargo then takes build.rs).
    std::optional<std::string> build{};
    // The `path` values of its dependency tables (every kind, per target and
    // the workspace's), of `patch` and of `replace`.
    std::vector<std::string> paths{};
    // Why the text could not be read ("unparsed", "tooDeep"); empty when it
    // was. Nothing else is set then.
    std::string unread{};
    bool operator==(const CargoManifest&) const = default;
};
CargoManifest readCargoManifest(std::string_view text);
// The same, from the manifest's tree (parsed once per scan and shared with
// the dependency pass).
CargoManifest readCargoManifest(const ConfigTree::Tree& tree);

// The `build-system` table of a pyproject.toml: the backend's module (the
// text before any ":") and the folders of `backend-path`.
struct BuildBackend {
    std::string module{};
    std::vector<std::string> paths{};
    // Why the text could not be read; empty when it was (module and paths
    // are empty then).
    std::string unread{};
    bool operator==(const BuildBackend&) const = default;
};
// None when the text is read and names no in-tree backend (no
// `backend-path`, or no `build-backend`).
std::optional<BuildBackend> readBuildBackend(std::string_view text);

// The collector: the triggers of the named build files, in the order found.
std::vector<Trigger> buildScriptTriggers(RepoSnapshot& snapshot);

}  // namespace tarnu::TriggerMap
