// tarnu-known-bad-pack DATA PACKS ORIGIN
// tarnu-known-bad-pack --table DATA ORIGIN   (prints the npm table text)
//
// Builds the pack tarnu.known-bad-packages into PACKS/tarnu.known-bad-packages
// from DATA (a JSON object: package name -> {"versions": [...]}, an empty
// list meaning every version). The build hashes the placed manifest into the
// engine's shipped-digest table (packs/bundled). Names are written sorted,
// unique and one line each, so the engine uses the table without sorting; a
// name that occurs more than once has its versions merged, and a whole-name
// row wins. Without DATA, no pack is built and the engine ships no digest.
// Every output is deterministic, so rebuilds give the same digest.
#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/foundation/ordered_document.h"

#include <nlohmann/json.hpp>

#include "platform/lzfse.h"

namespace {

namespace fs = std::filesystem;

std::string sha256(const std::string& bytes) {
    unsigned char out[32];
    unsigned length = 0;
    EVP_Digest(bytes.data(), bytes.size(), out, &length, EVP_sha256(), nullptr);
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < length; ++i) {
        hex.push_back(digits[out[i] >> 4]);
        hex.push_back(digits[out[i] & 15]);
    }
    return hex;
}

// Writes only when the content differs, so that unchanged outputs keep
// their times and nothing rebuilds.
void writeIfChanged(const fs::path& path, const std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (in) {
        std::stringstream old;
        old << in.rdbuf();
        if (old.str() == bytes) return;
    }
    fs::create_directories(path.parent_path());
    const fs::path temporary = path.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) throw std::runtime_error("cannot write " + temporary.string());
    }
    fs::rename(temporary, path);
}

// A name or version the table format can carry: printable ASCII without the
// space, and none of its separators.
bool isPlain(const std::string& text, bool version) {
    if (text.empty()) return false;
    for (unsigned char c : text) {
        if (c <= 0x20 || c >= 0x7f) return false;
        if (version && (c == ',' || c == ';')) return false;
    }
    return !(!version && text[0] == '#');
}

struct Row {
    bool wholeName = false;
    std::set<std::string> versions;
};

// Reads the data as a stream of events rather than as a document, so that a
// name that occurs twice keeps the versions of both occurrences (a document
// reader keeps only one of two equal keys).
class DataReader : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit DataReader(std::map<std::string, Row>& rows) : rows_(rows) {}

    std::size_t skipped = 0;

    bool start_object(std::size_t) override {
        ++depth_;
        return true;
    }
    bool end_object() override {
        if (depth_ == 1) finishName();
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        ++depth_;
        if (depth_ == 3 && versionsKey_) inVersions_ = true;
        return true;
    }
    bool end_array() override {
        if (depth_ == 3) inVersions_ = false;
        --depth_;
        return true;
    }
    bool key(string_t& key) override {
        if (depth_ == 1) {
            finishName();
            open_ = isPlain(key, false);
            if (!open_) ++skipped;
            name_ = key;
            any_ = false;
        } else if (depth_ == 2) {
            versionsKey_ = key == "versions";
        }
        return true;
    }
    bool string(string_t& value) override {
        if (inVersions_ && depth_ == 3 && open_ && isPlain(value, true)) {
            rows_[name_].versions.insert(value);
            any_ = true;
        }
        return true;
    }
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override {
        throw std::runtime_error("data at byte " + std::to_string(position) + ": " + e.what());
    }

private:
    // An occurrence without a usable version makes the whole name bad.
    void finishName() {
        if (open_ && !any_) rows_[name_].wholeName = true;
        open_ = false;
    }

    std::map<std::string, Row>& rows_;
    int depth_ = 0;
    bool open_ = false, any_ = false, versionsKey_ = false, inVersions_ = false;
    std::string name_;
};

std::string npmTable(std::istream& in, const std::string& origin, std::size_t& rows, std::size_t& skipped) {
    std::map<std::string, Row> byName;
    DataReader reader(byName);
    if (in.peek() != '{') throw std::runtime_error("the data is not a JSON object");
    nlohmann::json::sax_parse(in, &reader);
    skipped = reader.skipped;
    std::string text = "# " + origin + "\n";
    for (const auto& [name, row] : byName) {
        text += name;
        if (!row.wholeName) {
            text.push_back('\t');
            bool first = true;
            for (const auto& v : row.versions) {
                if (!first) text.push_back(',');
                text += v;
                first = false;
            }
        }
        text.push_back('\n');
    }
    rows = byName.size();
    return text;
}

std::string compress(const std::string& text) {
    const auto bytes = tarnu::lzfse::encodeLZVN(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

int main(int argc, char** argv) {
    // --table DATA ORIGIN: prints the npm table text and builds nothing.
    const bool printOnly = argc == 4 && std::string_view(argv[1]) == "--table";
    if (printOnly) {
        std::ifstream in(argv[2], std::ios::binary);
        if (!in) return 1;
        std::size_t rows = 0, skipped = 0;
        try {
            std::cout << npmTable(in, argv[3], rows, skipped);
        } catch (const std::exception& e) {
            std::cerr << "tarnu-known-bad-pack: " << e.what() << "\n";
            return 1;
        }
        return 0;
    }
    if (argc != 4) {
        std::cerr << "usage: tarnu-known-bad-pack DATA PACKS ORIGIN\n"
                     "       tarnu-known-bad-pack --table DATA ORIGIN\n";
        return 64;
    }
    const fs::path data = argv[1], packs = argv[2];
    const std::string origin = argv[3];
    const fs::path folder = packs / "tarnu.known-bad-packages";
    try {
        std::ifstream in(data, std::ios::binary);
        if (!in) {
            fs::remove_all(folder);
            std::cout << "tarnu-known-bad-pack: no data at " << data << "; no pack built\n";
            return 0;
        }
        std::size_t rows = 0, skipped = 0;
        const std::string npm = npmTable(in, origin, rows, skipped);
        const std::string none = "# no known-bad packages listed yet\n";
        const std::vector<std::pair<std::string, std::string>> tables = {
            {"osv-mal-npm", npm},
            {"osv-mal-pypi", none},
            {"osv-mal-crates", none},
            {"osv-mal-go", none},
        };
        tarnu::OrderedJson files = tarnu::OrderedJson::array();
        tarnu::OrderedJson baseline = tarnu::OrderedJson::array();
        for (const auto& [format, text] : tables) {
            const std::string path = "rules/" + format + ".lzfse";
            const std::string bytes = compress(text);
            writeIfChanged(folder / path, bytes);
            files.push_back({{"path", path}, {"size", bytes.size()}, {"sha256", sha256(bytes)}});
            baseline.push_back({{"format", format}, {"file", path}});
        }
        // The pack's one rule and its English texts, which every pack carries.
        const std::string stringsPath = "strings/en.json";
        const std::string stringsBytes =
            tarnu::OrderedJson{{"malicious-package", "A known malicious package"}, {"pack.name", "Known-bad packages"}}
                .dump() +
            "\n";
        writeIfChanged(folder / stringsPath, stringsBytes);
        files.push_back({{"path", stringsPath}, {"size", stringsBytes.size()}, {"sha256", sha256(stringsBytes)}});
        tarnu::OrderedJson manifest = {
            {"apiVersion", 2},
            {"id", "tarnu.known-bad-packages"},
            {"version", "1.0.0"},
            {"minCoreVersion", "1.0.0"},
            {"catalogVersion", 2},
            {"license", "Apache-2.0"},
            {"files", files},
            {"contributes", {{"repo.snapshot", {{"baseline", baseline}}}}},
            {"rules", {"malicious-package"}},
            {"maxRisk", "high"},
            {"strings", {"en"}},
        };
        const std::string manifestBytes = manifest.dump(2) + "\n";
        writeIfChanged(folder / "manifest.json", manifestBytes);
        if (skipped > 0) std::cout << "tarnu-known-bad-pack: skipped " << skipped << " names the table cannot carry\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "tarnu-known-bad-pack: " << e.what() << "\n";
        return 1;
    }
}
