/*
 * Qt Test cases that feed hand-written, generated and file-based mail to TMailMessage and compare
 * the decoded subject, body, sender, parts, dates and ids with expected values. Three kinds of
 * yardstick are used: texts written out in data rows, the output of a Python script on the same
 * files, and TMailMessage's own full parse as the reference for DecodeListFields. Data-driven
 * tests come in pairs, where the _data method fills the columns that QFETCH reads by name, so
 * names and types must match in both. Other cases write parts and attachments into temporary
 * folders and check the bytes, names and permissions found there. THeaderGenerator supplies seeded
 * random header fields for the last test.
 */
#include "TestMailMessage.h"

#include "mime/Attachments.h"
#include "mime/MailMessage.h"
#include "mime/QuickHeaderDecode.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An absolute path, so pythonTestMessagesReadAlike depends on this package being installed and
// fails, rather than skips, without it.
const QString PythonData = QStringLiteral("/usr/lib/python3.11/test/test_email/data");

// fromStdString reads the bytes as UTF-8 and puts U+FFFD in place of what is invalid, so a
// comparison through this helper shows bad output as a difference and not as a crash.
QString Q(const std::string& Text) {
    return QString::fromStdString(Text);
}

// A message from lines written out here, with CRLF line ends as on the wire.
std::string Mail(std::initializer_list<std::string> Lines) {
    std::string out;
    // An empty string in the list becomes the blank line that ends a header. The last line gets a
    // line end too, which is why the tests trim a body before they compare it.
    for (const std::string& line : Lines)
        out += line + "\r\n";
    return out;
}

} // namespace

// Runs python_email.py once over all sample files and expects one JSON object per output line,
// then parses each named file here and compares subject, sender and text. Differences are
// collected, the known ones are taken out, and whatever remains fails the test.
void TestMailMessage::pythonTestMessagesReadAlike() {
    QDir data(PythonData);
    const QStringList files = data.entryList({QStringLiteral("msg_*.txt")}, QDir::Files, QDir::Name);
    // A missing folder gives an empty list, and the loop below would then compare nothing; the
    // floor of 40 turns that into a failure with a useful message.
    QVERIFY2(files.size() >= 40, "libpython3.11-testsuite is missing");
    QStringList paths;
    for (const QString& f : files)
        paths << data.filePath(f);
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), QStringList{QFINDTESTDATA("python_email.py")} + paths);
    // The script gets 60 seconds for all files together. Its exit code is checked before the
    // output is used, so a script that failed half way is not mistaken for a short list.
    QVERIFY(python.waitForFinished(60000));
    QCOMPARE(python.exitCode(), 0);

    int compared = 0;
    QStringList differences;
    for (const QByteArray& line : python.readAllStandardOutput().split('\n')) {
        // The output ends with a line end, so split leaves an empty last piece that is no JSON.
        if (line.isEmpty())
            continue;
        const QJsonObject expected = QJsonDocument::fromJson(line).object();
        const QString path = expected.value("file").toString();
        const QString name = QFileInfo(path).fileName();
        const TMailMessage message = TMailMessage::ParseFile(path.toStdString());
        // Notes a difference instead of stopping, so one run reports all files. The known entries
        // further down are compared with this exact wording, so a change to the format has to be
        // made there too.
        auto differ = [&](const char* Field, const QString& Ours, const QString& Theirs) {
            if (Ours != Theirs)
                differences << QStringLiteral("%1 %2: ours %3, Python's %4").arg(name, Field, Ours, Theirs);
        };

        // A JSON null means that there is no expected value for this field, and the comparison is
        // skipped; the same holds for the sender and the text below.
        if (!expected.value("subject").isNull())
            differ("subject", Q(message.Subject()), expected.value("subject").toString());
        // Each sender becomes "name|address" and the list is joined with commas, so the order and
        // the number of mailboxes are compared as well.
        if (!expected.value("from").isNull()) {
            const QJsonArray want = expected.value("from").toArray();
            const std::vector<TMailAddress> from = message.From();
            const QString raw = Q(message.Header("From"));
            QStringList ours, theirs;
            for (const TMailAddress& a : from) {
                // An old-style "addr (Name)": GMime takes the comment for the name, as readers
                // show it; Python's display_name leaves comments out.
                const bool comment = raw.contains('(' + Q(a.Name) + ')');
                ours << (comment ? QString() : Q(a.Name)) + '|' + Q(a.Address);
            }
            for (const QJsonValue& a : want)
                theirs << a.toArray()[0].toString() + '|' + a.toArray()[1].toString();
            differ("from", ours.join(','), theirs.join(','));
        }
        if (!expected.value("text").isNull()) {
            // Line ends are brought to LF on this side only, because the expected text is held
            // with LF while the parsed body may keep the CRLF of the file.
            QString text = Q(message.Text());
            text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            differ("text", text, expected.value("text").toString());
        }
        ++compared;
    }
    // Known differences, each with its reason.
    const QStringList known{
        // No blank line between the header and the body: Python starts the body at the first
        // line that is no header field; GMime reads the line as a broken header field.
        QStringLiteral(
            "msg_35.txt text: ours , Python's counter to RFC 2822, there's no separating newline here\n"),
        // "MAILER DAEMON <>": Python keeps an address "<>"; GMime drops an empty mailbox.
        QStringLiteral("msg_43.txt from: ours , Python's MAILER DAEMON|<>"),
    };
    // removeOne takes out at most one exact match and does nothing when there is none. A known
    // difference that no longer occurs therefore does not fail the test.
    for (const QString& difference : known)
        differences.removeOne(difference);
    QVERIFY2(differences.isEmpty(), qPrintable(differences.join('\n')));
    // Guards against a script that leaves out a file without an error: each file must have
    // produced one line.
    QCOMPARE(compared, files.size());
}

// Every row pairs raw message bytes with the text a reader should see. Most bodies carry a charset
// label that does not fit their bytes, so the rows fix what the decoder does when label and
// content disagree.
void TestMailMessage::hungarianText_data() {
    QTest::addColumn<QByteArray>("mail");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("text");
    // The letters ő, ű, Ő and Ű are what make this text useful: Latin-1 has no place for them, and
    // their Latin-2 bytes F5, FB, D5 and DB are õ, û, Õ and Û there.
    const QString want = QStringLiteral("Árvíztűrő tükörfúrógép ŐŰ");
    // "Árvíztűrő tükörfúrógép ŐŰ" in ISO-8859-2 / Windows-1250.
    const std::string latin2 = "\xC1rv\xEDzt\xFBr\xF5 t\xFCk\xF6rf\xFAr\xF3g\xE9p \xD5\xDB";
    const std::string utf8 = want.toStdString();
    // The mail travels as QByteArray, since many rows hold bytes that are not valid UTF-8 and
    // would be changed by a trip through QString.
    auto row = [](const char* Name, const std::string& Mail, const QString& Subject, const QString& Text) {
        QTest::newRow(Name) << QByteArray::fromStdString(Mail) << Subject << Text;
    };
    row("utf-8, quoted-printable",
        Mail({"Subject: =?UTF-8?Q?=C3=81rv=C3=ADzt=C5=B1r=C5=91?=", "MIME-Version: 1.0",
              "Content-Type: text/plain; charset=utf-8", "Content-Transfer-Encoding: quoted-printable", "",
              "=C3=81rv=C3=ADzt=C5=B1r=C5=91 t=C3=BCk=C3=B6rf=C3=BAr=C3=B3g=C3=A9p =C5=90=C5=B0"}),
        QStringLiteral("Árvíztűrő"), want);
    // The subject is an encoded word with its own charset, while the body holds the same charset
    // as raw bytes, so header and body decoding are both exercised.
    row("iso-8859-2, 8bit",
        Mail({"Subject: =?iso-8859-2?Q?=C1rv=EDzt=FBr=F5?=", "Content-Type: text/plain; charset=iso-8859-2",
              "Content-Transfer-Encoding: 8bit", "", latin2}),
        QStringLiteral("Árvíztűrő"), want);
    // The classic fault: Hungarian labelled as Latin-1 shows õ and û.
    row("labelled latin-1, really latin-2",
        Mail({"Subject: x", "Content-Type: text/plain; charset=iso-8859-1", "", latin2}), "x", want);
    // The bytes 84 and 94 are the quotes „ and ” in Windows-1250 but control characters in
    // ISO-8859-2. The expected text can therefore only come from the Windows charset, not from
    // plain Latin-2.
    row("labelled windows-1252 with typographic quotes",
        Mail({"Subject: x", "Content-Type: text/plain; charset=windows-1252", "", "\x84" + latin2 + "\x94"}),
        "x", QStringLiteral("„") + want + QStringLiteral("”"));
    // These bytes are well-formed UTF-8, which here has to win over the label: read as Latin-1,
    // the two bytes C3 81 of Á would come out as Ã and a control character.
    row("labelled latin-1, really utf-8",
        Mail({"Subject: x", "Content-Type: text/plain; charset=iso-8859-1", "", utf8}), "x", want);
    // US-ASCII ends at 7F, so each accented letter lies outside the labelled charset and the label
    // gives no hint about how to read it.
    row("labelled us-ascii, really windows-1250",
        Mail({"Subject: x", "Content-Type: text/plain; charset=us-ascii", "", latin2}), "x", want);
    // The body begins with C1, a byte that cannot occur in well-formed UTF-8, so the label is
    // disproved by the first character.
    row("labelled utf-8, really latin-2",
        Mail({"Subject: x", "Content-Type: text/plain; charset=utf-8", "", latin2}), "x", want);
    // A label that names no known charset must not lose the text; the bytes themselves decide.
    row("unknown charset label, utf-8 bytes",
        Mail({"Subject: x", "Content-Type: text/plain; charset=x-unknown-42", "", utf8}), "x", want);
    // Real Latin-1 stays Latin-1: ã is not a Latin-2 letter.
    row("real latin-1 stays",
        Mail({"Subject: x", "Content-Type: text/plain; charset=iso-8859-1", "",
              "n\xE3o informa\xE7\xF5"
              "es"}),
        "x", QStringLiteral("não informações"));
    // Raw 8-bit header text: the fallback charsets.
    row("raw utf-8 subject", Mail({"Subject: " + utf8, "", "body"}), want, "body");
    // A raw header has no charset label at all, so Latin-2 has to be found from the bytes alone.
    // The row expects the same text as its UTF-8 neighbour.
    row("raw latin-2 subject", Mail({"Subject: " + latin2, "", "body"}), want, "body");
    // One character split over two encoded words, and words without the blank between them.
    row("broken encoded words", Mail({"Subject: =?UTF-8?B?w4FydsOtenTF?= =?UTF-8?B?sXLFkQ==?=", "", "b"}),
        QStringLiteral("Árvíztűrő"), "b");
    // RFC 2047 wants blanks around an encoded word. Here one sits between a plain "t" and raw
    // UTF-8 bytes, and the row expects it decoded in place with no blank added.
    row("encoded word inside a word",
        Mail({"Subject: t=?UTF-8?Q?=C3=BCk=C3=B6r?=f\xC3\xBAr\xC3\xB3g\xC3\xA9p", "", "b"}),
        QStringLiteral("tükörfúrógép"), "b");
    // The fold between the two encoded words is dropped, as blanks between encoded words are not
    // text. The blank before ŐŰ comes from the underscore that opens the second word.
    row("2047 word with latin-2 and a folded line",
        Mail({"Subject: =?ISO-8859-2?Q?=C1rv=EDzt=FBr=F5_t=FCk=F6rf=FAr=F3g=E9p?=",
              " =?ISO-8859-2?Q?_=D5=DB?=", "", "b"}),
        want, "b");
}

void TestMailMessage::hungarianText() {
    QFETCH(QByteArray, mail);
    QFETCH(QString, subject);
    QFETCH(QString, text);
    const TMailMessage message = TMailMessage::ParseBytes(mail.toStdString());
    QCOMPARE(Q(message.Subject()), subject);
    // Only the body is trimmed, because of the line end that Mail adds. The subject is compared as
    // it is, so a stray blank there counts as a failure.
    QCOMPARE(Q(message.Text()).trimmed(), text);
}

// The misleads column is the point of these rows: the name is still handed on in decoded form, and
// the flag tells whether it could be taken for another sender. The first row shows that ordinary
// accented letters do not set it.
void TestMailMessage::lookAlikeSenderShowsAddress_data() {
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("misleads");
    QTest::newRow("plain Hungarian name") << QByteArray("=?UTF-8?Q?Kov=C3=A1cs_=C3=89va?= <eva@example.hu>")
                                          << QStringLiteral("Kovács Éva") << "eva@example.hu" << false;
    // "PayPal <service@paypal.com>" as the encoded name of another address.
    QTest::newRow("address inside the encoded name")
        << QByteArray("=?UTF-8?B?UGF5UGFsIDxzZXJ2aWNlQHBheXBhbC5jb20+?= <x@evil.example>")
        << QStringLiteral("PayPal <service@paypal.com>") << "x@evil.example" << true;
    // A Cyrillic а (U+0430) among Latin letters.
    QTest::newRow("cyrillic look-alike") << QByteArray("=?UTF-8?Q?P=D0=B0yPal?= <x@evil.example>")
                                         << QStringLiteral("P\u0430yPal") << "x@evil.example" << true;
    // A right-to-left override turns the shown name around.
    QTest::newRow("right-to-left override")
        << QByteArray("=?UTF-8?Q?Bank_=E2=80=AEfdp.exe?= <x@evil.example>")
        << QStringLiteral("Bank \u202Efdp.exe") << "x@evil.example" << true;
    // The encoded =40 is "@" and the four =20 are blanks that would push the real address away
    // from the name. The expected name has no blanks because the test trims before comparing.
    QTest::newRow("encoded blanks around an address")
        << QByteArray("=?UTF-8?Q?info=40bank.hu=20=20=20=20?= <x@evil.example>")
        << QStringLiteral("info@bank.hu") << "x@evil.example" << true;
}

void TestMailMessage::lookAlikeSenderShowsAddress() {
    QFETCH(QByteArray, from);
    QFETCH(QString, name);
    QFETCH(QString, address);
    QFETCH(bool, misleads);
    const TMailMessage message =
        TMailMessage::ParseBytes(Mail({"From: " + from.toStdString(), "Subject: s", "", "b"}));
    const std::vector<TMailAddress> senders = message.From();
    // Stops the test before senders[0] is read when the field gave no mailbox, and shows that an
    // address inside the encoded name is not split off as a second sender.
    QCOMPARE(int(senders.size()), 1);
    QCOMPARE(Q(senders[0].Name).trimmed(), name);
    QCOMPARE(Q(senders[0].Address), address);
    QCOMPARE(senders[0].NameMisleads, misleads);
}

// Checks one message that has a body in two forms, an inline picture and three attachments. The
// tree is mixed(related(alternative(plain, html), png), pdf, octet-stream, text), and the paths
// tested below count positions in it from 1.
void TestMailMessage::attachmentsNamesSizesAndContentIds() {
    const std::string mail = Mail({
        "From: a@example.hu",
        "Subject: parts",
        "Message-ID: <m1@example.hu>",
        "In-Reply-To: <p1@example.hu>",
        "References: <p0@example.hu>\r\n <p1@example.hu>",
        "MIME-Version: 1.0",
        "Content-Type: multipart/mixed; boundary=\"outer\"",
        "",
        "--outer",
        "Content-Type: multipart/related; boundary=\"rel\"",
        "",
        "--rel",
        "Content-Type: multipart/alternative; boundary=\"alt\"",
        "",
        "--alt",
        "Content-Type: text/plain; charset=utf-8",
        "",
        "Sz\xC3\xB6veg",
        "--alt",
        "Content-Type: text/html; charset=utf-8",
        "",
        "<p>Sz\xC3\xB6veg <img src=\"cid:kep1@example.hu\"></p>",
        "--alt--",
        "--rel",
        "Content-Type: image/png",
        "Content-ID: <kep1@example.hu>",
        "Content-Transfer-Encoding: base64",
        "",
        "iVBORw0KGgo=",
        "--rel--",
        "--outer",
        "Content-Type: application/pdf",
        "Content-Disposition: attachment;",
        " filename*=utf-8''sz%C3%A1mla%20%C5%91sz.pdf",
        "Content-Transfer-Encoding: base64",
        "",
        "JVBERi0xLjQK",
        "--outer",
        "Content-Type: application/octet-stream; name=\"=?UTF-8?Q?t=C3=BCk=C3=B6r.bin?=\"",
        "Content-Disposition: attachment",
        "",
        "abc",
        "--outer",
        "Content-Type: text/plain; charset=utf-8",
        "Content-Disposition: attachment; filename=\"../../.bashrc\"",
        "",
        "rm -rf",
        "--outer--",
    });
    const TMailMessage message = TMailMessage::ParseBytes(mail);
    QCOMPARE(Q(message.Text()).trimmed(), QStringLiteral("Szöveg"));
    QVERIFY(Q(message.Html()).contains(QStringLiteral("cid:kep1@example.hu")));
    QCOMPARE(Q(message.MessageId()), QStringLiteral("m1@example.hu"));
    QCOMPARE(Q(message.InReplyTo()), QStringLiteral("p1@example.hu"));
    QCOMPARE(message.References(), (std::vector<std::string>{"p0@example.hu", "p1@example.hu"}));

    // The id is looked up here with its angle brackets, while the HTML refers to the picture
    // without them. The result is a pointer that is null when no part has the id, as the lookup of
    // another id below shows.
    const TMailPart* picture = message.FindContentId("<kep1@example.hu>");
    QVERIFY(picture);
    // The related group is child 1 of the message, and the picture is child 2 of that group, after
    // the alternative group.
    QCOMPARE(Q(picture->Path), QStringLiteral("1.2"));
    QCOMPARE(Q(picture->ContentType), QStringLiteral("image/png"));
    QVERIFY(picture->IsRelated);
    QCOMPARE(QByteArray::fromStdString(message.PartBytes(*picture)), QByteArray("\x89PNG\r\n\x1a\n"));
    // Size counts decoded bytes: twelve base64 characters with one "=" of padding give 8 bytes.
    QCOMPARE(picture->Size, std::uint64_t(8));
    QVERIFY(!message.FindContentId("other@example.hu"));

    const std::vector<TMailPart> attachments = message.Attachments();
    // The picture is not counted, although it is a part with its own content: it belongs to the
    // HTML, so only the three parts that follow the related group are listed.
    QCOMPARE(int(attachments.size()), 3);
    QCOMPARE(Q(attachments[0].Path), QStringLiteral("2"));
    // The name arrives percent-encoded as UTF-8 in the filename* form of RFC 2231, where %20 is a
    // blank and %C5%91 is ő.
    QCOMPARE(Q(attachments[0].FileName), QStringLiteral("számla ősz.pdf"));
    QCOMPARE(Q(attachments[0].SafeName), QStringLiteral("számla ősz.pdf"));
    // Twelve base64 characters without padding decode to 9 bytes.
    QCOMPARE(attachments[0].Size, std::uint64_t(9)); // "%PDF-1.4\n"
    QVERIFY(attachments[0].IsAttachment);
    // This part's Content-Disposition has no filename, so the name comes from the name parameter
    // of Content-Type, which is also written as an encoded word.
    QCOMPARE(Q(attachments[1].FileName), QStringLiteral("tükör.bin"));
    QCOMPARE(attachments[1].Size, std::uint64_t(3)); // the line end before a boundary is the boundary's
    // FileName keeps what the sender wrote, path and all. SafeName is the one to use on disk: the
    // folders are cut off and the leading dot is removed.
    QCOMPARE(Q(attachments[2].FileName), QStringLiteral("../../.bashrc"));
    QCOMPARE(Q(attachments[2].SafeName), QStringLiteral("bashrc"));
    // A text part sent as an attachment is never taken for the body.
    QVERIFY(!attachments[2].IsBody);
    QVERIFY(message.HasAttachments());
}

// An attached message must be readable as a message of its own and also come back byte for byte,
// since forwarding or saving it depends on the original bytes.
void TestMailMessage::attachedMessageAndForwardBytes() {
    const std::string inner =
        Mail({"From: =?UTF-8?Q?B=C3=A9la?= <bela@example.hu>", "Subject: =?UTF-8?Q?Bels=C5=91?=",
              "Content-Type: text/plain; charset=utf-8", "", "Bels\xC5\x91 sz\xC3\xB6veg"});
    // The last empty string ends the header of the rfc822 part, so the text appended next is read
    // as the header of the inner message. Without it the inner fields would join the part's own
    // header.
    const std::string mail =
        Mail({"From: a@example.hu", "Subject: Fw", "MIME-Version: 1.0",
              "Content-Type: multipart/mixed; boundary=b", "", "--b", "Content-Type: text/plain", "",
              "see attached", "--b", "Content-Type: message/rfc822", "Content-Disposition: attachment", ""}) +
        inner + "--b--\r\n";
    const TMailMessage message = TMailMessage::ParseBytes(mail);
    // The body is that of the outer message; the text of the attached one must not be mixed in.
    QCOMPARE(Q(message.Text()).trimmed(), QStringLiteral("see attached"));
    const std::vector<TMailPart> attachments = message.Attachments();
    QCOMPARE(int(attachments.size()), 1);
    QVERIFY(attachments[0].IsMessage);
    // The part gives no file name, so one is built from the decoded subject of the inner message
    // with ".eml" added.
    QCOMPARE(Q(attachments[0].SafeName), QStringLiteral("Belső.eml"));
    const TMailMessage embedded = message.EmbeddedMessage(attachments[0]);
    QCOMPARE(Q(embedded.Subject()), QStringLiteral("Belső"));
    QCOMPARE(Q(embedded.From().at(0).Name), QStringLiteral("Béla"));
    QCOMPARE(Q(embedded.Text()).trimmed(), QStringLiteral("Belső szöveg"));
    // The attached message's bytes are the ones that came, up to the line end the boundary owns.
    QCOMPARE(QByteArray::fromStdString(message.PartBytes(attachments[0])),
             QByteArray::fromStdString(inner.substr(0, inner.size() - 2)));
    // The two bytes taken off are the last CRLF, which belongs to the closing boundary line and
    // not to the part.
    QCOMPARE(attachments[0].Size, std::uint64_t(inner.size() - 2));
    // Asking for the embedded message of a part that is no message is an error with its own type,
    // not an empty result.
    QVERIFY_THROWS_EXCEPTION(ERangeError, message.EmbeddedMessage(message.Parts().at(0)));
}

// Builds 2000 multiparts inside each other to show that the parser gives up on the structure at a
// limit, yet still returns a message whose header can be read.
void TestMailMessage::deepNestingStopsAtTheLimit() {
    std::string mail = "Subject: deep\r\nMIME-Version: 1.0\r\n";
    const int depth = 2000;
    // Each round writes a part header, the blank line and the opening boundary, so the header of
    // the next round becomes the first child. The header of round 0 continues the message's own
    // header lines.
    for (int i = 0; i < depth; ++i)
        mail += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n--b" +
                std::to_string(i) + "\r\n";
    mail += "Content-Type: text/plain\r\n\r\ndeepest\r\n";
    // Boundaries are closed from the innermost outwards, so the input is well formed and the depth
    // alone is what is tested.
    for (int i = depth - 1; i >= 0; --i)
        mail += "--b" + std::to_string(i) + "--\r\n";
    const TMailMessage message = TMailMessage::ParseBytes(mail);
    QCOMPARE(Q(message.Subject()), QStringLiteral("deep"));
    // Below the limit nothing is listed and no body is looked for.
    QVERIFY(message.Parts().empty());
    QVERIFY(message.Text().empty());
}

// These rows carry no expected values. They share the rules checked in the test method, so a new
// case needs only its bytes.
void TestMailMessage::hostileInputParsesWithoutCrash_data() {
    QTest::addColumn<QByteArray>("mail");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("headers only, no end") << QByteArray("Subject: x");
    // The length is given because the constructor would otherwise stop at the first NUL. It adds
    // up as 12 bytes for the first line, 4 for the line ends and 3 for the body.
    QTest::newRow("NUL bytes") << QByteArray("Subject: a\0b\r\n\r\nc\0d", 19);
    QTest::newRow("boundary never closed") << QByteArray(
        "Content-Type: multipart/mixed; boundary=z\r\n\r\n--z\r\nContent-Type: text/plain\r\n\r\nx");
    QTest::newRow("multipart without boundary") << QByteArray("Content-Type: multipart/mixed\r\n\r\nbody");
    QTest::newRow("base64 garbage") << QByteArray("Content-Transfer-Encoding: base64\r\n\r\n!!!***===");
    // One line of more than a million characters with neither a fold nor a line end.
    QTest::newRow("endless header line") << QByteArray("Subject: ") + QByteArray(1 << 20, 'a');
    // Each word holds a lone C5, the first byte of a two-byte UTF-8 character, and the next word
    // starts with C5 again, so no character is ever completed. The repeated part is 16 × 20000 =
    // 320000 bytes.
    QTest::newRow("many encoded words")
        << QByteArray("Subject: ") + QByteArray("=?utf-8?q?=C5?= ").repeated(20000);
    // The pieces are numbered 0, 5 and 1, out of order and with a gap, and the two bytes C5 91 of
    // ő are split between pieces 0 and 1. The filename starts at piece 99, with no piece 0.
    QTest::newRow("2231 continuation gap")
        << QByteArray("Content-Type: application/x; name*0*=utf-8''a%C5; name*5=b; name*1*=%91\r\n"
                      "Content-Disposition: attachment; filename*99=x\r\n\r\nbody");
    // The doubled backslash puts a backslash and the digit 0 into the label, not a NUL byte. The
    // body is FF, which cannot occur in UTF-8.
    QTest::newRow("charset with a NUL escape")
        << QByteArray("Content-Type: text/plain; charset=\"utf-8\\0x\"\r\n\r\n\xff");
}

// Two outcomes pass: a message that keeps the rules below, or an EMailParseError of the kind
// pkNotAMessage. Any other exception or kind fails the row.
void TestMailMessage::hostileInputParsesWithoutCrash() {
    QFETCH(QByteArray, mail);
    try {
        const TMailMessage message = TMailMessage::ParseBytes(mail.toStdString());
        // Whatever came, what is handed on is valid UTF-8.
        for (const std::string& text : {message.Subject(), message.Text(), message.Html()})
            QVERIFY(QString::fromStdString(text).toStdString() == text);
        // A part without a usable name must still get one, as the name is meant for a file.
        for (const TMailPart& part : message.Parts())
            QVERIFY(!part.SafeName.empty());
    } catch (const EMailParseError& e) {
        QCOMPARE(e.Kind, EMailParseError::pkNotAMessage);
    }
}

// Writes a large decoded part to a descriptor and reads it back, then tries a device that accepts
// no data.
void TestMailMessage::partStreamsToAFile() {
    const std::string body(300000, 'x');
    QTemporaryDir dir;
    const QString source = dir.filePath("mail.eml");
    {
        // The inner scope closes the file before it is parsed, so buffered bytes cannot be missing
        // when ParseFile reads it. The base64 text is a single line of 400000 characters.
        QFile f(source);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(
            Mail({"Subject: big", "MIME-Version: 1.0", "Content-Type: multipart/mixed; boundary=q", "", "--q",
                  "Content-Type: text/plain", "", "hi", "--q", "Content-Type: application/octet-stream",
                  "Content-Disposition: attachment; filename=big.bin", "Content-Transfer-Encoding: base64",
                  ""}) +
            QByteArray::fromStdString(body).toBase64().toStdString() + "\r\n--q--\r\n"));
    }
    const TMailMessage message = TMailMessage::ParseFile(source.toStdString());
    const TMailPart part = message.Attachments().at(0);
    QCOMPARE(part.Size, std::uint64_t(body.size()));
    const QString target = dir.filePath("big.bin");
    // O_EXCL makes the open fail if the file exists. The test opens and closes the descriptor
    // itself; WritePart is only given it to write to.
    const int fd = ::open(target.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    QVERIFY(fd >= 0);
    message.WritePart(part, fd);
    ::close(fd);
    QFile saved(target);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray::fromStdString(body));
    // A file that takes nothing: the failure says so.
    const int full = ::open("/dev/full", O_WRONLY);
    // Writing to /dev/full fails with "no space left". The check lets the test pass where the
    // device cannot be opened.
    if (full >= 0) {
        QVERIFY_THROWS_EXCEPTION(EWriteError, message.WritePart(part, full));
        ::close(full);
    }
}

// The rows define what makes a name fit for a file: only the last path component is kept, with
// either kind of slash; control and direction characters become underscores; blanks and dots are
// stripped at the ends.
void TestMailMessage::safeAttachmentName_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("safe");
    QTest::newRow("ordinary") << QStringLiteral("számla.pdf") << QStringLiteral("számla.pdf");
    QTest::newRow("path up") << QStringLiteral("../../etc/passwd") << QStringLiteral("passwd");
    QTest::newRow("windows path") << QStringLiteral("C:\\Users\\x\\a.doc") << QStringLiteral("a.doc");
    QTest::newRow("hidden") << QStringLiteral(".bashrc") << QStringLiteral("bashrc");
    // The override is replaced and not just dropped, so the name shows that something stood there,
    // and the true ending .exe becomes visible.
    QTest::newRow("right-to-left override")
        << QStringLiteral("invoice\u202Efdp.exe") << QStringLiteral("invoice_fdp.exe");
    QTest::newRow("control characters")
        << QStringLiteral("a\nb\tc\u0001.txt") << QStringLiteral("a_b_c_.txt");
    QTest::newRow("trailing dots and blanks") << QStringLiteral("  doc.pdf. . ") << QStringLiteral("doc.pdf");
    // The last component is "..", and nothing is left of it once the dots are gone, so the fixed
    // fallback name is used, as for an empty name.
    QTest::newRow("nothing left") << QStringLiteral("../..") << QStringLiteral("melleklet");
    QTest::newRow("empty") << QString() << QStringLiteral("melleklet");
    // The limit is in bytes, not characters: ő takes 2 bytes in UTF-8, so 125 of them and ".pdf"
    // make 254 bytes, and one more would make 256. The cut falls before the extension, between
    // whole characters.
    QTest::newRow("300 characters keep the extension") << QString(300, QChar(0x151)) + QStringLiteral(".pdf")
                                                       << QString(125, QChar(0x151)) + QStringLiteral(".pdf");
}

void TestMailMessage::safeAttachmentName() {
    QFETCH(QString, name);
    QFETCH(QString, safe);
    const std::string result = SafeAttachmentName(name.toStdString());
    QCOMPARE(Q(result), safe);
    // Common Linux file systems accept names of up to 255 bytes, hence the size of the UTF-8
    // string and not its length in characters.
    QVERIFY(result.size() <= 255);
}

void TestMailMessage::missingFileIsTyped() {
    try {
        TMailMessage::ParseFile("/nonexistent-folder/mail.eml");
        // Reached only when ParseFile returns normally; without it the test would pass when
        // nothing is thrown.
        QFAIL("no failure");
    } catch (const EMailParseError& e) {
        QCOMPARE(e.Kind, EMailParseError::pkOpen);
    }
}

// Saves three attachments into a folder where the first two candidate names are taken. At the end
// the folder must hold five entries: the user's file, the link and the three saved files.
void TestMailMessage::savedAttachmentsNeverReplaceOrFollowLinks() {
    // In UTF-8 this name is 604 bytes long, far above what a file name may have, so it has to be
    // shortened when saved.
    const QByteArray longName = QString(300, QChar(0x151)).toUtf8() + ".pdf";
    const std::string mail =
        Mail({"Subject: a", "MIME-Version: 1.0", "Content-Type: multipart/mixed; boundary=z", "", "--z",
              "Content-Type: text/plain", "", "hi", "--z", "Content-Type: application/x-sh",
              "Content-Disposition: attachment; filename=\"../../evil.sh\"", "", "#!/bin/sh", "--z",
              "Content-Type: application/pdf",
              // A right-to-left override that shows "invoice_exe.pdf".
              "Content-Disposition: attachment; filename*=utf-8''invoice%E2%80%AEfdp.exe", "", "pdf", "--z",
              "Content-Type: application/pdf",
              "Content-Disposition: attachment; filename*=utf-8''" +
                  QByteArray(longName).toPercentEncoding().toStdString(),
              "", "long", "--z--"});
    const TMailMessage message = TMailMessage::ParseBytes(mail);
    const std::vector<TMailPart> parts = message.Attachments();
    QCOMPARE(int(parts.size()), 3);
    QTemporaryDir dir;
    // The target is a subfolder, so the link can point to a place that is outside it but still
    // inside the temporary directory that is cleaned up.
    const QString folder = dir.filePath("mentes");
    QVERIFY(QDir().mkpath(folder));
    // Taken already: a file of the user's, and a link that points out of the folder.
    QFile mine(folder + "/evil.sh");
    QVERIFY(mine.open(QIODevice::WriteOnly));
    mine.write("mine");
    mine.close();
    // The link's target does not exist. A check that follows links would call this name free, and
    // a plain open for writing would then create outside.txt.
    QVERIFY(QFile::link(dir.filePath("outside.txt"), folder + "/evil (1).sh"));

    // "evil.sh" is the user's file and "evil (1).sh" is the link, so the first free number is 2,
    // placed before the extension.
    const QString first = QString::fromStdString(SaveAttachment(message, parts[0], folder.toStdString()));
    QCOMPARE(first, folder + "/evil (2).sh");
    QFile saved(first);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    // The content has no line end, as the CRLF before the next boundary is not part of the
    // attachment.
    QCOMPARE(saved.readAll(), QByteArray("#!/bin/sh"));
    struct stat info {};
    QVERIFY(::stat(QFile::encodeName(first).constData(), &info) == 0);
    QCOMPARE(int(info.st_mode & 0777), 0600); // no execute bit
    // The user's file is opened again to show that its content was not touched.
    QVERIFY(mine.open(QIODevice::ReadOnly));
    QCOMPARE(mine.readAll(), QByteArray("mine"));
    // The file would exist if the save had written through the link.
    QVERIFY(!QFile::exists(dir.filePath("outside.txt")));

    const QString second = QString::fromStdString(SaveAttachment(message, parts[1], folder.toStdString()));
    QCOMPARE(second, folder + "/invoice_fdp.exe");
    const QString third = QString::fromStdString(SaveAttachment(message, parts[2], folder.toStdString()));
    QCOMPARE(QFileInfo(third).dir().path(), folder);
    QVERIFY(QFileInfo(third).fileName().endsWith(".pdf"));
    // Measured after encodeName, in the bytes the file system gets, and not in characters.
    QVERIFY(QFile::encodeName(QFileInfo(third).fileName()).size() <= 255);
    // Nothing else was left behind (no partial files).
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden).size(), 5);
    // A folder that does not exist: the failure says so.
    QVERIFY_THROWS_EXCEPTION(EFCreateError,
                             SaveAttachment(message, parts[0], dir.filePath("nincs/ilyen").toStdString()));
}

// The list's light decode gives what a whole parse of the same header gives, field by field, and
// the expected texts are written out for the cases a reader meets most.
void TestMailMessage::listFieldsDecodeAsAParsedHeader_data() {
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("subject");
    QTest::addColumn<QByteArray>("date");
    QTest::addColumn<QByteArray>("messageId");
    QTest::addColumn<QByteArray>("inReplyTo");
    QTest::addColumn<QByteArray>("references"); // the whole field, as fetched
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("subjectText");
    QTest::addColumn<qint64>("seconds");
    const QByteArray latin2 = "\xC1rv\xEDzt\xFBr\xF5";
    // Blanks between two encoded words are not text (RFC 2047).
    QTest::newRow("encoded words, utf-8 and latin-2")
        << QByteArray("=?utf-8?q?Kov=C3=A1cs_=C3=89va?= <eva@example.hu>")
        << QByteArray("=?iso-8859-2?Q?=C1rv=EDzt=FBr=F5?= =?utf-8?b?dMO8a8O2cg==?=")
        << QByteArray("Tue, 14 Nov 2023 22:13:20 +0100") << QByteArray("<m1@example.hu>")
        << QByteArray("<m0@example.hu>") << QByteArray("References: <a@x>\r\n <m0@example.hu>\r\n")
        << QStringLiteral("Kovács Éva <eva@example.hu>") << QStringLiteral("Árvíztűrőtükör")
        << qint64(1699996400);
    // The quoted name holds raw Latin-2 bytes with no charset given. The date has no weekday and
    // is in GMT, yet it names the same instant as the row above: 22:13:20 +0100 is 21:13:20 GMT.
    QTest::newRow("raw 8-bit latin-2 name and subject")
        << ("\"" + latin2 + " Kft.\" <info@example.hu>") << latin2 << QByteArray("14 Nov 2023 21:13:20 GMT")
        << QByteArray("<x@y>") << QByteArray() << QByteArray()
        << QStringLiteral("Árvíztűrő Kft. <info@example.hu>") << QStringLiteral("Árvíztűrő")
        << qint64(1699996400);
    // There are two mailboxes, and the sender column covers the first only; the second is checked
    // against the full parse. The field name in capitals must be recognised too, and an empty date
    // gives 0.
    QTest::newRow("quoted name with an address in it, bare address")
        << QByteArray("\"bank@example.com\" <x@evil.example>, <second@example.org>")
        << QByteArray("Re: =?utf-8?q?=C5=91sz?=") << QByteArray() << QByteArray() << QByteArray()
        << QByteArray("REFERENCES: <only@one>\r\n") << QStringLiteral("bank@example.com <x@evil.example>")
        << QStringLiteral("Re: ősz") << qint64(0);
    // Unreadable input yields empty texts and the date 0, not an exception.
    QTest::newRow("empty and broken fields")
        << QByteArray() << QByteArray() << QByteArray("holnap délben") << QByteArray("nem-azonosito")
        << QByteArray("<<<") << QByteArray("References:\r\n") << QString() << QString() << qint64(0);
    // Blanks and tabs around a value are dropped, while the tab and the double blank inside are
    // kept. A "=?" that opens no encoded word stays as plain text.
    QTest::newRow("plain ASCII with blanks and tabs around, a bare =?")
        << QByteArray(" Plain\tName  <plain@example.org> ") << QByteArray(" \tRe:  a=?b\t ")
        << QByteArray("  Tue, 14 Nov 2023 22:13:20 +0100\t") << QByteArray(" <p@example.org> ")
        << QByteArray("\t<m0@example.org>  ") << QByteArray("References:  <a@x>  <b@x> \r\n")
        << QStringLiteral("Plain\tName <plain@example.org>") << QStringLiteral("Re:  a=?b")
        << qint64(1699996400);
    // A group with no members still gives one sender entry that shows the group's name. The
    // subject lacks the closing "?=", so it is no encoded word and is left as written.
    QTest::newRow("group without members, malformed encoded word")
        << QByteArray("Undisclosed recipients:;") << QByteArray("=?utf-8?q?f=C3=A9l_k=C3") << QByteArray()
        << QByteArray() << QByteArray() << QByteArray() << QStringLiteral("Undisclosed recipients")
        << QStringLiteral("=?utf-8?q?f=C3=A9l_k=C3") << qint64(0);
}

void TestMailMessage::listFieldsDecodeAsAParsedHeader() {
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, subject);
    QFETCH(QByteArray, date);
    QFETCH(QByteArray, messageId);
    QFETCH(QByteArray, inReplyTo);
    QFETCH(QByteArray, references);
    QFETCH(QString, sender);
    QFETCH(QString, subjectText);
    QFETCH(qint64, seconds);
    const TListFields fields =
        DecodeListFields(from.toStdString(), subject.toStdString(), date.toStdString(),
                         messageId.toStdString(), inReplyTo.toStdString(), references.toStdString());
    // The references value is a whole field with its own line end, or empty, so the one CRLF added
    // after it is the blank line that ends the header.
    const TMailMessage parsed = TMailMessage::ParseBytes(
        "From: " + from.toStdString() + "\r\nSubject: " + subject.toStdString() +
        "\r\nDate: " + date.toStdString() + "\r\nMessage-ID: " + messageId.toStdString() +
        "\r\nIn-Reply-To: " + inReplyTo.toStdString() + "\r\n" + references.toStdString() + "\r\n");
    QCOMPARE(fields.From.size(), parsed.From().size());
    for (std::size_t i = 0; i < fields.From.size(); ++i) {
        QCOMPARE(Q(fields.From[i].Display()), Q(parsed.From()[i].Display()));
        QCOMPARE(fields.From[i].NameMisleads, parsed.From()[i].NameMisleads);
    }
    QCOMPARE(Q(fields.Subject), Q(parsed.Subject()));
    QCOMPARE(fields.Date, parsed.Date());
    QCOMPARE(Q(fields.MessageId), Q(parsed.MessageId()));
    QCOMPARE(Q(fields.InReplyTo), Q(parsed.InReplyTo()));
    QCOMPARE(fields.References, parsed.References());
    // Up to here the two decoders were compared with each other, which would not notice a mistake
    // they share. These last three checks hold the result against texts written out by hand.
    QCOMPARE(fields.From.empty() ? QString() : Q(fields.From.front().Display()), sender);
    QCOMPARE(Q(fields.Subject), subjectText);
    QCOMPARE(fields.Date, seconds);
}

namespace {

// Random header texts of the kinds a folder holds: encoded words in several charsets, split at any
// byte, with plain words around, and broken ones now and then.
class THeaderGenerator {
public:
    // A fixed seed makes a failing round repeatable, but only with the same standard library, as
    // the results of uniform_int_distribution are not prescribed. An added or removed draw changes
    // all fields that follow it.
    explicit THeaderGenerator(unsigned Seed) : FRandom(Seed) {}

    // Gives a number from 0 to N - 1. N must be at least 1, since the distribution needs a lower
    // bound that is not above the upper one.
    int Pick(int N) { return std::uniform_int_distribution<int>(0, N - 1)(FRandom); }
    bool Chance(int Percent) { return Pick(100) < Percent; }

    // Gives 1 to MaxLength characters from the pool, and now and then one emoji more, so a text is
    // not empty.
    QString Text(int MaxLength) {
        // The blank stands in the pool several times to make it frequent. Characters such as €, д
        // and 中 are missing from Latin-2, so many texts can be sent in UTF-8 only.
        static const QString pool = QStringLiteral(
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789      .,:;!?-_=()\"'@<>/\\"
            "áéíóöőúüűÁÉÍÓÖŐÚÜŰčłřŞ€дЖ中\u00a0\u200f");
        QString text;
        const int length = 1 + Pick(MaxLength);
        for (int i = 0; i < length; ++i)
            text += pool[Pick(int(pool.size()))];
        // The emoji needs two UTF-16 units. It is added whole here because picking single units
        // from the pool could produce half a pair.
        if (Chance(5))
            text += QString::fromUcs4(U"\U0001F600", 1);
        return text;
    }

    // One field's value made of encoded words (and plain words when Plain).
    std::string Encoded(const QString& Text, bool Plain) {
        QByteArray charset = "utf-8";
        QByteArray bytes = Text.toUtf8();
        if (Chance(40)) {
            QStringEncoder latin2("ISO-8859-2");
            const QByteArray encoded = latin2.encode(Text);
            // Latin-2 is used only if the whole text fits into it; label and bytes are changed
            // together, so they still agree at this point.
            if (!latin2.hasError()) {
                charset = "iso-8859-2";
                bytes = encoded;
            }
        }
        static const char* const spellings[] = {"", "upper", "mixed"};
        const char* spelling = spellings[Pick(3)];
        if (QByteArray(spelling) == "upper")
            charset = charset.toUpper();
        else if (QByteArray(spelling) == "mixed" && charset == "utf-8")
            charset = "Utf-8";
        // Changes the label but not the bytes, which gives the mislabelled words that real mail
        // contains.
        if (Chance(5))
            charset = Chance(50) ? "windows-1250" : "us-ascii";
        std::string out;
        if (Plain && Chance(30))
            out += Chance(50) ? "Re: " : "Fwd:\t";
        int at = 0;
        const int words = 1 + Pick(3);
        for (int w = 0; w < words && at < bytes.size(); ++w) {
            const int left = int(bytes.size()) - at;
            // The last planned word takes all that is left; an earlier one takes 1 to left bytes
            // and may use up everything, which ends the loop early. The cut can fall inside a
            // UTF-8 character, so a character may be spread over two words.
            const int size = w + 1 == words ? left : 1 + Pick(left);
            const QByteArray piece = bytes.mid(at, size);
            at += size;
            // Between two words there is nothing in 10% of cases, one blank in 63%, and a tab or
            // two blanks in 13.5% each.
            if (w > 0)
                out += Chance(10) ? "" : Chance(70) ? " " : Chance(50) ? "\t" : "  ";
            // Only the label is swapped; the remaining bytes stay in the old charset. The new
            // label also holds for the words after this one, unless it is swapped again.
            if (w > 0 && Chance(10))
                charset = charset.toLower() == "utf-8" ? "us-ascii" : "utf-8";
            out += Word(piece, charset);
        }
        // The second suffix is raw UTF-8 outside any encoded word, so one value can mix both ways
        // of writing.
        if (Plain && Chance(20))
            out += Chance(50) ? " (2)" : " vége";
        return out;
    }

    std::string Word(const QByteArray& Bytes, const QByteArray& Charset) {
        std::string text;
        const bool q = Chance(50);
        if (q) {
            // The bytes are taken as unsigned char because isalnum is undefined for negative
            // values. Letters and digits mostly stay as they are, a blank mostly becomes "_", and
            // the rest becomes "=" with two hex digits, sometimes in lower case.
            for (unsigned char c : Bytes) {
                if (std::isalnum(c) && c < 0x80 && !Chance(3))
                    text += char(c);
                else if (c == ' ' && Chance(80))
                    text += '_';
                else
                    text +=
                        "=" + (Chance(80) ? QByteArray::number(c, 16).toUpper() : QByteArray::number(c, 16))
                                  .rightJustified(2, '0')
                                  .toStdString();
            }
        } else {
            // Now and then the "=" padding is cut off, as some senders do.
            QByteArray b64 = Bytes.toBase64();
            if (Chance(5))
                while (b64.endsWith('='))
                    b64.chop(1);
            text = b64.toStdString();
        }
        // Overwrites one character with "?" or "=", which can end the word too early or spoil an
        // escape or the base64 text.
        if (Chance(3) && !text.empty())
            text[Pick(int(text.size()))] = Chance(50) ? '?' : '=';
        return "=?" + Charset.toStdString() + "?" +
               (q ? (Chance(50) ? "q" : "Q") : (Chance(50) ? "b" : "B")) + "?" + text + "?=";
    }

    std::string Address() {
        // Ordinary addresses stand beside ones with double, leading or trailing dots, raw UTF-8, a
        // blank or a quoted local part, so both decoders must also agree on odd input.
        static const char* const addresses[] = {"eva@example.hu",    "first.last+tag@sub.example.hu",
                                                "a_b-c@x-y.example", "x@y",
                                                "a..b@example.org",  ".a@example.org",
                                                "a@example.org.",    "k\xc3\xa1@example.hu",
                                                "a b@example.org",   "\"q\"@example.org",
                                                "user0@example.org"};
        return addresses[Pick(int(std::size(addresses)))];
    }

    std::string From() {
        const std::string address = "<" + Address() + ">";
        // One value in five is a bare address, one has a quoted name, and the other three have a
        // name made of encoded words.
        switch (Pick(5)) {
        case 0:
            return address;
        case 1: {
            std::string name;
            const int words = 1 + Pick(3);
            // The parts include a lone "=?", a piece of blanks only and a backslash, which has a
            // meaning of its own inside a quoted string.
            static const char* const parts[] = {"Nagy", "Kft.", "Anna", "O'Brien", "a=?b", "  ", "x\\y"};
            for (int i = 0; i < words; ++i)
                name += std::string(i ? (Chance(90) ? " " : "  ") : "") + parts[Pick(int(std::size(parts)))];
            return "\"" + name + "\" " + address;
        }
        default:
            return Encoded(Text(12), false) + (Chance(95) ? " " : "  ") + address;
        }
    }

    // One message id, well formed or not, and a list of them.
    std::string Id() {
        static const char* const locals[] = {"9949", "a.b",   "x+y=z",     "a..b", "",
                                             "a b",  "\"q\"", "k\xc3\xa1", ".a"};
        static const char* const domains[] = {"bench", "example.hu", "ex-1.org", "[1.2.3.4]",
                                              "a_b",   "x.",         ""};
        std::string id = std::string(locals[Pick(int(std::size(locals)))]) + (Chance(95) ? "@" : "") +
                         domains[Pick(int(std::size(domains)))];
        return Chance(95) ? "<" + id + ">" : id;
    }
    std::string Ids() {
        std::string out;
        // Gives 0 to 3 ids, so an empty list comes up in about one call out of four.
        const int count = Pick(4);
        for (int i = 0; i < count; ++i)
            out += (i == 0 ? std::string(Chance(90) ? "" : " ")
                           : std::string(Chance(70)   ? " "
                                         : Chance(50) ? "\r\n "
                                         : Chance(50) ? ","
                                                      : "")) +
                   Id() + (Chance(3) ? " (comment)" : "");
        return out;
    }

    std::string Date() {
        static const char* const days[] = {"Mon", "Tue", "Sun", "Foo"};
        static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "Jun", "Nov", "Dec", "nov"};
        // Days run to 31 in every month, so dates such as 31 Feb occur, and the weekday is picked
        // without regard to the date. Both decoders have to treat such dates alike.
        const int day = 1 + Pick(31);
        // Mostly years from 1990 to 2049, with some two-digit years and some from 1969, which lies
        // before the epoch and so gives negative seconds.
        const int year = Chance(5) ? 1969 : Chance(5) ? 99 : 1990 + Pick(60);
        // The rare wide ranges reach hour 29 and second 61, and the zone below can reach 29 hours
        // and 99 minutes, all outside what a valid date allows.
        const int hour = Pick(Chance(5) ? 30 : 24), minute = Pick(60), second = Pick(Chance(5) ? 62 : 60);
        const int zoneHours = Pick(Chance(5) ? 30 : 15), zoneMinutes = Chance(5) ? Pick(100) : 30 * Pick(2);
        QString date;
        if (Chance(80))
            date += QString::fromLatin1(days[Pick(int(std::size(days)))]) + ", ";
        date += QString::asprintf("%d %s %d %02d:%02d", day, months[Pick(int(std::size(months)))], year, hour,
                                  minute);
        if (Chance(90))
            date += QString::asprintf(":%02d", second);
        date += Chance(5) ? QStringLiteral(" GMT")
                          : QString::asprintf(" %c%02d%02d", Chance(50) ? '+' : '-', zoneHours, zoneMinutes);
        return date.toStdString();
    }

private:
    std::mt19937 FRandom;
};

} // namespace

// The quick decoders for the common header forms against GMime's whole-message parse, on
// thousands of random fields; and they must really take most of the common ones.
void TestMailMessage::quickHeaderDecodeAgreesWithGMime() {
    THeaderGenerator generate(20261218);
    int quickTexts = 0, quickMailboxes = 0, quickDates = 0, quickIds = 0;
    const int rounds = 6000;
    for (int round = 0; round < rounds; ++round) {
        const std::string from = generate.From();
        const std::string subject = generate.Encoded(generate.Text(30), true);
        const std::string date = generate.Date();
        const std::string messageId = generate.Id(), inReplyTo = generate.Ids(), references = generate.Ids();
        // In-Reply-To and References as a FETCH gives them: the first on one line, the second as
        // the whole field.
        std::string replyLine = inReplyTo;
        // Takes out only CR and LF, so a folded list "<a@x>\r\n <b@x>" becomes "<a@x> <b@x>" with
        // the blank kept as separator.
        replyLine.erase(
            std::remove_if(replyLine.begin(), replyLine.end(), [](char c) { return c == '\r' || c == '\n'; }),
            replyLine.end());
        // An empty list leaves the field out altogether, in the parsed message as well as in the
        // list fields.
        const std::string referencesField = references.empty() ? "" : "References: " + references + "\r\n";
        const TListFields fields =
            DecodeListFields(from, subject, date, messageId, replyLine, referencesField);
        const TMailMessage parsed =
            TMailMessage::ParseBytes("From: " + from + "\r\nSubject: " + subject + "\r\nDate: " + date +
                                     "\r\nMessage-ID: " + messageId + "\r\nIn-Reply-To: " + replyLine +
                                     "\r\n" + referencesField + "\r\n");
        const QByteArray context = QByteArray::fromStdString(from + " | " + subject + " | " + date);
        // The sizes are compared first because the loop below uses one index for both lists; the
        // macro leaves the test on failure.
        QVERIFY2(fields.From.size() == parsed.From().size(), context);
        for (std::size_t i = 0; i < fields.From.size(); ++i) {
            QVERIFY2(fields.From[i].Display() == parsed.From()[i].Display(),
                     context + " -> " + QByteArray::fromStdString(fields.From[i].Display()) + " / " +
                         QByteArray::fromStdString(parsed.From()[i].Display()));
            QVERIFY2(fields.From[i].NameMisleads == parsed.From()[i].NameMisleads, context);
        }
        QVERIFY2(fields.Subject == parsed.Subject(), context + " -> " +
                                                         QByteArray::fromStdString(fields.Subject) + " / " +
                                                         QByteArray::fromStdString(parsed.Subject()));
        QVERIFY2(fields.Date == parsed.Date(), context + " -> " + QByteArray::number(qint64(fields.Date)) +
                                                   " / " + QByteArray::number(qint64(parsed.Date())));
        QVERIFY2(fields.MessageId == parsed.MessageId(),
                 context + " " + QByteArray::fromStdString(messageId));
        QVERIFY2(fields.InReplyTo == parsed.InReplyTo(),
                 context + " " + QByteArray::fromStdString(replyLine));
        QVERIFY2(fields.References == parsed.References(),
                 context + " " + QByteArray::fromStdString(references));
        std::vector<std::string> ids;
        // From here the quick decoders are called directly, and only to count how often they
        // accept a field. Their output is dropped, as the values were compared above.
        quickIds += QuickDecodeMessageIds(replyLine, ids);
        std::string text, name, address;
        std::int64_t seconds = 0;
        quickTexts += QuickDecodeText(subject, text);
        quickMailboxes += QuickDecodeMailbox(from, name, address);
        quickDates += QuickDecodeDate(date, seconds);
    }
    // Most fields above are well formed: the quick paths must have taken them.
    QVERIFY2(quickTexts > rounds / 2, QByteArray::number(quickTexts));
    // With 6000 rounds the floors are 1000 mailboxes, 2000 dates and 1500 id lists. They catch a
    // quick decoder that turns almost everything down, which the comparisons above would not show.
    QVERIFY2(quickMailboxes > rounds / 6, QByteArray::number(quickMailboxes));
    QVERIFY2(quickDates > rounds / 3, QByteArray::number(quickDates));
    QVERIFY2(quickIds > rounds / 4, QByteArray::number(quickIds));
}
