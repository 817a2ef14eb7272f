// Cleaning received file names, and the " (n)" alternatives.
#include "session/safe_name.h"
#include "session/text_cut.h"

#include <gtest/gtest.h>

#include <ostream>

namespace quorva::session {
namespace {

// One row of the table: the raw name and what safeName must turn it into.
struct NameCase {
    QString given;
    QString cleaned;
};

// gtest finds PrintTo by argument lookup and uses it to show a failing row as "given" ->
// "cleaned".
void PrintTo(const NameCase& c, std::ostream* out) {
    *out << '"' << c.given.toStdString() << "\" -> \"" << c.cleaned.toStdString() << '"';
}

class SafeNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(SafeNameTest, Cleans) {
    EXPECT_EQ(safeName(GetParam().given).toStdString(), GetParam().cleaned.toStdString());
}

// The length rows check that no cut splits this pair. For example, 199 'y' + pair + "z" is 202
// units, and cutting at 200 would keep only half of the pair, so it drops back to 199, while 198
// 'y' + pair is exactly 200 and stays.
const QString pair = QString::fromUtf8("😀");  // two UTF-16 units, four bytes of UTF-8

// Concatenates `text` `times` times; zero or fewer gives an empty string.
QString repeat(const QString& text, int times) {
    QString out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// Only the last path component survives, with either slash; blank, control-only or dot-only
// results become "file". Cases past the 200-unit cap keep the extension and cut the stem to fit
// 255 UTF-8 bytes: 125 é take 250 bytes plus ".pdf" is 254, where 126 would be 256; 83 € take 249
// + 4; 62 pairs take 248 + 4. A leading dot is not an extension: "." + 127 é is 1 + 254 = 255
// bytes.
INSTANTIATE_TEST_SUITE_P(
    HostileNames, SafeNameTest,
    ::testing::Values(
        NameCase{"report.pdf", "report.pdf"}, NameCase{"../../etc/passwd", "passwd"},
        NameCase{"a\\b.txt", "b.txt"}, NameCase{"C:\\Users\\x\\..\\evil.exe", "evil.exe"},
        NameCase{"dir/", "file"}, NameCase{"", "file"}, NameCase{"     ", "file"},
        NameCase{QString("\x01\x02\x1f\x7f"), "file"}, NameCase{QString("\t\n"), "file"},
        NameCase{".", "file"}, NameCase{"..", "file"}, NameCase{"a/..", "file"},
        NameCase{" .. ", "file"}, NameCase{"...", "..."}, NameCase{".profile", ".profile"},
        NameCase{QString::fromUtf8("na\0me.txt", 9), "name.txt"},
        NameCase{QString("line\nbreak.txt"), "linebreak.txt"},
        NameCase{QString::fromUtf8("\u00a0 spaced \u2003"), "spaced"},
        NameCase{QString::fromUtf8("ünïcødé €.txt"), QString::fromUtf8("ünïcødé €.txt")},
        NameCase{QString(300, 'x'), QString(200, 'x')},
        NameCase{QString(199, 'y') + pair + "z", QString(199, 'y')},
        NameCase{QString(198, 'y') + pair + "z", QString(198, 'y') + pair},
        // C1 controls and bidirectional formatting: "invoice\u202Efdp.exe" reads as a PDF.
        NameCase{QString::fromUtf8("invoice\u202Efdp.exe"), "invoicefdp.exe"},
        NameCase{QString::fromUtf8("a\u0085b\u009fc\u0080.txt"), "abc.txt"},
        NameCase{QString::fromUtf8("\u2066x\u2069\u200E\u200F\u061C\u202A\u202D.md"), "x.md"},
        NameCase{QString::fromUtf8("\u202E\u202E"), "file"},
        // 255 bytes of UTF-8 at most, cut between characters, the extension kept.
        NameCase{QString(150, QChar(0xE9)) + ".pdf",
                 QString(125, QChar(0xE9)) + ".pdf"},  // 2-byte é: 250 + 4 bytes
        NameCase{QString(100, QChar(0x20AC)) + ".txt",
                 QString(83, QChar(0x20AC)) + ".txt"},  // 3-byte €: 249 + 4 bytes
        NameCase{repeat(pair, 80) + ".zip", repeat(pair, 62) + ".zip"},  // 248 + 4 bytes
        NameCase{QString(199, QChar(0xE9)), QString(127, QChar(0xE9))},
        NameCase{"." + QString(199, QChar(0xE9)), "." + QString(127, QChar(0xE9))}));

// The number goes before the last dot, except when that dot leads the name, as in ".profile". A
// trailing dot keeps an empty extension.
TEST(NumberedName, SplitsAtTheLastDotUnlessItLeads) {
    EXPECT_EQ(numberedName("report.pdf", 1), "report (1).pdf");
    EXPECT_EQ(numberedName("report.pdf", 12), "report (12).pdf");
    EXPECT_EQ(numberedName("archive.tar.gz", 1), "archive.tar (1).gz");
    EXPECT_EQ(numberedName(".profile", 1), ".profile (1)");
    EXPECT_EQ(numberedName("notes", 2), "notes (2)");
    EXPECT_EQ(numberedName("trailing.", 1), "trailing (1).");
}

// cutUtf16 keeps at most n UTF-16 units and steps back one unit when the cut would fall inside a
// pair: "ab" + pair is 4 units, so a cut at 3 leaves "ab".
TEST(CutUtf16, NeverSplitsAPair) {
    EXPECT_EQ(cutUtf16("abc", 3), "abc");
    EXPECT_EQ(cutUtf16("abcd", 3), "abc");
    EXPECT_EQ(cutUtf16("ab" + pair, 3), "ab");
    EXPECT_EQ(cutUtf16("ab" + pair, 4), "ab" + pair);
    EXPECT_EQ(cutUtf16("a" + pair + "b", 3), "a" + pair);
}

}  // namespace
}  // namespace quorva::session
