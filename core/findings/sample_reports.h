#pragma once
// Six fixed example scan reports, one for each typical outcome of scanning a
// downloaded file; ready-made reports that need no scan. Each is built once,
// on its first use (so its `scannedAt` is that moment), and copied out.
#include <vector>

#include "core/findings/scan_report.h"

namespace tarnu::SampleReports {

ScanReport clean();               // a clean document
ScanReport signedLowRisk();       // a signed and notarized application image
ScanReport unquarantinedDMG();    // an unquarantined, unsigned installer image
ScanReport doubleExtensionZip();  // an archive hiding a disguised program
ScanReport scriptCurlSh();        // a script that downloads and runs code
ScanReport incomplete();          // a scan that did not finish

// clean, signedLowRisk, unquarantinedDMG, doubleExtensionZip, scriptCurlSh,
// incomplete.
std::vector<ScanReport> all();

}  // namespace tarnu::SampleReports
