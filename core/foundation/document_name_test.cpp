/*
 * Pins down DocumentName through tables of names and expected answers, grouped by the test in
 * reads() that each group aims at. Rejected names sit beside accepted ones, often one character
 * apart, to mark where a rule stops. Since reads() accepts on the first match, a false row also
 * shows that no other test picks the name up.
 */
#include "core/foundation/document_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnu::DocumentName {
namespace {

struct Case {
    std::string name;
    bool expected;
};

// Uses a non-fatal check and prints the name, so one run reports every wrong row.
void expectAll(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(reads(c.name), c.expected) << "name: " << c.name;
}

TEST(DocumentNameTest, Constants) {
    EXPECT_EQ(reason, "documentName");
    EXPECT_EQ(extensions().size(), 30u);
    for (const char* e : {"pdf", "heic", "pages", "numbers", "key", "ai", "htm"}) EXPECT_TRUE(extensions().contains(e)) << e;
    // Lookups are case-sensitive, so callers must lowercase first, as reads() does for "x.PDF".
    EXPECT_FALSE(extensions().contains("PDF"));
    EXPECT_FALSE(extensions().contains("app"));
}

TEST(DocumentNameTest, ExtensionAndAppSuffix) {
    // The ".app" ending goes before the extension is looked at, so "Invoice.pdf.app" is judged as
    // "Invoice.pdf" and "Setup.app" as plain "Setup".
    expectAll({
        {"Invoice.pdf.app", true},
        {"Invoice.pdf.APP", true},
        {"x.PDF", true},
        {"holiday.HEIC", true},
        {"setup.dmg", false},
        {"Setup.app", false},
        {"pdf.app", true},  // the office word alone remains
        {"archive.tar.gz", false},
        {".app", false},
        {"", false},
        // The full-width dot and letters fold to their ordinary forms.
        {"scan\uFF0E\uFF50\uFF44\uFF46", true},
    });
}

TEST(DocumentNameTest, DocumentWordsAndPlurals) {
    // Whole words must match: "Reporter" stays one word and is not "report", while "Q3Statement"
    // splits into q, 3 and statement.
    expectAll({
        {"Receipts", true},
        {"receipt", true},
        {"My Invoices 2", true},
        {"invoiceDate", true},
        {"PDFReport", true},
        {"Q3Statement", true},
        {"invoice2024", true},
        {"NDA", true},
        {"SOWs", false},  // the run of capitals ends before W: so, ws
        {"Reporter", false},
        {"Briefcase", false},
        {"receiptss", false},
        {"Installer", false},
    });
}

TEST(DocumentNameTest, VietnamesePairs) {
    // The two words must be neighbours in this order. "HopDong" passes because the case change
    // splits it, and "hop x dong" fails because x stands between them.
    expectAll({
        {"H\u1EE3p \u0111\u1ED3ng thu\u00EA nh\u00E0", true},
        {"HỢP ĐỒNG", true},
        {"hop_dong", true},
        {"HopDong", true},
        {"dong hop", false},
        {"B\u00E1o gi\u00E1 th\u00E1ng 3", true},
        {"phi\u1EBFu l\u01B0\u01A1ng", true},
        {"Ho so", true},
        {"hop x dong", false},
    });
}

TEST(DocumentNameTest, OfficeWordsOnly) {
    // "pdf2" splits into pdf and 2, and the 2 is not an office word.
    expectAll({
        {"pdf", true},
        {"docx pdf", true},
        {"DOCX-PDF", true},
        {"pdf notes", false},
        {"pdf2", false},
    });
}

TEST(DocumentNameTest, Dates) {
    // The two separators in a numeric date may differ, as in "15-03/1999". The false rows cover
    // extra digits on either side, month 13, day 32, a year outside 19xx and 20xx, a letter before
    // the month name and a doubled space.
    expectAll({
        {"Meeting 2024-03-15", true},
        {"Scan 15.03.2024", true},
        {"scan 3/15/2024", true},
        {"scan 15-03/1999", true},
        {"Notes Mar. 5, 2024", true},
        {"notes september 30 2023", true},
        {"notes SEPT 1, 2023", true},
        {"build 12024-03-15", false},
        {"build 2024-03-155", false},
        {"build 2024-13-15", false},
        {"build 2024-03-32", false},
        {"build 1899-03-15", false},
        {"v 1.2.3", false},
        {"scan 15.03.20245", false},
        {"xmar 5, 2024", false},
        {"Mar 5, 20245", false},
        {"Mar  5, 2024", false},
    });
}

TEST(DocumentNameTest, TitleShape) {
    // Six tokens are too few and seven are enough. Two connectors suffice even when the name has
    // no other word, as in "FOR AND".
    expectAll({
        {"notes for the plan of record", true},
        {"a b c d e f g", true},
        {"a b c d e f", false},
        {"a_b_c_d_e_f_g", true},
        {"a b c d e f - -- !", false},  // pieces without letters or digits are not tokens
        {"setup-for-and.sh", false},
        {"setup-for-and-x", true},
        {"tool for things with parts", true},
        {"FOR AND", true},
    });
}

TEST(DocumentNameTest, Words) {
    // "ABC" stays whole because no lowercase letter follows its capitals. The accented row shows
    // that words() lowercases but does not strip diacritics.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"invoiceDate", {"invoice", "date"}},
        {"PDFReport", {"pdf", "report"}},
        {"Q3", {"q", "3"}},
        {"invoice2024", {"invoice", "2024"}},
        {"ABC", {"abc"}},
        {"a--b  c", {"a", "b", "c"}},
        {"\u00C9t\u00C9", {"\u00E9t", "\u00E9"}},
        {"", {}},
        {"!!!", {}},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(words(name), expected) << name;
}

TEST(DocumentNameTest, LongHostileInputStaysLinear) {
    // Builds 262144 bytes of the form "11.11.11", where a numeric date can begin at pair after
    // pair and fails where the year should start. The digit counts in the pattern are bounded, so
    // each failed attempt costs little.
    std::string name(1 << 18, '1');
    for (std::size_t i = 2; i < name.size(); i += 3) name[i] = '.';
    EXPECT_FALSE(reads(name));
}

}  // namespace
}  // namespace tarnu::DocumentName
