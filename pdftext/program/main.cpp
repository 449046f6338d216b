// tarnu-pdftext pdf|pages|ocr N... or tarnu-pdftext preview-png: one
// untrusted document or image on standard input, confined before it is read.
#include <string>
#include <vector>

#include "pdftext/pdftext_program.h"

int main(int argc, char** argv) { tarnu::pdftext::runPDFText({argv + 1, argv + argc}); }
