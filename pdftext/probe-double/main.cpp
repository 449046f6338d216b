// tarnu-pdftext-probe-double: tarnu-pdftext with its recognition probe
// answered from $TARNU_PROBE_ANSWERS, one letter a probe ("p" passes, any
// other letter fails; the last letter answers every later probe, and no
// letters fail every probe). The program tests start it to see the model
// cache repaired and the probe failing inside the sandbox. It is built
// beside the tests and never installed.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "pdftext/pdftext_program.h"

int main(int argc, char** argv) {
    const char* given = std::getenv("TARNU_PROBE_ANSWERS");
    const std::string answers = given != nullptr ? given : "";
    std::size_t asked = 0;
    tarnu::pdftext::runPDFText({argv + 1, argv + argc}, [answers, asked](bool) mutable {
        if (answers.empty()) return false;
        const char answer = answers[std::min(asked, answers.size() - 1)];
        ++asked;
        return answer == 'p';
    });
}
