#pragma once
// The mail text: header lines, boundary, text and attachment parts.

#include "SmtpTestSupport.h"

#include <QRegularExpression>
#include <QtTest>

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

class TestSmtpComposition : public QObject {
    Q_OBJECT
private slots:
    void headerLinesInOrder() {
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
        QCOMPARE(
            HeaderLines(smtp),
            (QStringList{"From: Kiss Anna <anna@example.org>", "To: a@x, Bela <b@x>, c@x", "CC: d@x",
                         "Subject: =?utf-8?Q?T=C3=A1rgy?=", "X-Mailer: WEB", "Reply-To: reply@x",
                         "Date: 2026.12.15", "Mime-Version: 1.0",
                         "Content-Type: text/plain; charset=us-ascii", "Content-Transfer-Encoding: 7bit"}));
        QVERIFY(smtp.FinalHeader().IndexOfHeader("Message-ID") >= 0);
    }

    void shortenedHeader() {
        TZenkSMTP smtp;
        smtp.PostMessage().ToBlindCarbonCopy().Add("hidden@x");
        smtp.PostMessage().Body().Add("x");
        smtp.Charset = "";
        smtp.ComposeMessage();
        QCOMPARE(HeaderLines(smtp),
                 (QStringList{"From: <>", "Mime-Version: 1.0", "Content-Type: text/plain; charset=us-ascii",
                              "Content-Transfer-Encoding: 7bit"}));
    }

    void subTypes_data() {
        QTest::addColumn<int>("subType");
        QTest::addColumn<QString>("line");
        QTest::newRow("plain") << int(mtPlain) << "Content-Type: text/plain; charset=iso-8859-2";
        QTest::newRow("enriched") << int(mtEnriched) << "Content-Type: text/enriched; charset=iso-8859-2";
        QTest::newRow("sgml") << int(mtSgml) << "Content-Type: text/sgml; charset=iso-8859-2";
        QTest::newRow("tab") << int(mtTabSeperated)
                             << "Content-Type: text/tab-separated-values; charset=iso-8859-2";
        QTest::newRow("html") << int(mtHtml) << "Content-Type: text/html; charset=iso-8859-2";
    }
    void subTypes() {
        QFETCH(int, subType);
        QFETCH(QString, line);
        TZenkSMTP smtp;
        smtp.SubType = static_cast<TSubType>(subType);
        smtp.Charset = "iso-8859-2";
        smtp.PostMessage().Body().Add("\xe1rv\xedz"); // "árvíz" in that code page
        smtp.ComposeMessage();
        const QStringList lines = HeaderLines(smtp);
        QCOMPARE(lines.mid(lines.size() - 2),
                 (QStringList{line, "Content-Transfer-Encoding: quoted-printable"}));
        QCOMPARE(BodyBytes(smtp), QByteArray("=E1rv=EDz\r\n"));
    }

    void boundaryForm() {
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

    void dotStuffing() {
        TZenkSMTP smtp;
        for (const char* line : {".", ".x", " .x", "", "plain", "..two"})
            smtp.PostMessage().Body().Add(line);
        smtp.ComposeMessage();
        QCOMPARE(BodyBytes(smtp), QByteArray("..\r\n..x\r\n .x\r\n\r\nplain\r\n...two\r\n"));
    }

    // The whole multipart body, byte for byte: the text part is text/plain whatever SubType says,
    // a 0-byte file gives its part header only, equal names in other folders keep their name, and
    // no folder name leaves the machine.
    void attachmentParts() {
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

        const QByteArray b = QByteArray::fromStdString(smtp.Boundary());
        QCOMPARE(HeaderLines(smtp).last(), "Content-Type: multipart/mixed; boundary=\"" + b + "\"");
        const QByteArray expected = "--" + b +
                                    "\r\nContent-Type: text/plain; charset=us-ascii\r\n"
                                    "Content-Transfer-Encoding: 7bit\r\n\r\n" +
                                    "<p>hi</p>\r\n..\r\n" + PartHeader(b, "same.bin") + Base64Lines(random) +
                                    PartHeader(b, "empty.dat") + PartHeader(b, "same.bin") +
                                    Base64Lines("abcd") + "--" + b + "--\r\n";
        QCOMPARE(BodyBytes(smtp), expected);
        const QStringList all{QString::fromStdString(first), QString::fromStdString(empty),
                              QString::fromStdString(second)};
        QCOMPARE(started, all);
        QCOMPARE(ended, all);
        QVERIFY(!BodyBytes(smtp).contains(dir.path().toUtf8()));
    }

    // A uuencoded line can begin with "."; it is stuffed like any other.
    void uuencodedLinesStuffed() {
        QTemporaryDir dir;
        TZenkSMTP smtp;
        smtp.EncodeType = uuCode;
        smtp.PostMessage().Attachments().Add(WriteFile(dir, "f", QByteArray(14, 'a'))); // length char "."
        smtp.ComposeMessage();
        const QByteArray body = BodyBytes(smtp);
        QVERIFY2(
            body.contains("Content-Transfer-Encoding: x-uuencode\r\nContent-Disposition: attachment; "
                          "filename=\"f\"\r\n\r\nbegin 644 f\r\n..86%A86%A86%A86%A86$\r\n`\r\nend\r\n--"),
            body.constData());
    }

    void windowsStylePathName() {
        TZenkSMTP smtp;
        QTemporaryDir dir;
        const std::string path = WriteFile(dir, "c:\\docs\\report.txt", "x");
        smtp.PostMessage().Attachments().Add(path);
        smtp.ComposeMessage();
        QVERIFY(BodyBytes(smtp).contains("filename=\"report.txt\"\r\n"));
    }

    // A missing file: OnAttachmentNotFound with the entry, then the open failure; nothing is sent.
    void missingAttachment() {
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
        QCOMPARE(started, QStringList{QString::fromStdString(present)});
        QVERIFY(!f.smtp.Busy());
        f.smtp.Disconnect();
        QCOMPARE(f.peer.Commands, (QList<QByteArray>{"HELO client.example.org", "QUIT"}));
        QCOMPARE(f.smtp.PostMessage().Attachments().Count(), 2);
    }

    // A folder where the file should be cannot be read as one.
    void folderAsAttachment() {
        QTemporaryDir dir;
        TZenkSMTP smtp;
        smtp.PostMessage().Attachments().Add(dir.path().toStdString());
        QVERIFY(FailureOf([&] { smtp.ComposeMessage(); }).startsWith("Cannot open file"));
    }
};
