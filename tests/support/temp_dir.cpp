/*
 * Gives a test a uniquely named folder that lives as long as its object, helpers that write and
 * examine files, and probes of the process's effective capabilities. The probes tell a test
 * whether permission bits and ownership changes will behave as it expects.
 */
#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tarnu::testing {

namespace {

bool hasEffectiveCapability(int cap) {
    // Pid 0 means the calling thread. Version 3 splits the set over two 32-bit words: capability
    // 33 would be bit 1 of data[1].
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    return (data[cap / 32].effective & (1u << (cap % 32))) != 0;
}

}  // namespace

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp replaces the X characters in place, so templ holds the real name afterwards.
    std::string templ = std::string(base && *base ? base : "/tmp") + "/tarnu-test-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Make every folder writable and searchable again so removal succeeds.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // chmod follows links, so links to folders are left out to keep modes outside this tree
        // unchanged.
        if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
    }
    ::chmod(path_.c_str(), 0700);
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(std::string_view name, std::string_view bytes, unsigned mode) const {
    const auto p = path_ / name;
    std::filesystem::create_directories(p.parent_path());
    {
        // The stream closes before the chmod below, which sets the mode regardless of the umask.
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) throw std::runtime_error("write failed: " + p.string());
    }
    ::chmod(p.c_str(), static_cast<mode_t>(mode));
    return p;
}

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

unsigned modeOf(const std::filesystem::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return ~0u;
    // Drops the file type bits: 0100600 becomes 0600.
    return st.st_mode & 07777;
}

std::set<std::string> namesIn(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

bool bypassesFilePermissions() {
    // Either one suffices, though the second bypasses only read and search checks.
    return hasEffectiveCapability(CAP_DAC_OVERRIDE) || hasEffectiveCapability(CAP_DAC_READ_SEARCH);
}

bool canChown() { return hasEffectiveCapability(CAP_CHOWN); }

unsigned otherUid() { return ::getuid() == 65534 ? 65533 : 65534; }

}  // namespace tarnu::testing
