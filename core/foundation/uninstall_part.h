#pragma once
// The names of the parts of the product's set-up that an uninstall touches,
// as the teardown of the repository gate installers and the desktop
// application report them.
#include <cstddef>
#include <functional>
#include <string>
#include <variant>

namespace tarnu {

struct UninstallPart {
    // Named only by the desktop application.
    struct Bindings {
        bool operator==(const Bindings&) const = default;
    };
    // The shell integration's managed block in the shell start-up file.
    struct ShellBlock {
        bool operator==(const ShellBlock&) const = default;
    };
    // The clone-check git template and its include line in the global git
    // configuration.
    struct CloneCheck {
        bool operator==(const CloneCheck&) const = default;
    };
    struct LoginItem {
        bool operator==(const LoginItem&) const = default;
    };
    struct SavedData {
        bool operator==(const SavedData&) const = default;
    };
    // The settings added to one editor, by the editor's name.
    struct Editor {
        std::string name;
        bool operator==(const Editor&) const = default;
    };

    std::variant<Bindings, ShellBlock, CloneCheck, LoginItem, SavedData, Editor> value;

    bool operator==(const UninstallPart&) const = default;

    static UninstallPart bindings() { return {Bindings{}}; }
    static UninstallPart shellBlock() { return {ShellBlock{}}; }
    static UninstallPart cloneCheck() { return {CloneCheck{}}; }
    static UninstallPart loginItem() { return {LoginItem{}}; }
    static UninstallPart savedData() { return {SavedData{}}; }
    static UninstallPart editor(std::string name) { return {Editor{std::move(name)}}; }
};

}  // namespace tarnu

template <>
struct std::hash<tarnu::UninstallPart> {
    std::size_t operator()(const tarnu::UninstallPart& part) const noexcept {
        std::size_t seed = part.value.index();
        if (const auto* e = std::get_if<tarnu::UninstallPart::Editor>(&part.value))
            seed ^= std::hash<std::string>{}(e->name) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
        return seed;
    }
};
