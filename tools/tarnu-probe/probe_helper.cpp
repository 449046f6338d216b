// Probe operations on the sandboxed helpers.
#include <unistd.h>

#include "diskimage/disk_image_command.h"
#include "helpers/runtime/helper_runtime.h"
#include "pdftext/mode_profile.h"
#include "probe.h"
#include "sql/sql_engine.h"

namespace tarnu::probe {
namespace {

// The profile a helper enters for these arguments (paths resolved as the
// helper resolves them), as a JSON string, or with --text as its bytes.
const Command profileCommand{
    "helper", "profile", "[--text] native | sql DB | diskimage TOOL IMAGE | pdf F | pages F | ocr F [CACHE] | preview", [](Args& args) {
        const bool text = args.flag("--text");
        const std::string kind = args.requiredPositional("helper (native, sql or diskimage)");
        std::string profile;
        if (kind == "native") {
            profile = HelperRuntime::profile;
        } else if (kind == "sql") {
            const std::string db = diskimage::realPath(args.requiredPositional("database"));
            if (db.empty()) throw UsageError("the database path does not resolve");
            profile = sqlhelper::profile(db);
        } else if (kind == "diskimage") {
            const std::string tool = diskimage::realPath(args.requiredPositional("tool"));
            const std::string image = diskimage::realPath(args.requiredPositional("image"));
            if (tool.empty() || image.empty()) throw UsageError("the tool or image path does not resolve");
            profile = diskimage::profile(tool, image);
        } else if (auto mode = pdftext::parsePDFTextMode(kind)) {
            // F is the folder of tarnu-pdftext, CACHE the recognition model
            // cache (ocr only).
            const std::string folder = diskimage::realPath(args.requiredPositional("folder"));
            if (folder.empty()) throw UsageError("the folder path does not resolve");
            std::optional<std::string> cache;
            if (*mode == pdftext::PDFTextMode::ocr) {
                if (auto given = args.positional()) {
                    cache = diskimage::realPath(*given);
                    if (cache->empty()) throw UsageError("the cache path does not resolve");
                }
            }
            profile = pdftext::modeProfile(*mode, folder, cache);
        } else if (kind == "preview") {
            profile = pdftext::previewProfile();
        } else {
            throw UsageError("unknown helper: " + kind);
        }
        args.done();
        if (text) {
            return ::write(1, profile.data(), profile.size()) == static_cast<ssize_t>(profile.size()) ? 0 : 1;
        }
        printJson(profile);
        return 0;
    }};

}  // namespace
}  // namespace tarnu::probe
