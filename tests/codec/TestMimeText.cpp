/*
 * Checks the text side of building a mail: quoted-printable lines, encoded words, header values,
 * display names, MIME parameters and header folding. Most tests are a table of input and exact
 * expected octets, run through one function; the accented literals count as UTF-8, two octets a
 * letter. Sizes matter most, so many rows sit right at a limit. The last test joins two steps,
 * encoding a subject and then folding it, and checks that nothing is lost.
 */
#include "TestMimeText.h"

#include "codec/EncodedWords.h"
#include "codec/HeaderFolding.h"
#include "codec/QuotedPrintable.h"

#include <QtTest>

namespace {
// The tested function appends to its output, so each call starts from an empty string and the
// result is this one line with its CRLF. The length is passed along, which lets a NUL inside the
// line through.
QByteArray Qp(const QByteArray& Line) {
    std::string out;
    AppendQuotedPrintableLine(Line.constData(), static_cast<size_t>(Line.size()), out);
    return QByteArray::fromStdString(out);
}
} // namespace

void TestMimeText::quotedPrintable_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("encoded");
    QTest::newRow("empty") << QByteArray() << QByteArray("\r\n");
    QTest::newRow("plain") << QByteArray("a b.c") << QByteArray("a b.c\r\n");
    QTest::newRow("equals sign") << QByteArray("a=b") << QByteArray("a=3Db\r\n");
    // Only the last blank is escaped: once =20 ends the line, the blank before it is no longer
    // trailing.
    QTest::newRow("trailing blank") << QByteArray("end  ") << QByteArray("end =20\r\n");
    QTest::newRow("trailing tab") << QByteArray("end\t") << QByteArray("end=09\r\n");
    // "From " is changed only at the start of a line, where the F becomes =46; the next row has it
    // further in and stays as it is.
    QTest::newRow("From at start") << QByteArray("From me") << QByteArray("=46rom me\r\n");
    QTest::newRow("From inside") << QByteArray("x From me") << QByteArray("x From me\r\n");
    QTest::newRow("utf-8") << QByteArray("árvíz") << QByteArray("=C3=A1rv=C3=ADz\r\n");
    // The length 4 is needed because the literal holds a NUL, at which a plain char pointer would
    // end.
    QTest::newRow("NUL and DEL") << QByteArray("a\0b\x7f", 4) << QByteArray("a=00b=7F\r\n");
    QTest::newRow("76 fit") << QByteArray(76, 'a') << QByteArray(76, 'a') + "\r\n";
    // A line may have 76 characters, and the "=" of a soft break counts: 75 letters and "=" fill
    // the first line and 25 letters remain. In the next row 74 letters and a three-character
    // escape would make 77, so the break comes before the escape.
    QTest::newRow("100 soft break") << QByteArray(100, 'a')
                                    << QByteArray(75, 'a') + "=\r\n" + QByteArray(25, 'a') + "\r\n";
    // An escape is never cut by a soft break.
    QTest::newRow("escape at the edge")
        << QByteArray(74, 'a') + "é" << QByteArray(74, 'a') + "=\r\n=C3=A9\r\n";
    // A soft break that would leave "From " at a line's start encodes it there too.
    QTest::newRow("From after soft break")
        << QByteArray(75, 'x') + "From y" << QByteArray(75, 'x') + "=\r\n=46rom y\r\n";
}

void TestMimeText::quotedPrintable() {
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, encoded);
    QCOMPARE(Qp(line), encoded);
}

// A word ends between characters, never between the two octets of one, so that each word can be
// decoded by itself.
void TestMimeText::encodedWordsSplitWholeCharacters() {
    QByteArray text;
    for (int i = 0; i < 40; ++i)
        text += "é";
    // Nine letters of six characters make 54; with 10 in front and 2 behind, the word has 66.
    // Forty letters thus give four full words and one of four letters.
    const QByteArray word = "=?utf-8?Q?" + QByteArray("=C3=A9").repeated(9) + "?=";
    QCOMPARE(QByteArray::fromStdString(EncodedWords(text.toStdString(), "utf-8")),
             word + " " + word + " " + word + " " + word + " =?utf-8?Q?" + QByteArray("=C3=A9").repeated(4) +
                 "?=");
    // In a single-byte charset every octet is a character of its own.
    const std::string latin = EncodedWords(std::string(30, '\xe9'), "iso-8859-2");
    // The longer charset name leaves less room: 15 + 16 * 3 + 2 = 65, and a 17th octet would make
    // 68. So 30 octets split into 16 and 14.
    QCOMPARE(QByteArray::fromStdString(latin), "=?iso-8859-2?Q?" + QByteArray("=E9").repeated(16) +
                                                   "?= =?iso-8859-2?Q?" + QByteArray("=E9").repeated(14) +
                                                   "?=");
    // A blank is written as "_", so a real underscore has to be escaped, as do "?" and "=", which
    // mark the parts of a word.
    QCOMPARE(QByteArray::fromStdString(EncodedWords("a b?=_", "utf-8")),
             QByteArray("=?utf-8?Q?a_b=3F=3D=5F?="));
}

void TestMimeText::unstructuredValue_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("ascii") << QByteArray("Hello, world!") << QByteArray("Hello, world!");
    QTest::newRow("8-bit") << QByteArray("Tárgy: ünnep")
                           << QByteArray("=?utf-8?Q?T=C3=A1rgy=3A_=C3=BCnnep?=");
    // Plain ASCII that has the form of an encoded word is encoded once more; otherwise a reader
    // would decode it and show something other than what was typed.
    QTest::newRow("looks encoded") << QByteArray("=?x?Q?y?=")
                                   << QByteArray("=?utf-8?Q?=3D=3Fx=3FQ=3Fy=3F=3D?=");
    QTest::newRow("control") << QByteArray("a\x01") << QByteArray("=?utf-8?Q?a=01?=");
    QTest::newRow("tab stays") << QByteArray("a\tb") << QByteArray("a\tb");
    // A run of 901 characters without a blank cannot be folded, so it is cut into encoded words
    // although it is plain ASCII: 16 words of 54 letters and a last one of 37. The final row, with
    // 900, stays as it is.
    QByteArray run(901, 'r');
    QByteArray words;
    for (int i = 0; i < 901; i += 54)
        words += (i ? " " : "") + ("=?utf-8?Q?" + run.mid(i, 54) + "?=");
    QTest::newRow("unfoldable run") << run << words;
    QTest::newRow("foldable run") << QByteArray(900, 'r') << QByteArray(900, 'r');
}

void TestMimeText::unstructuredValue() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, value);
    QCOMPARE(QByteArray::fromStdString(UnstructuredValue(text.toStdString(), "utf-8")), value);
}

// A name goes out bare if it consists of atoms with single blanks between them, in quotes if it
// has specials or a double blank, and as encoded words if it has 8-bit characters.
void TestMimeText::displayName_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("shown");
    QTest::newRow("atoms") << QByteArray("Kiss Anna") << QByteArray("Kiss Anna");
    QTest::newRow("comma") << QByteArray("Kiss, Anna") << QByteArray("\"Kiss, Anna\"");
    QTest::newRow("dot") << QByteArray("A. Kiss") << QByteArray("\"A. Kiss\"");
    QTest::newRow("two blanks") << QByteArray("A  B") << QByteArray("\"A  B\"");
    QTest::newRow("quotes and backslash")
        << QByteArray("Say \"hi\" \\o/") << QByteArray("\"Say \\\"hi\\\" \\\\o/\"");
    QTest::newRow("typed in quotes") << QByteArray("\"Kiss, Anna\"") << QByteArray("\"Kiss, Anna\"");
    // Quotes typed around the whole name are not part of it: Anna needs none and loses them, while
    // the name with the comma in the row above ends up with one pair, not two.
    QTest::newRow("typed quotes, atoms") << QByteArray("\"Anna\"") << QByteArray("Anna");
    QTest::newRow("8-bit") << QByteArray("Kovács Éva") << QByteArray("=?utf-8?Q?Kov=C3=A1cs_=C3=89va?=");
    // These quotes do not enclose the whole name, so they are text and are encoded as =22, and the
    // comma as =2C.
    QTest::newRow("8-bit with specials")
        << QByteArray("Kovács, \"É\"") << QByteArray("=?utf-8?Q?Kov=C3=A1cs=2C_=22=C3=89=22?=");
}

void TestMimeText::displayName() {
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, shown);
    QCOMPARE(QByteArray::fromStdString(DisplayName(name.toStdString(), "utf-8")), shown);
}

// Printable ASCII goes in quotes, with a backslash before a quote or a backslash. An 8-bit or
// control character switches to the "filename*" form, which names the charset and writes such
// octets, and blanks, as percent escapes.
void TestMimeText::mimeParameter_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("parameter");
    QTest::newRow("plain") << QByteArray("report 2026.pdf") << QByteArray("filename=\"report 2026.pdf\"");
    QTest::newRow("escaped") << QByteArray("a\"b\\c") << QByteArray("filename=\"a\\\"b\\\\c\"");
    QTest::newRow("8-bit") << QByteArray("árvíz tűrő.txt")
                           << QByteArray("filename*=utf-8''%C3%A1rv%C3%ADz%20t%C5%B1r%C5%91.txt");
    QTest::newRow("control") << QByteArray("a\tb") << QByteArray("filename*=utf-8''a%09b");
}

void TestMimeText::mimeParameter() {
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, parameter);
    QCOMPARE(QByteArray::fromStdString(MimeParameter("filename", value.toStdString(), "utf-8")), parameter);
}

void TestMimeText::folding_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("folded");
    QTest::addColumn<bool>("fits");
    QTest::newRow("short") << QByteArray("Subject: hi there") << QByteArray("Subject: hi there") << true;
    // The address has 28 characters. "To: ", two addresses, the comma and blank between them and
    // the comma after them make 63; a third would pass 78, so the fold comes after the second
    // comma and the blank there starts the new line.
    const QByteArray anna = "Kiss Anna <anna@example.org>";
    // Address lists fold after a comma, so that no entry is cut.
    QTest::newRow("between entries") << "To: " + anna + ", " + anna + ", " + anna + ", " + anna
                                     << "To: " + anna + ", " + anna + ",\r\n " + anna + ", " + anna << true;
    QTest::newRow("past 78 when no blank is nearer")
        << "Subject: " + QByteArray(70, 'x') + " " + QByteArray(10, 'y')
        << "Subject: " + QByteArray(70, 'x') + "\r\n " + QByteArray(10, 'y') << true;
    // A new line never holds blanks alone: the fold goes before the last blank of a run.
    QTest::newRow("run of blanks") << "Subject: " + QByteArray(75, 'a') + "  b"
                                   << "Subject: " + QByteArray(75, 'a') + " \r\n b" << true;
    // The blank after "Subject:" is no place to fold, so the line keeps its 109 characters. It
    // still counts as fitting, since the result turns false only past 998, as with the 1008
    // characters of the next row.
    QTest::newRow("name stays on the first line")
        << "Subject: " + QByteArray(100, 'z') << "Subject: " + QByteArray(100, 'z') << true;
    QTest::newRow("over 998 without a blank")
        << "X-Long: " + QByteArray(1000, 'z') << "X-Long: " + QByteArray(1000, 'z') << false;
}

void TestMimeText::folding() {
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, folded);
    QFETCH(bool, fits);
    std::string out;
    // The text is compared even where the call reports false: a line that cannot fit is still put
    // out, unfolded.
    QCOMPARE(FoldHeaderLine(line.toStdString(), out), fits);
    QCOMPARE(QByteArray::fromStdString(out), folded);
}

// Encoded words and long texts: every line within 78 octets, and unfolding gives the line back.
void TestMimeText::longSubjectFoldsBackToItself() {
    QByteArray subject;
    for (int i = 0; i < 60; ++i)
        subject += "árvíztűrő  tükörfúrógép ";
    // The first value becomes encoded words, the second is long plain text with many blanks, so
    // both kinds of folding places are used.
    for (const std::string& value :
         {UnstructuredValue(subject.toStdString(), "utf-8"),
          UnstructuredValue(QByteArray("word ").repeated(300).toStdString(), "utf-8")}) {
        const std::string line = "Subject: " + value;
        std::string out;
        QVERIFY(FoldHeaderLine(line, out));
        const QList<QByteArray> lines = QByteArray::fromStdString(out).split('\n');
        for (const QByteArray& physical : lines)
            QVERIFY2(physical.size() <= 79, physical.constData()); // 78 and the CR
        // Only the CRLF pairs are taken out, not the blank after them: a fold goes in front of a
        // blank the line already has, and adds none.
        QCOMPARE(QByteArray::fromStdString(out).replace("\r\n", ""), QByteArray::fromStdString(line));
    }
}
