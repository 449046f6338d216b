#pragma once
// How pip reads what an install is given beside its packages: the
// requirement and constraint files ("-r", "-c") and the folders or archives
// it takes packages from ("-f"), on its command line and inside those files.
// The command line is read with the install command's own options (unique
// beginnings of long ones, values joined or in the next word, clusters of
// short ones); a requirements file as pip reads one: lines joined at a
// final backslash, comments dropped, each line a requirement or options.
// Pure computation over the text.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnu::PipRequirements {

struct Named {
    enum class Kind { package, editable, requirements, constraints, findLinks };
    Kind kind = Kind::package;
    // As written: a path, an address or a name.
    std::string value;
    bool operator==(const Named&) const = default;
};

struct Read {
    std::vector<Named> named{};
    // A line whose words pip may read otherwise than here (an unclosed
    // quote, a variable pip fills in, an option pip does not take).
    bool unread = false;
    bool operator==(const Read&) const = default;
};

// The arguments of "pip install" after the subcommand.
Read installArguments(const std::vector<std::string>& args, std::size_t from);
// The same reading without a copy of what it names: `visit` gets each item
// in order, its value a view of `args`, and stops the reading by answering
// true. Answers `unread` of the words read.
bool eachInstallArgument(const std::vector<std::string>& args, std::size_t from,
                         const std::function<bool(Named::Kind, std::string_view)>& visit);
// A requirements (or constraints) file's text.
Read file(std::string_view text);

// Whether pip takes a requirement as a folder or archive of this machine:
// a path ("./x", "x/y", "/x", "~"), a "file:" address, or an archive name.
bool isLocal(std::string_view value);
// Whether a "-f" value is a folder or archive of this machine: pip takes
// any value but an address as a path.
bool isLocalLink(std::string_view value);
// Whether a file name is one of the archives pip installs from.
bool isArchive(std::string_view name);

}  // namespace tarnu::PipRequirements
