/*
 * Lets a test hand over a text and a path and get back sorted lines to compare with a plain list.
 * The last path component picks the reader, the reader fills a `Read`, and `lines` turns its
 * records into text. Changing the line form therefore changes what expectations have to say.
 */
#pragma once
// Test helpers: one read of a dependency file by its name, and a line form of
// every record it made, sorted, so that tables of expectations can compare
// reads whose order is not fixed.
#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "repo/deps/dependency_readers.h"

namespace tarnu::DependencyRules::testing {

struct Read {
    // Stays empty when the chosen branch stores no result, which sets "nothing reported" apart
    // from false.
    std::optional<bool> complete;
    std::vector<Package> packages;
    std::vector<Remote> remotes;
};

// The full path goes to the reader and ends up in the records; only its last component chooses the
// branch. A name that no branch knows is read as a requirement list, so a misspelt lockfile name
// does not fail here.
inline Read readAs(std::string_view text, std::string_view file) {
    Read read;
    const std::string_view name = lastComponent(file);
    if (name == "package.json") {
        readManifest(text, file, read.packages, read.remotes);
    } else if (name == "package-lock.json" || name == "npm-shrinkwrap.json") {
        read.complete = readNpmLock(text, file, read.packages, read.remotes);
    } else if (name == "yarn.lock") {
        read.complete = readYarnLock(text, file, read.packages, read.remotes);
    } else if (name == "pnpm-lock.yaml") {
        read.complete = readPnpmLock(text, file, read.packages, read.remotes);
    } else if (name == "bun.lock") {
        read.complete = readBunLock(text, file, read.packages);
    } else if (name == "Pipfile.lock") {
        read.complete = readPipfileLock(text, file, read.packages, read.remotes);
    } else if (name == "uv.lock" || name == "poetry.lock") {
        read.complete = readPythonLock(text, file, read.packages, read.remotes);
    } else if (name == "Cargo.lock") {
        read.complete = readCargoLock(text, file, read.packages, read.remotes);
    } else if (name == "Cargo.toml") {
        readCargoManifest(text, file, read.packages, read.remotes);
    } else if (name == "go.mod" || name == "go.sum") {
        read.complete = readGoModules(text, file, read.packages);
    } else {
        readRequirements(text, file, read.packages, read.remotes);
    }
    return read;
}

// "npm name 1.2.3" or "npm name -".
inline std::string line(const Package& p) {
    // An absent version shows as "-", while an empty one leaves nothing after the last space.
    return std::string(toString(p.eco)) + " " + p.name + " " + (p.version ? *p.version : "-");
}

// "git what host=h owner=o imitates=i url=u [integrity] [installs]".
inline std::string line(const Remote& r) {
    std::string out = std::string(toString(r.source)) + " " + r.what;
    out += " host=" + r.host.value_or("-");
    out += " owner=" + r.owner().value_or("-");
    // Left out altogether when absent, unlike host, owner and url, which show "-".
    if (const auto imitates = r.imitates()) out += " imitates=" + *imitates;
    out += " url=" + r.url.value_or("-");
    if (r.integrity) out += " integrity";
    if (r.installs) out += " installs";
    return out;
}

inline std::vector<std::string> lines(const Read& read) {
    std::vector<std::string> out;
    for (const Package& p : read.packages) out.push_back("package " + line(p));
    for (const Remote& r : read.remotes) out.push_back("remote " + line(r));
    // Sorting keeps duplicates, so a record made twice shows as two lines.
    std::sort(out.begin(), out.end());
    return out;
}

inline std::string fixture(const std::string& name) {
    // Binary mode keeps the line breaks as they are in the file. A file that cannot be opened
    // gives an empty string, so the caller has to check for that.
    std::ifstream in(std::string(TARNU_TESTDATA_DIR) + "/" + name, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

}  // namespace tarnu::DependencyRules::testing
