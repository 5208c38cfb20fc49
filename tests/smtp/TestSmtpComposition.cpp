#include "TestSmtpComposition.h"

#include "SmtpTestSupport.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QtTest>

#include <atomic>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray Base64Lines(const QByteArray& Bytes) {
    const QByteArray text = Bytes.toBase64();
    QByteArray result;
    for (qsizetype i = 0; i < text.size(); i += 60)
        result += text.mid(i, 60) + "\r\n";
    return result;
}

QByteArray PartHeader(const QByteArray& Boundary, const QByteArray& Name) {
    return "--" + Boundary + "\r\nContent-Type: application/octet-stream; name=\"" + Name +
           "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"" + Name +
           "\"\r\n\r\n";
}

// The header lines, the Message-ID line checked for its form and left out.
QStringList HeaderLines(TZenkSMTP& Smtp) {
    QStringList lines;
    for (const std::string& line : Smtp.FinalHeader()) {
        const QString text = QString::fromUtf8(line);
        if (text.startsWith("Message-ID: ")) {
            if (!QRegularExpression("^Message-ID: <[0-9a-z]+\\.[0-9a-z]{20,}@[^@<> ]+>$")
                     .match(text)
                     .hasMatch())
                lines << "bad " + text;
            continue;
        }
        lines << text;
    }
    return lines;
}

} // namespace

void TestSmtpComposition::headerLinesInOrder() {
    TZenkSMTP smtp;
    TPostMessage& m = smtp.PostMessage();
    m.FromName = "Kiss Anna";
    m.FromAddress = "anna@example.org";
    m.ToAddress().Add("a@x");
    m.ToAddress().Add("Bela <b@x>");
    m.ToAddress().Add("c@x");
    m.ToCarbonCopy().Add("d@x");
    m.ToBlindCarbonCopy().Add("hidden@x");
    m.Subject = "Tárgy";
    m.LocalProgram = "WEB";
    m.ReplyTo = "reply@x";
    m.Date = "2026.12.15";
    smtp.ComposeMessage();
    QCOMPARE(HeaderLines(smtp),
             (QStringList{"From: Kiss Anna <anna@example.org>", "To: a@x, Bela <b@x>, c@x", "CC: d@x",
                          "Subject: =?utf-8?Q?T=C3=A1rgy?=", "X-Mailer: WEB", "Reply-To: reply@x",
                          "Date: 2026.12.15", "Mime-Version: 1.0",
                          "Content-Type: text/plain; charset=us-ascii", "Content-Transfer-Encoding: 7bit"}));
    QVERIFY(smtp.FinalHeader().IndexOfHeader("Message-ID") >= 0);
}

// Names are quoted or encoded as they need; prefixed entries show the address they go to, and
// entries without an address are left out of the header (as they are of the envelope).
void TestSmtpComposition::addressForms_data() {
    QTest::addColumn<QByteArray>("fromName");
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("to");
    QTest::newRow("atoms") << QByteArray("Kiss Anna") << QByteArray("Bela <b@x>")
                           << QByteArray("From: Kiss Anna <a@example.org>")
                           << QByteArray("To: Bela <b@x>, c@x");
    QTest::newRow("specials") << QByteArray("Kiss, Anna") << QByteArray("B. Bela <b@x>")
                              << QByteArray("From: \"Kiss, Anna\" <a@example.org>")
                              << QByteArray("To: \"B. Bela\" <b@x>, c@x");
    QTest::newRow("8-bit") << QByteArray("Kovács Éva") << QByteArray("Béla<b@x>")
                           << QByteArray("From: =?utf-8?Q?Kov=C3=A1cs_=C3=89va?= <a@example.org>")
                           << QByteArray("To: =?utf-8?Q?B=C3=A9la?= <b@x>, c@x");
    QTest::newRow("blank name") << QByteArray("  ") << QByteArray("  <b@x>")
                                << QByteArray("From: <a@example.org>") << QByteArray("To: <b@x>, c@x");
    QTest::newRow("prefixed") << QByteArray() << QByteArray("SMTP:b@x") << QByteArray("From: <a@example.org>")
                              << QByteArray("To: b@x, c@x");
    QTest::newRow("no address") << QByteArray() << QByteArray("Nobody <>")
                                << QByteArray("From: <a@example.org>") << QByteArray("To: c@x");
}

void TestSmtpComposition::addressForms() {
    QFETCH(QByteArray, fromName);
    QFETCH(QByteArray, entry);
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    TZenkSMTP smtp;
    smtp.PostMessage().FromName = fromName.toStdString();
    smtp.PostMessage().FromAddress = "a@example.org";
    smtp.PostMessage().ToAddress().Add(entry.toStdString());
    smtp.PostMessage().ToAddress().Add("c@x");
    smtp.ComposeMessage();
    QCOMPARE(QByteArray::fromStdString(smtp.FinalHeader()[0]), from);
    QCOMPARE(QByteArray::fromStdString(smtp.FinalHeader()[1]), to);
}

// The text's charset is true to its bytes; it goes 7bit only when any relay passes it unchanged.
void TestSmtpComposition::textTransferEncoding_data() {
    QTest::addColumn<QByteArray>("charset");
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<QByteArray>("declared");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("ascii") << QByteArray("iso-8859-2") << QByteArrayList{"Hello", ".", "end "}
                           << QByteArray("us-ascii 7bit") << QByteArray("Hello\r\n..\r\nend \r\n");
    QTest::newRow("utf-8 by default")
        << QByteArray("us-ascii") << QByteArrayList{"Árvíz", ".é"} << QByteArray("utf-8 quoted-printable")
        << QByteArray("=C3=81rv=C3=ADz\r\n..=C3=A9\r\n");
    QTest::newRow("code page") << QByteArray("iso-8859-2") << QByteArrayList{"\xc1rv\xedz"}
                               << QByteArray("iso-8859-2 quoted-printable") << QByteArray("=C1rv=EDz\r\n");
    QTest::newRow("998 octets") << QByteArray() << QByteArrayList{QByteArray(998, 'a')}
                                << QByteArray("us-ascii 7bit") << QByteArray(998, 'a') + "\r\n";
    QByteArray folded;
    for (int i = 0; i < 13; ++i)
        folded += QByteArray(75, 'a') + "=\r\n";
    QTest::newRow("999 octets") << QByteArray() << QByteArrayList{QByteArray(999, 'a')}
                                << QByteArray("us-ascii quoted-printable")
                                << folded + QByteArray(24, 'a') + "\r\n";
    QTest::newRow("From line") << QByteArray() << QByteArrayList{"From here", "x"}
                               << QByteArray("us-ascii quoted-printable")
                               << QByteArray("=46rom here\r\nx\r\n");
    QTest::newRow("NUL") << QByteArray() << QByteArrayList{QByteArray("a\0b", 3)}
                         << QByteArray("us-ascii quoted-printable") << QByteArray("a=00b\r\n");
}

void TestSmtpComposition::textTransferEncoding() {
    QFETCH(QByteArray, charset);
    QFETCH(QByteArrayList, lines);
    QFETCH(QByteArray, declared);
    QFETCH(QByteArray, body);
    const QByteArrayList form = declared.split(' ');
    // Single part: the header says it.
    TZenkSMTP smtp;
    smtp.Charset = charset.toStdString();
    for (const QByteArray& line : lines)
        smtp.PostMessage().Body().Add(line.toStdString());
    smtp.ComposeMessage();
    const QStringList header = HeaderLines(smtp);
    QCOMPARE(header.mid(header.size() - 2), (QStringList{"Content-Type: text/plain; charset=" + form[0],
                                                         "Content-Transfer-Encoding: " + form[1]}));
    QCOMPARE(BodyBytes(smtp), body);
    // With an attachment: the text part says it.
    QTemporaryDir dir;
    smtp.PostMessage().Attachments().Add(WriteFile(dir, "f", ""));
    smtp.ComposeMessage();
    const QByteArray b = QByteArray::fromStdString(smtp.Boundary());
    QVERIFY(BodyBytes(smtp).startsWith("--" + b + "\r\nContent-Type: text/plain; charset=" + form[0] +
                                       "\r\nContent-Transfer-Encoding: " + form[1] + "\r\n\r\n" + body +
                                       "--" + b + "\r\n"));
    // The same text from a body file, read as it is sent, whatever its line ends: the same message.
    QByteArray fileText;
    for (qsizetype i = 0; i < lines.size(); ++i)
        fileText += lines[i] + (i + 1 == lines.size() ? "" : i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r");
    TZenkSMTP fromFile;
    fromFile.Charset = charset.toStdString();
    fromFile.PostMessage().BodyFile = WriteFile(dir, "body.txt", fileText);
    fromFile.ComposeMessage();
    const QStringList fileHeader = HeaderLines(fromFile);
    QCOMPARE(fileHeader.mid(fileHeader.size() - 2), header.mid(header.size() - 2));
    QCOMPARE(BodyBytes(fromFile), body);
    QCOMPARE(fromFile.BodyStream().TotalSize(), qint64(body.size()));
}

// Content types from the file name; 8-bit names as RFC 2231 parameters, long ones folded.
void TestSmtpComposition::attachmentPartHeaders_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("partHeader");
    QTest::newRow("pdf") << "Report.PDF"
                         << QByteArray("Content-Type: application/pdf; name=\"Report.PDF\"\r\n"
                                       "Content-Transfer-Encoding: base64\r\n"
                                       "Content-Disposition: attachment; filename=\"Report.PDF\"\r\n\r\n");
    QTest::newRow("unknown") << "notes.xyz"
                             << QByteArray("Content-Type: application/octet-stream; name=\"notes.xyz\"\r\n"
                                           "Content-Transfer-Encoding: base64\r\n"
                                           "Content-Disposition: attachment; filename=\"notes.xyz\"\r\n\r\n");
    QTest::newRow("8-bit") << "kép.png"
                           << QByteArray(
                                  "Content-Type: image/png; name*=utf-8''k%C3%A9p.png\r\n"
                                  "Content-Transfer-Encoding: base64\r\n"
                                  "Content-Disposition: attachment; filename*=utf-8''k%C3%A9p.png\r\n\r\n");
    QTest::newRow("quote") << "say \"hi\".zip"
                           << QByteArray(
                                  "Content-Type: application/zip; name=\"say \\\"hi\\\".zip\"\r\n"
                                  "Content-Transfer-Encoding: base64\r\n"
                                  "Content-Disposition: attachment; filename=\"say \\\"hi\\\".zip\"\r\n\r\n");
    const QByteArray longName = QByteArray(60, 'n') + ".jpg";
    QTest::newRow("long")
        << QString::fromLatin1(longName)
        << "Content-Type: image/jpeg;\r\n name=\"" + longName +
               "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment;\r\n "
               "filename=\"" +
               longName + "\"\r\n\r\n";
}

void TestSmtpComposition::attachmentPartHeaders() {
    QFETCH(QString, name);
    QFETCH(QByteArray, partHeader);
    QTemporaryDir dir;
    TZenkSMTP smtp;
    smtp.PostMessage().Attachments().Add(WriteFile(dir, name, "abc"));
    smtp.ComposeMessage();
    const QByteArray b = QByteArray::fromStdString(smtp.Boundary());
    QVERIFY2(BodyBytes(smtp).contains("\r\n--" + b + "\r\n" + partHeader + "YWJj\r\n--" + b + "--\r\n"),
             BodyBytes(smtp).constData());
}

// A uuencoded part is labelled as such and holds begin and end lines around the data; the
// begin line names the file in 7-bit octets.
void TestSmtpComposition::uuencodedPart() {
    QTemporaryDir dir;
    TZenkSMTP smtp;
    smtp.EncodeType = uuCode;
    smtp.PostMessage().Attachments().Add(WriteFile(dir, "kép.gif", "abc"));
    smtp.ComposeMessage();
    const QByteArray b = QByteArray::fromStdString(smtp.Boundary());
    QVERIFY2(BodyBytes(smtp).endsWith("--" + b +
                                      "\r\nContent-Type: image/gif; name*=utf-8''k%C3%A9p.gif\r\n"
                                      "Content-Transfer-Encoding: x-uuencode\r\n"
                                      "Content-Disposition: attachment; filename*=utf-8''k%C3%A9p.gif\r\n\r\n"
                                      "begin 644 k__p.gif\r\n#86)C\r\n`\r\nend\r\n--" +
                                      b + "--\r\n"),
             BodyBytes(smtp).constData());
}

// A Message-ID per composition, in the sender's domain.
void TestSmtpComposition::messageIdPerMessage() {
    TZenkSMTP smtp;
    smtp.PostMessage().FromAddress = "a@mail.example.org";
    QSet<QString> ids;
    for (int i = 0; i < 100; ++i) {
        smtp.ComposeMessage();
        const int index = smtp.FinalHeader().IndexOfHeader("Message-ID");
        QVERIFY(index >= 0);
        const QString line = QString::fromStdString(smtp.FinalHeader()[index]);
        QVERIFY2(line.endsWith("@mail.example.org>"), qPrintable(line));
        ids << line;
    }
    QCOMPARE(ids.size(), 100);
}

void TestSmtpComposition::shortenedHeader() {
    TZenkSMTP smtp;
    smtp.PostMessage().ToBlindCarbonCopy().Add("hidden@x");
    smtp.PostMessage().Body().Add("x");
    smtp.Charset = "";
    smtp.ComposeMessage();
    QCOMPARE(HeaderLines(smtp),
             (QStringList{"From: <>", "Mime-Version: 1.0", "Content-Type: text/plain; charset=us-ascii",
                          "Content-Transfer-Encoding: 7bit"}));
}

void TestSmtpComposition::subTypes_data() {
    QTest::addColumn<int>("subType");
    QTest::addColumn<QString>("line");
    QTest::newRow("plain") << int(mtPlain) << "Content-Type: text/plain; charset=iso-8859-2";
    QTest::newRow("enriched") << int(mtEnriched) << "Content-Type: text/enriched; charset=iso-8859-2";
    QTest::newRow("sgml") << int(mtSgml) << "Content-Type: text/sgml; charset=iso-8859-2";
    QTest::newRow("tab") << int(mtTabSeperated)
                         << "Content-Type: text/tab-separated-values; charset=iso-8859-2";
    QTest::newRow("html") << int(mtHtml) << "Content-Type: text/html; charset=iso-8859-2";
}

void TestSmtpComposition::subTypes() {
    QFETCH(int, subType);
    QFETCH(QString, line);
    TZenkSMTP smtp;
    smtp.SubType = static_cast<TSubType>(subType);
    smtp.Charset = "iso-8859-2";
    smtp.PostMessage().Body().Add("\xe1rv\xedz"); // "árvíz" in that code page
    smtp.ComposeMessage();
    const QStringList lines = HeaderLines(smtp);
    QCOMPARE(lines.mid(lines.size() - 2), (QStringList{line, "Content-Transfer-Encoding: quoted-printable"}));
    QCOMPARE(BodyBytes(smtp), QByteArray("=E1rv=EDz\r\n"));
}

void TestSmtpComposition::boundaryForm() {
    TZenkSMTP smtp;
    QTemporaryDir dir;
    smtp.PostMessage().Attachments().Add(WriteFile(dir, "f", "x"));
    const QRegularExpression form("^={20}54535[a-y]{6}====$");
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        smtp.ComposeMessage();
        const QString boundary = QString::fromStdString(smtp.Boundary());
        QVERIFY2(form.match(boundary).hasMatch(), qPrintable(boundary));
        seen << boundary;
    }
    QVERIFY(seen.size() > 190);
    // Without attachments the boundary stays as it was.
    const std::string last = smtp.Boundary();
    smtp.PostMessage().Attachments().Clear();
    smtp.ComposeMessage();
    QCOMPARE(smtp.Boundary(), last);
}

// An attached message (.eml) travels as its own bytes wherever message/rfc822 allows that (7bit,
// or 8bit once the server announced 8BITMIME, which the envelope then names); otherwise its exact
// bytes as a base64 file, since no other encoding is allowed for message/rfc822.
void TestSmtpComposition::attachedMessageForms_data() {
    QTest::addColumn<QByteArray>("original");
    QTest::addColumn<bool>("eightBitMime");
    QTest::addColumn<QByteArray>("encoding"); // empty: base64 as application/octet-stream

    const QByteArray seven = "Subject: x\r\nFrom: a@b\r\n\r\n.\r\nline\r\n..two\r\n";
    const QByteArray eight = "Subject: =?utf-8?q?=C3=A1?=\r\n\r\nJ\xC3\xB6ssz?\r\n.\r\n";
    QTest::newRow("7-bit, dots stuffed") << seven << false << QByteArray("7bit");
    QTest::newRow("no last line end") << QByteArray("Subject: x\r\n\r\nend") << false << QByteArray("7bit");
    QTest::newRow("8-bit, server with 8BITMIME") << eight << true << QByteArray("8bit");
    QTest::newRow("8-bit, server without") << eight << false << QByteArray();
    QTest::newRow("bare LF") << QByteArray("Subject: x\n\nbody\n") << true << QByteArray();
    QTest::newRow("bare CR at the end") << QByteArray("Subject: x\r\n\r\nbody\r") << true << QByteArray();
    QTest::newRow("NUL") << QByteArray("Subject: x\r\n\r\na\0b\r\n", 19) << true << QByteArray();
    QTest::newRow("line of 999") << "Subject: x\r\n\r\n" + QByteArray(999, 'a') + "\r\n" << true << QByteArray();
    QTest::newRow("line of 998") << "Subject: x\r\n\r\n" + QByteArray(998, 'a') + "\r\n" << false
                                  << QByteArray("7bit");
}

void TestSmtpComposition::attachedMessageForms() {
    QFETCH(QByteArray, original);
    QFETCH(bool, eightBitMime);
    QFETCH(QByteArray, encoding);
    QTemporaryDir dir;
    Fixture f;
    f.smtp.UserName.clear();
    if (eightBitMime)
        f.peer.Replies["EHLO"] = {"250-peer\r\n250-8BITMIME\r\n250 SIZE 100000\r\n"};
    f.smtp.PostMessage().Attachments().Add(WriteFile(dir, "Tárgy.eml", original));
    f.smtp.Connect();
    // The attached message asks for EHLO, plain connection or not.
    QVERIFY2(f.peer.Commands.first().startsWith("EHLO "), f.peer.Commands.first().constData());
    f.smtp.DeliverMessage();
    f.smtp.Disconnect();
    const QByteArray boundary = QByteArray::fromStdString(f.smtp.Boundary());
    const QByteArray data = f.peer.Data;
    QByteArray mailFrom;
    for (const QByteArray& c : f.peer.Commands)
        if (c.startsWith("MAIL FROM:"))
            mailFrom = c;
    QCOMPARE(mailFrom, QByteArray("MAIL FROM:<from@example.org>") +
                           (encoding == "8bit" ? " BODY=8BITMIME" : ""));
    const QByteArray header = data.left(data.indexOf("\r\n\r\n") + 2);
    QCOMPARE(header.contains("\r\nContent-Transfer-Encoding: 8bit\r\n"), encoding == "8bit");
    QByteArray expected;
    if (encoding.isEmpty()) {
        expected = "--" + boundary +
                   "\r\nContent-Type: application/octet-stream; name*=utf-8''T%C3%A1rgy.eml\r\n"
                   "Content-Transfer-Encoding: base64\r\n"
                   "Content-Disposition: attachment; filename*=utf-8''T%C3%A1rgy.eml\r\n\r\n" +
                   Base64Lines(original) + "--" + boundary + "--\r\n";
    } else {
        QByteArray stuffed;
        for (const QByteArray& line : original.split('\n'))
            stuffed += (line.startsWith('.') ? "." : "") + line + "\n";
        stuffed.chop(1);
        expected = "--" + boundary + "\r\nContent-Type: message/rfc822; name*=utf-8''T%C3%A1rgy.eml\r\n" +
                   "Content-Transfer-Encoding: " + encoding +
                   "\r\nContent-Disposition: attachment; filename*=utf-8''T%C3%A1rgy.eml\r\n\r\n" + stuffed +
                   "\r\n--" + boundary + "--\r\n";
    }
    QVERIFY2(data.endsWith(expected), data.right(expected.size() + 200).constData());
}

void TestSmtpComposition::dotStuffing() {
    TZenkSMTP smtp;
    for (const char* line : {".", ".x", " .x", "", "plain", "..two"})
        smtp.PostMessage().Body().Add(line);
    smtp.ComposeMessage();
    QCOMPARE(BodyBytes(smtp), QByteArray("..\r\n..x\r\n .x\r\n\r\nplain\r\n...two\r\n"));
}

// The whole multipart body, byte for byte: the text part is text/plain whatever SubType says,
// a 0-byte file gives its part header only, equal names in other folders keep their name, and
// no folder name leaves the machine.
void TestSmtpComposition::attachmentParts() {
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("one") && QDir(dir.path()).mkpath("two"));
    QByteArray random(10000, '\0');
    for (qsizetype i = 0; i < random.size(); ++i)
        random[i] = char(QRandomGenerator::global()->bounded(256));
    const std::string first = WriteFile(dir, "one/same.bin", random);
    const std::string empty = WriteFile(dir, "empty.dat", "");
    const std::string second = WriteFile(dir, "two/same.bin", "abcd");
    TZenkSMTP smtp;
    smtp.SubType = mtHtml;
    TPostMessage& m = smtp.PostMessage();
    m.Body().Add("<p>hi</p>");
    m.Body().Add(".");
    for (const std::string& path : {first, empty, second})
        m.Attachments().Add(path);
    QStringList started, ended;
    smtp.OnEncodeStart = [&](const std::string& e) { started << QString::fromStdString(e); };
    smtp.OnEncodeEnd = [&](const std::string& e) { ended << QString::fromStdString(e); };
    smtp.ComposeMessage();
    // Composing encodes nothing yet: the events come as the encoder reaches each file.
    QVERIFY(started.isEmpty() && ended.isEmpty());

    const QByteArray b = QByteArray::fromStdString(smtp.Boundary());
    QCOMPARE(HeaderLines(smtp).last(), "Content-Type: multipart/mixed; boundary=\"" + b + "\"");
    const QByteArray expected = "--" + b +
                                "\r\nContent-Type: text/plain; charset=us-ascii\r\n"
                                "Content-Transfer-Encoding: 7bit\r\n\r\n" +
                                "<p>hi</p>\r\n..\r\n" + PartHeader(b, "same.bin") + Base64Lines(random) +
                                PartHeader(b, "empty.dat") + PartHeader(b, "same.bin") + Base64Lines("abcd") +
                                "--" + b + "--\r\n";
    QCOMPARE(BodyBytes(smtp), expected);
    const QStringList all{QString::fromStdString(first), QString::fromStdString(empty),
                          QString::fromStdString(second)};
    QCOMPARE(started, all);
    QCOMPARE(ended, all);
    QVERIFY(!BodyBytes(smtp).contains(dir.path().toUtf8()));
}

// A uuencoded line can begin with "."; it is stuffed like any other.
void TestSmtpComposition::uuencodedLinesStuffed() {
    QTemporaryDir dir;
    TZenkSMTP smtp;
    smtp.EncodeType = uuCode;
    smtp.PostMessage().Attachments().Add(WriteFile(dir, "f", QByteArray(14, 'a'))); // length char "."
    smtp.ComposeMessage();
    const QByteArray body = BodyBytes(smtp);
    QVERIFY2(body.contains("Content-Transfer-Encoding: x-uuencode\r\nContent-Disposition: attachment; "
                           "filename=\"f\"\r\n\r\nbegin 644 f\r\n..86%A86%A86%A86%A86$\r\n`\r\nend\r\n--"),
             body.constData());
}

// On Linux ":" and "\\" are characters of a file name: only the folder part goes.
void TestSmtpComposition::colonAndBackslashStayInTheName() {
    TZenkSMTP smtp;
    QTemporaryDir dir;
    const std::string path = WriteFile(dir, "c:\\docs\\report.txt", "x");
    smtp.PostMessage().Attachments().Add(path);
    smtp.ComposeMessage();
    QVERIFY2(BodyBytes(smtp).contains("filename=\"c:\\\\docs\\\\report.txt\"\r\n"),
             BodyBytes(smtp).constData());
}

// A missing file: OnAttachmentNotFound with the entry, then the open failure; nothing is sent.
void TestSmtpComposition::missingAttachment() {
    QTemporaryDir dir;
    const std::string present = WriteFile(dir, "here.txt", "x");
    const std::string missing = dir.filePath("gone.txt").toStdString();
    Fixture f;
    f.smtp.PostMessage().Attachments().Add(present);
    f.smtp.PostMessage().Attachments().Add(missing);
    QStringList notFound, started;
    f.smtp.OnAttachmentNotFound = [&](const std::string& e) { notFound << QString::fromStdString(e); };
    f.smtp.OnEncodeStart = [&](const std::string& e) { started << QString::fromStdString(e); };
    f.smtp.Connect();
    QCOMPARE(FailureOf([&] { f.smtp.DeliverMessage(); }),
             "Cannot open file " + QString::fromStdString(missing));
    QCOMPARE(notFound, QStringList{QString::fromStdString(missing)});
    QCOMPARE(started, QStringList{}); // nothing was encoded
    QVERIFY(!f.smtp.Busy());
    f.smtp.Disconnect();
    QCOMPARE(f.peer.Commands, (QList<QByteArray>{"HELO client.example.org", "QUIT"}));
    QCOMPARE(f.smtp.PostMessage().Attachments().Count(), 2);
}

// A folder where the file should be cannot be read as one.
void TestSmtpComposition::folderAsAttachment() {
    QTemporaryDir dir;
    TZenkSMTP smtp;
    smtp.PostMessage().Attachments().Add(dir.path().toStdString());
    QVERIFY(FailureOf([&] { smtp.ComposeMessage(); }).startsWith("Cannot open file"));
}

// An attachment of many blocks: the size known ahead is the size read, every tail of a line
// comes out right (uuencode's 14-byte tail is stuffed), and reading again from the start, or from
// the middle, gives the same bytes.
void TestSmtpComposition::largeAttachmentStreams_data() {
    QTest::addColumn<int>("method");
    QTest::addColumn<int>("size");
    for (int size : {3 * 1000 * 1000, 3 * 1000 * 1000 + 14, 45 * 5826 + 1})
        for (int method : {int(uuMime), int(uuCode)})
            QTest::addRow("%s, %d bytes", method == uuMime ? "base64" : "uuencode", size) << method << size;
}

void TestSmtpComposition::largeAttachmentStreams() {
    QFETCH(int, method);
    QFETCH(int, size);
    QTemporaryDir dir;
    QByteArray random(size, '\0');
    for (qsizetype i = 0; i < random.size(); ++i)
        random[i] = char(QRandomGenerator::global()->bounded(256));
    TZenkSMTP smtp;
    smtp.EncodeType = static_cast<UUMethods>(method);
    smtp.PostMessage().Attachments().Add(WriteFile(dir, "big.bin", random));
    smtp.ComposeMessage();
    const QByteArray body = BodyBytes(smtp);
    QCOMPARE(body.size(), qsizetype(smtp.BodyStream().Size()));
    const QByteArray b = QByteArray::fromStdString(smtp.Boundary());
    const qsizetype start = body.indexOf("\r\n\r\n", body.indexOf("Content-Disposition")) + 4;
    const qsizetype end = body.lastIndexOf("--" + b + "--\r\n");
    QByteArray text = body.mid(start, end - start);
    if (method == uuMime) {
        QVERIFY(text == Base64Lines(random));
    } else {
        QVERIFY(text.startsWith("begin 644 big.bin\r\n") && text.endsWith("`\r\nend\r\n"));
        // Undo the stuffing and decode every line by its length character.
        QByteArray decoded;
        for (QByteArray line : text.split('\n').mid(1)) {
            line.chop(1);
            if (line.startsWith(".."))
                line.remove(0, 1);
            if (line.isEmpty() || line == "`" || line == "end")
                continue;
            const int n = (line[0] - 0x20) & 63;
            QByteArray bits;
            for (qsizetype i = 1; i < line.size(); ++i)
                bits += char((line[i] - 0x20) & 63);
            for (int i = 0; i < n; ++i) {
                const int g = i / 3 * 4, k = i % 3;
                const auto at = [&](qsizetype j) { return j < bits.size() ? int(bits[j]) : 0; };
                const int v0 = at(g + k), v1 = at(g + k + 1);
                decoded += char(k == 0   ? (v0 << 2) | (v1 >> 4)
                                : k == 1 ? (v0 << 4) | (v1 >> 2)
                                         : (v0 << 6) | v1);
            }
        }
        QVERIFY(decoded == random);
        QCOMPARE(text.contains("\r\n.."), size % 45 == 14);
    }
    QVERIFY(BodyBytes(smtp) == body);
    smtp.BodyStream().SetPosition(int32_t(start + 1000));
    QByteArray middle(5000, '\0');
    QCOMPARE(smtp.BodyStream().Read(middle.data(), 5000), 5000);
    QVERIFY(middle == body.mid(start + 1000, 5000));
}

// A file that lost bytes between composition and sending fails the read instead of sending less
// than the size announced.
void TestSmtpComposition::attachmentShrunkBeforeSending() {
    QTemporaryDir dir;
    const std::string path = WriteFile(dir, "f.bin", QByteArray(2 * 1000 * 1000, 'x'));
    TZenkSMTP smtp;
    smtp.PostMessage().Attachments().Add(path);
    smtp.ComposeMessage();
    QVERIFY(QFile::resize(QString::fromStdString(path), 1000));
    QVERIFY(FailureOf([&] { BodyBytes(smtp); }).contains("changed or could not be read"));

    // In a delivery: the data is never ended, and the connection closes without a QUIT that
    // would become part of the message.
    QVERIFY(QFile::resize(QString::fromStdString(path), 2 * 1000 * 1000));
    Fixture f;
    f.smtp.PostMessage().Attachments().Add(path);
    f.smtp.OnSendStart = [&](TObject*) { QFile::resize(QString::fromStdString(path), 1000); };
    f.smtp.Connect();
    QVERIFY(FailureOf([&] { f.smtp.DeliverMessage(); }).contains("changed or could not be read"));
    QVERIFY(!f.smtp.IsConnected());
    QTRY_VERIFY_WITH_TIMEOUT(f.peer.ClientClosed, 10000);
    QCOMPARE(f.peer.Commands,
             (QList<QByteArray>{"HELO client.example.org", "RSET", "MAIL FROM:<from@example.org>",
                                "RCPT TO:<to@example.org>", "DATA"}));
    QCOMPARE(f.smtp.PostMessage().Attachments().Count(), 1);
}

// The stream goes away while its encoder waits for the reader to take the blocks it made.
void TestSmtpComposition::destroyedWhileTheEncoderWaits() {
    QTemporaryDir dir;
    const std::string path = WriteFile(dir, "big.bin", QByteArray(4 << 20, 'x'));
    for (int round = 0; round < 3; ++round) {
        auto stream = std::make_unique<TMessageBodyStream>();
        stream->AppendText("head\r\n");
        stream->AppendAttachment(std::make_unique<TFileStream>(path, fmOpenRead), 4 << 20, uuMime, path);
        char bytes[100];
        QCOMPARE(stream->Read(bytes, sizeof bytes), 100);
        QTest::qWait(50); // the encoder fills its blocks and waits
        QElapsedTimer clock;
        clock.start();
        stream.reset();
        QVERIFY(clock.elapsed() < TMessageBodyStream::StopGraceMs);
    }
}

namespace {
// A file on a disk that stops answering: its reads wait until the test lets them go on.
class TStalledFile : public TFileStream {
public:
    TStalledFile(const std::string& FileName, std::shared_future<void> Released,
                 std::shared_ptr<std::atomic<int>> Reads = std::make_shared<std::atomic<int>>())
        : TFileStream(FileName, fmOpenRead), FReleased(std::move(Released)), FReads(std::move(Reads)) {}
    int32_t Read(void* Buffer, int32_t Count) override {
        ++*FReads;
        FReleased.wait();
        return TFileStream::Read(Buffer, Count);
    }

private:
    std::shared_future<void> FReleased;
    std::shared_ptr<std::atomic<int>> FReads;
};
} // namespace

// An encoder stuck in its file (a disk that stops giving data): the reader's wait keeps serving
// its caller in slices, ends when the caller raises (an abort), and the stream can still be
// cleared, used for other text and destroyed without waiting for the file.
void TestSmtpComposition::stalledFileNeverHoldsTheReader() {
    QTemporaryDir dir;
    const std::string path = WriteFile(dir, "pipe", QByteArray(1000, 'a'));
    std::promise<void> release;
    TMessageBodyStream stream;
    stream.AppendAttachment(std::make_unique<TStalledFile>(path, release.get_future().share()), 1000, uuMime,
                            "pipe");
    QStringList events;
    stream.OnEncoding = [&](const std::string& Label, bool Started) {
        events << QString::fromStdString(Label) + (Started ? " started" : " ended");
    };
    int slices = 0;
    stream.OnWait = [&] {
        if (++slices == 10)
            throw EAbortError("Socket send aborted");
    };
    QByteArray buffer(4096, '\0');
    QElapsedTimer clock;
    clock.start();
    QString failure;
    try {
        stream.Read(buffer.data(), buffer.size());
    } catch (const EAbortError& e) {
        failure = QString::fromStdString(e.Message());
    }
    QCOMPARE(failure, QString("Socket send aborted"));
    QCOMPARE(slices, 10);
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(events, QStringList{"pipe started"});

    // The stuck encoder is left behind; the files it holds are not read again.
    clock.restart();
    stream.Clear();
    QVERIFY(clock.elapsed() < 2 * TMessageBodyStream::StopGraceMs);
    stream.AppendText("fresh\r\n");
    QByteArray fresh(7, '\0');
    stream.SetPosition(0);
    QCOMPARE(stream.Read(fresh.data(), 7), 7);
    QCOMPARE(fresh, QByteArray("fresh\r\n"));
    release.set_value(); // the abandoned encoder's read ends, and with it the thread
    QTest::qWait(100);
}

// No thread to be had (the system's limit of threads reached): the read fails with a clear
// message, nothing is left half-started, and a later read that gets its thread reads from the
// start. In a delivery the data is never ended, and the connection closes without a QUIT that
// would become part of the message.
void TestSmtpComposition::encoderThreadThatCannotStart() {
    QTemporaryDir dir;
    const std::string path = WriteFile(dir, "f.bin", QByteArray(3000, 'x'));
    int attempts = 0;
    const auto noThread = [&attempts](std::function<void()>) -> std::thread {
        ++attempts;
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    TMessageBodyStream stream;
    stream.AppendText("head\r\n");
    stream.AppendAttachment(std::make_unique<TFileStream>(path, fmOpenRead), 3000, uuMime, path);
    stream.StartThread = noThread;
    QByteArray bytes(6, '\0');
    for (int round = 1; round <= 2; ++round) {
        const QString failure = FailureOf([&] { stream.Read(bytes.data(), 6); });
        QVERIFY2(failure.startsWith("The encoder could not start: "), qPrintable(failure));
        QCOMPARE(attempts, round);
        QCOMPARE(stream.Position(), 0);
    }
    stream.StartThread = nullptr;
    QCOMPARE(stream.Read(bytes.data(), 6), 6);
    QCOMPARE(bytes, QByteArray("head\r\n"));

    Fixture f;
    f.smtp.PostMessage().Attachments().Add(path);
    f.smtp.BodyStream().StartThread = noThread;
    f.smtp.Connect();
    const QString failure = FailureOf([&] { f.smtp.DeliverMessage(); });
    QVERIFY2(failure.startsWith("The encoder could not start: "), qPrintable(failure));
    QCOMPARE(attempts, 3);
    QVERIFY(!f.smtp.IsConnected());
    QTRY_VERIFY_WITH_TIMEOUT(f.peer.ClientClosed, 10000);
    QCOMPARE(f.peer.Commands,
             (QList<QByteArray>{"HELO client.example.org", "RSET", "MAIL FROM:<from@example.org>",
                                "RCPT TO:<to@example.org>", "DATA"}));
    QVERIFY(!f.peer.Data.contains("\r\n.\r\n"));

    // With its thread back, the same component delivers the same message.
    f.smtp.BodyStream().StartThread = nullptr;
    QCOMPARE(f.smtp.PostMessage().Attachments().Count(), 1);
    f.smtp.Connect();
    f.smtp.DeliverMessage();
    QVERIFY(f.peer.Data.contains(Base64Lines(QByteArray(3000, 'x'))));
}

// Read from the start again while the encoder is stuck in its file: once the stop's grace is over
// the read fails clearly, and no second encoder is ever started on the file the first one holds.
void TestSmtpComposition::restartNeverJoinsAStuckEncoder() {
    QTemporaryDir dir;
    const std::string path = WriteFile(dir, "pipe", QByteArray(1000, 'a'));
    std::promise<void> release;
    const auto reads = std::make_shared<std::atomic<int>>(0);
    TMessageBodyStream stream;
    // More text than a block: the first block goes to the reader before the encoder reaches the file.
    stream.AppendText(std::string(300 * 1024, 't'));
    stream.AppendAttachment(std::make_unique<TStalledFile>(path, release.get_future().share(), reads), 1000,
                            uuMime, "pipe");
    int slices = 0;
    stream.OnWait = [&] {
        if (++slices == 5)
            throw EAbortError("Socket send aborted");
    };
    QByteArray buffer(300 * 1024, '\0');
    QCOMPARE(stream.Read(buffer.data(), 1000), 1000);
    QVERIFY(FailureOf([&] { stream.Read(buffer.data(), buffer.size()); }) == "Socket send aborted");
    QCOMPARE(reads->load(), 1);

    QElapsedTimer clock;
    clock.start();
    stream.SetPosition(0);
    QCOMPARE(FailureOf([&] { stream.Read(buffer.data(), 10); }),
             QString("An attachment's file stopped giving data; the message cannot be read again"));
    QVERIFY(clock.elapsed() < 2 * TMessageBodyStream::StopGraceMs);
    QTest::qWait(100);
    QCOMPARE(reads->load(), 1);
    release.set_value(); // the stuck encoder's read ends, and with it the thread
    QTest::qWait(100);
}
