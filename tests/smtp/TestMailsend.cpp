/*
 * Runs the mailsend program as a user would and judges it from outside, by its exit code, its
 * output and the time it took. The usage tests need no server. The delivery tests start the script
 * in its serve mode and examine the saved envelope and the parsed message, while the failure tests
 * start its peer mode with a named misbehaviour. Tests that need a directory or server make their
 * own, so no such state passes between them. The exit codes expected are 0 for sent, 1 for not
 * sent, 2 for wrong usage and 3 for sent to some recipients only.
 */
#include "TestMailsend.h"

#include "MailServerProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

// Qt Test calls this before the other tests and skips them when it fails, so a missing program is
// reported once, with its path, and not as a failed run in test after test.
void TestMailsend::initTestCase() {
    QVERIFY2(QFile::exists(mailsendtest::Mailsend()), qPrintable(mailsendtest::Mailsend()));
    QVERIFY(QFile::exists(mailsendtest::Python));
}

// Every option on a line of its own, its help below it indented; nothing else in the block.
void TestMailsend::help() {
    const auto run = mailsendtest::RunMailsend({"--help"}, {});
    QCOMPARE(run.ExitCode, 0);
    QVERIFY(run.Out.startsWith("Usage: mailsend --host HOST --from ADDRESS [options] < body.txt\n"));
    const QList<QByteArray> lines = run.Out.split('\n');
    // indexOf gives -1 when the heading is missing, which the added 1 turns into 0; the check
    // below relies on that.
    const qsizetype first = lines.indexOf("Options:") + 1;
    QVERIFY(first > 0);
    // Two blanks, the long option, perhaps the upper-case name of its value, then the start of its
    // help text. The first capture is the option alone, as it goes into the list.
    const QRegularExpression optionLine("^  (--[a-z-]+)( [A-Z]+)? +\\S");
    // Help text that runs on starts exactly in column 24, so a change of the help's layout has to
    // change this number too.
    const QRegularExpression continuation("^ {23}\\S");
    QStringList listed;
    qsizetype i = first;
    for (; i < lines.size() && !lines[i].isEmpty(); ++i) {
        const QString line = QString::fromUtf8(lines[i]);
        // Dropping three characters removes the indent and the first dash of the line's own
        // option, so a " --" found after that belongs to a second option on the same line. The
        // --security line is exempt.
        QVERIFY2(!line.mid(3).contains(" --") || line.contains("--security"), qPrintable(line));
        if (const QRegularExpressionMatch m = optionLine.match(line); m.hasMatch())
            listed << m.captured(1);
        else
            QVERIFY2(continuation.match(line).hasMatch(), qPrintable(line));
    }
    // The order counts as well: a new option must be entered here at the place where the help
    // shows it.
    QCOMPARE(listed, (QStringList{"--host", "--port", "--security", "--cafile", "--user", "--from", "--name",
                                  "--to", "--cc", "--bcc", "--subject", "--date", "--attach", "--uuencode",
                                  "--userid", "--timeout", "--report-level", "--help", "--version"}));
    // What follows the block is the blank line that ended the loop, the closing sentence, and the
    // empty piece that split leaves behind the last line feed.
    QCOMPARE(lines.mid(i), (QList<QByteArray>{"", "At least one --to, --cc or --bcc is needed.", ""}));
    QVERIFY2(!run.Out.contains("prefix"), run.Out.constData());
}

void TestMailsend::version() {
    const auto run = mailsendtest::RunMailsend({"--version"}, {});
    QCOMPARE(run.ExitCode, 0);
    // The whole output is compared, so a new version number has to be entered here as well.
    QCOMPARE(run.Out, QByteArray("mailsend 1.0.0\n"));
    QCOMPARE(run.Err, QByteArray());
}

void TestMailsend::usageErrors_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    // A complete command line to which many rows add a single mistake, so that the message
    // expected can come from that mistake only.
    const QStringList ok{"--host", "h", "--from", "a@x", "--to", "b@x"};
    QTest::newRow("no host") << QStringList{"--from", "a@x", "--to", "b@x"} << "--host is required";
    QTest::newRow("empty host") << QStringList{"--host=", "--from", "a@x", "--to", "b@x"}
                                << "--host is required";
    QTest::newRow("no from") << QStringList{"--host", "127.0.0.1", "--to", "b@x"} << "--from is required";
    QTest::newRow("no recipient") << QStringList{"--host", "127.0.0.1", "--from", "a@x"}
                                  << "at least one --to, --cc or --bcc is required";
    // Blank entries of a comma list are dropped, so this --to has a value and still names nobody.
    QTest::newRow("only commas") << QStringList{"--host", "h", "--from", "a@x", "--to", " , ,"}
                                 << "at least one --to, --cc or --bcc is required";
    QTest::newRow("bad port") << ok + QStringList{"--port", "70000"}
                              << "--port needs a number from 1 to 65535";
    // The whole value must be a number: 25x is refused and not read as 25. This row also covers
    // the --port=value form.
    QTest::newRow("port not a number")
        << ok + QStringList{"--port=25x"} << "--port needs a number from 1 to 65535";
    // Zero is allowed here, unlike for the port, and the upper limit is the largest signed 32-bit
    // number.
    QTest::newRow("negative time-out")
        << ok + QStringList{"--timeout", "-1"} << "--timeout needs a number from 0 to 2147483647";
    QTest::newRow("report level") << ok + QStringList{"--report-level", "256"}
                                  << "--report-level needs a number from 0 to 255";
    QTest::newRow("security") << ok + QStringList{"--security", "ssl"}
                              << "--security takes none, starttls or tls";
    // The unknown option is named without its value: --smtps and --smtps=1 give the same message.
    QTest::newRow("unknown") << ok + QStringList{"--smtps"} << "unknown option --smtps";
    QTest::newRow("unknown with a value") << ok + QStringList{"--smtps=1"} << "unknown option --smtps";
    QTest::newRow("short option") << ok + QStringList{"-h"} << "unknown option -h";
    QTest::newRow("not an option") << ok + QStringList{"body.txt"} << "unknown option body.txt";
    QTest::newRow("missing value") << QStringList{"--host", "h", "--from", "a@x", "--to"}
                                   << "--to needs a value";
    QTest::newRow("value for a switch") << ok + QStringList{"--uuencode=yes"} << "--uuencode takes no value";
    QTest::newRow("password on the command line")
        << ok + QStringList{"--password", "secret"}
        << "the password is read from the environment variable MAILSEND_PASSWORD only";
    // Here --password has no value, yet the answer is the one about the environment variable, not
    // "needs a value". The option has to be recognised before its value is looked for.
    QTest::newRow("password at the end")
        << ok + QStringList{"--password"}
        << "the password is read from the environment variable MAILSEND_PASSWORD only";
    // mailsend inherits the environment of the test, since RunMailsend sets none of its own. This
    // row therefore needs MAILSEND_PASSWORD to be absent where the tests run.
    QTest::newRow("--user without the password")
        << ok + QStringList{"--user", "anna", "--security", "tls"}
        << "--user needs the password in the environment variable MAILSEND_PASSWORD";
    // An address that is not one address goes nowhere.
    QTest::newRow("ESMTP parameter in --cc") << ok + QStringList{"--cc", "d@example.org> NOTIFY=NEVER"}
                                             << "invalid address: d@example.org> NOTIFY=NEVER";
    // In the SMTP command the address stands between angle brackets, so a ">" inside it would end
    // it early and turn the rest into a parameter of the command. The value is refused whole, not
    // cut at the bracket.
    QTest::newRow("invalid --from") << QStringList{"--host",        "127.0.0.1", "--from",
                                                   "a@x> SMTPUTF8", "--to",      "b@x"}
                                    << "invalid address: a@x> SMTPUTF8";
    // The help offers an address or "Name <address>", the forms the address rule takes.
    QTest::newRow("prefixed --to") << QStringList{"--host", "127.0.0.1", "--from",
                                                  "a@x",    "--to",      "x:anna@example.org"}
                                   << "invalid address: x:anna@example.org";
    QTest::newRow("name form with more after it")
        << QStringList{"--host", "127.0.0.1", "--from", "Real Name <me@example.org> SIZE=1", "--to", "b@x"}
        << "invalid address: Real Name <me@example.org> SIZE=1";
}

void TestMailsend::usageErrors() {
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const auto run = mailsendtest::RunMailsend(args, {});
    QCOMPARE(run.ExitCode, 2);
    // Standard error is compared in full, so one message and the hint are all that may appear,
    // whatever else is wrong with the command line.
    QCOMPARE(QString::fromUtf8(run.Err), "mailsend: " + message + "\nTry 'mailsend --help'.\n");
}

// Recipients given more than once or as comma lists each get a RCPT of their own; a comma in a
// name, quoted or not, stays in the name. The headers show them as given.
void TestMailsend::recipientLists() {
    using namespace mailsendtest;
    // Declared before the server and so destroyed after it: the server has ended by the time its
    // directory is removed.
    QTemporaryDir dir;
    const QString mailDir = dir.filePath("mail");
    Server server({"serve", "--dir", mailDir});
    QVERIFY2(server.Port != 0, server.Errors().constData());
    const auto run = RunMailsend(
        {"--host", "127.0.0.1", "--port", QString::number(server.Port), "--from", "sender@example.org",
         "--to", "c@example.org, e@example.org", "--to", "\"Kiss, Anna\" <anna@example.org>", "--cc",
         "f@example.org,,g@example.org,", "--cc", "Hanna <h@example.org>, Kiss, Béla <k@example.org>",
         "--bcc", "i@example.org,j@example.org", "--timeout", "20000"},
        "text\n");
    QVERIFY2(run.ExitCode == 0, run.Err.constData());

    QFile envelope(mailDir + "/message-1.json");
    QVERIFY(envelope.open(QIODevice::ReadOnly));
    const QJsonArray recipients = QJsonDocument::fromJson(envelope.readAll())["rcpt_tos"].toArray();
    // The order is part of the check: three from --to, then four from --cc, then two from --bcc,
    // each group as given on the command line.
    QCOMPARE(recipients, (QJsonArray{"c@example.org", "e@example.org", "anna@example.org", "f@example.org",
                                     "g@example.org", "h@example.org", "k@example.org", "i@example.org",
                                     "j@example.org"}));
    const QJsonArray messages = InspectMessages(mailDir);
    // Nine recipients share one message; it is not sent once for each of them.
    QCOMPARE(messages.size(), 1);
    const QJsonObject m = messages[0].toObject();
    QCOMPARE(m["defects"].toArray(), QJsonArray());
    QCOMPARE(m["to"].toArray(),
             (QJsonArray{QJsonObject{{"name", ""}, {"address", "c@example.org"}},
                         QJsonObject{{"name", ""}, {"address", "e@example.org"}},
                         QJsonObject{{"name", "Kiss, Anna"}, {"address", "anna@example.org"}}}));
    QCOMPARE(m["cc"].toArray(),
             (QJsonArray{QJsonObject{{"name", ""}, {"address", "f@example.org"}},
                         QJsonObject{{"name", ""}, {"address", "g@example.org"}},
                         QJsonObject{{"name", "Hanna"}, {"address", "h@example.org"}},
                         QJsonObject{{"name", "Kiss, Béla"}, {"address", "k@example.org"}}}));
}

// "Name <address>" as the sender passes the usage check and the client alike: the envelope
// takes the address, the From line the name (unless --name gives another).
void TestMailsend::senderWithName_data() {
    // Options added to the common command line; only the last row has some.
    QTest::addColumn<QStringList>("more");
    QTest::addColumn<QString>("name");
    QTest::newRow("name in the entry") << QStringList{} << "Real Name";
    QTest::newRow("quoted name") << QStringList{} << "Kiss, Anna";
    QTest::newRow("--name wins") << QStringList{"--name", "Other"} << "Other";
}

void TestMailsend::senderWithName() {
    using namespace mailsendtest;
    QFETCH(QStringList, more);
    QFETCH(QString, name);
    QTemporaryDir dir;
    const QString mailDir = dir.filePath("mail");
    Server server({"serve", "--dir", mailDir});
    QVERIFY2(server.Port != 0, server.Errors().constData());
    // The tag of the row picks the form of the sender. If the "quoted name" row were renamed here
    // or there alone, it would send "Real Name" and fail on the name it expects.
    const QString from = QString(QTest::currentDataTag()) == QLatin1String("quoted name")
                             ? "\"Kiss, Anna\" <me@example.org>"
                             : "Real Name <me@example.org>";
    const auto run = RunMailsend(QStringList{"--host", "127.0.0.1", "--port", QString::number(server.Port),
                                             "--from", from, "--to", "b@example.org", "--timeout", "20000"} +
                                     more,
                                 "text\n");
    QVERIFY2(run.ExitCode == 0, run.Err.constData());
    QFile envelope(mailDir + "/message-1.json");
    QVERIFY(envelope.open(QIODevice::ReadOnly));
    // The envelope must hold the bare address, without the name or the angle brackets.
    QCOMPARE(QJsonDocument::fromJson(envelope.readAll())["mail_from"].toString(), QString("me@example.org"));
    const QJsonArray messages = InspectMessages(mailDir);
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages[0].toObject()["from"].toArray(),
             (QJsonArray{QJsonObject{{"name", name}, {"address", "me@example.org"}}}));
}

// A server that refuses the message before its end is heard: its reply is the reason given,
// whether it then closes, resets or stops reading.
void TestMailsend::refusalBeforeTheEndOfData_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("close") << "close";
    QTest::newRow("reset") << "reset";
    QTest::newRow("stay") << "stay";
}

void TestMailsend::refusalBeforeTheEndOfData() {
    using namespace mailsendtest;
    QFETCH(QString, how);
    QTemporaryDir dir;
    // 32 MiB grow by a third in base64, to about 43 MiB, so much of the message is still unsent
    // when the refusal arrives.
    const QString file = WriteBytes(dir, "a.bin", RandomBytes(32 << 20));
    Server server({"peer", "refuse-in-data:" + how});
    QVERIFY(server.Port != 0);
    const auto run = RunMailsend({"--host", "127.0.0.1", "--port", QString::number(server.Port), "--from",
                                  "a@x", "--to", "b@x", "--attach", file, "--timeout", "10000"},
                                 "text\n", 30000);
    // Compared before the time: a run killed at its limit keeps Ms at 0 and would pass the time
    // check, but its exit code is -1.
    QCOMPARE(run.ExitCode, 1);
    QCOMPARE(run.Err, QByteArray("mailsend: not sent: 554 5.3.4 Message too big for system\n"));
    // Below the time-out of 10000 ms, so the run must have ended by the server's reply and not by
    // waiting in vain.
    QVERIFY2(run.Ms < 8000, QByteArray::number(run.Ms).constData());
}

// A server that stops reading mid-body: the time-out counts from the send's last progress, not
// from the last few bytes the kernel took.
void TestMailsend::stalledBodyEndsByTheTimeOut() {
    using namespace mailsendtest;
    QTemporaryDir dir;
    // Twice the size used for the refusals: the send has to be still going on when the server
    // stops reading.
    const QString file = WriteBytes(dir, "a.bin", RandomBytes(64 << 20));
    Server server({"peer", "stop-reading:1000000"});
    QVERIFY(server.Port != 0);
    const auto run = RunMailsend({"--host", "127.0.0.1", "--port", QString::number(server.Port), "--from",
                                  "a@x", "--to", "b@x", "--attach", file, "--timeout", "3000"},
                                 "text\n", 30000);
    QCOMPARE(run.ExitCode, 1);
    QCOMPARE(
        run.Err,
        QByteArray(
            "mailsend: not sent: the server did not answer in time (timed out after 3000 ms sending)\n"));
    // The clock starts before the process does, so the upper limit leaves 2500 ms beyond the
    // time-out for starting, encoding and sending up to the stall. A time-out that began anew with
    // each few bytes taken would run past it. The lower limit allows for timers that fire slightly
    // early.
    QVERIFY2(run.Ms >= 2900 && run.Ms < 5500, QByteArray::number(run.Ms).constData());
}

// Copy and blind-copy recipients and three attachments reach a real server whole.
void TestMailsend::deliversToRealServer() {
    using namespace mailsendtest;
    QTemporaryDir dir;
    // The three sizes end base64 in different ways: 100003 is 3 * 33334 + 1 and needs two padding
    // signs, the empty file has no data at all, and 2 MiB, 2097152 bytes, leave a remainder of 2
    // and need one.
    const QString random = WriteBytes(dir, "random.bin", RandomBytes(100003));
    const QString empty = WriteBytes(dir, "empty.dat", {});
    const QString big = WriteBytes(dir, "big.bin", RandomBytes(2 << 20));
    const QString mailDir = dir.filePath("mail");
    Server server({"serve", "--dir", mailDir});
    QVERIFY2(server.Port != 0, server.Errors().constData());
    // The second line starts with a dot, which SMTP doubles on the way and the server takes off
    // again; the blank line must survive as well.
    const QByteArray body = "Hello,\n.a line with a dot\n\nlast line\n";
    const auto run = RunMailsend({"--host",         "127.0.0.1",
                                  "--port",         QString::number(server.Port),
                                  "--from",         "sender@example.org",
                                  "--name",         "Sender ",
                                  "--to",           "Anna <anna@example.org>",
                                  "--cc",           "bela@example.org",
                                  "--bcc",          "cili@example.org",
                                  "--subject",      "Three files",
                                  "--attach",       random,
                                  "--attach",       empty,
                                  "--attach",       big,
                                  "--timeout",      "20000",
                                  "--report-level", "1"},
                                 body);
    QVERIFY2(run.ExitCode == 0, run.Err.constData());
    QVERIFY(run.Err.contains("250")); // the server's replies, reported at level 1

    QProcess check;
    // The blind-copy recipient is listed twice, as one of the envelope's recipients and as hidden,
    // because the message has to reach that address without showing it.
    check.start(Python, {Script(),   "check",
                         "--dir",    mailDir,
                         "--sender", "sender@example.org",
                         "--rcpt",   "anna@example.org",
                         "--rcpt",   "bela@example.org",
                         "--rcpt",   "cili@example.org",
                         "--hidden", "cili@example.org",
                         "--attach", random,
                         "--attach", empty,
                         "--attach", big,
                         "--body",   QString::fromUtf8(body)});
    QVERIFY(check.waitForFinished(60000));
    QVERIFY2(check.exitCode() == 0, check.readAllStandardError().constData());
}

// Messages that strict servers take and every reader shows as written: no defect, every header
// line 7-bit and within 998 octets, a valid and current Date, a Message-ID of its own, the text
// and every attachment as they were sent.
void TestMailsend::formOfMessages_data() {
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("copies");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<bool>("uuencode");
    // 18 characters repeated 166 times and 4 more make 2992, about three times the 998 that a line
    // of a message may have. The text has to be encoded to fit, and come back as one line.
    const QByteArray longLine = QByteArray("lorem ipsum dolor ").repeated(166) + "end.";
    QTest::newRow("ascii") << "Hello"
                           << "Anna Kiss" << 0 << QByteArray("Plain text.\nSecond line.\n") << QStringList{}
                           << false;
    QTest::newRow("hungarian body") << "Levél"
                                    << "Anna" << 0
                                    << QByteArray("Árvíztűrő tükörfúrógép.\nŐszi ünnep – jó!\n")
                                    << QStringList{} << false;
    // The subject is too long for one header line of 78 characters even before it is encoded, so
    // it has to be split into several encoded pieces and come back without a gap or a broken
    // letter.
    QTest::newRow("hungarian subject, name, file name")
        << "Árvíztűrő tükörfúrógép: az őszi ünnepi jelentés, hosszan, sok szóval és ékezettel"
        << "Kovács Éva" << 0 << QByteArray("Csatolva.\n") << QStringList{"jelentés ősszel.pdf"} << false;
    // The empty name is a case of its own: the From line then holds the address alone.
    QTest::newRow("3000-character line") << "Long"
                                         << "" << 0 << longLine + "\nshort\n"
                                         << QStringList{} << false;
    // The fifty entries, with a comma and a blank between them, come to 1478 characters, more than
    // a single line may hold, so the Cc header must be folded. The comma in the sender's name must
    // not split it into two addresses.
    QTest::newRow("50 copy recipients")
        << "Many"
        << "Anna, the sender" << 50 << QByteArray("To all.\n") << QStringList{} << false;
    // The second name has blanks, quotation marks and a letter outside ASCII, so it needs both
    // quoting and encoding in the header.
    QTest::newRow("attachments base64")
        << "Files"
        << "Anna" << 0 << QByteArray("Two files.\n") << QStringList{"data.bin", "kép \"1\".png"} << false;
    QTest::newRow("attachments uuencode")
        << "Files"
        << "Anna" << 0 << QByteArray("Two files.\n") << QStringList{"data.bin", "kép \"1\".png"} << true;
    // On Linux ":" and "\\" belong to a file name.
    QTest::newRow("colon and backslash in names")
        << "Names"
        << "Anna" << 0 << QByteArray("Two files.\n") << QStringList{"report:2024 (final).txt", "a\\b.txt"}
        << false;
    // A lone dot would end the data if it were not doubled, and "..two" must not lose a dot of its
    // own. Some mail stores put a ">" before lines that begin with "From ", so both that form and
    // an already quoted line have to arrive unchanged.
    QTest::newRow("dot and From lines")
        << "Lines"
        << "Anna" << 0 << QByteArray(".\n.hidden\nFrom the start\n>From quoted\n..two\nend\n")
        << QStringList{} << false;
}

void TestMailsend::formOfMessages() {
    using namespace mailsendtest;
    QFETCH(QString, subject);
    QFETCH(QString, name);
    QFETCH(int, copies);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, files);
    QFETCH(bool, uuencode);
    QTemporaryDir dir;
    const QString mailDir = dir.filePath("mail");
    Server server({"serve", "--dir", mailDir});
    QVERIFY2(server.Port != 0, server.Errors().constData());
    QStringList args{
        "--host",    "127.0.0.1", "--port", QString::number(server.Port), "--from",    "anna@example.org",
        "--name",    name,        "--to",   "Béla <bela@example.org>",    "--subject", subject,
        "--timeout", "20000"};
    QStringList copyAddresses;
    for (int i = 0; i < copies; ++i) {
        copyAddresses << QString("copy%1@example.org").arg(i);
        args << "--cc" << QString("Copy %1 <%2>").arg(i).arg(copyAddresses.last());
    }
    // Kept in the order of the file names, so that each decoded attachment can be compared with
    // the bytes written for it.
    QList<QByteArray> contents;
    for (const QString& file : files) {
        contents << RandomBytes(100000);
        args << "--attach" << WriteBytes(dir, file, contents.last());
    }
    if (uuencode)
        args << "--uuencode";
    // Each row sends twice: the two must carry different Message-IDs.
    for (int round = 0; round < 2; ++round) {
        const auto run = RunMailsend(args, body);
        QVERIFY2(run.ExitCode == 0, run.Err.constData());
    }
    const QJsonArray messages = InspectMessages(mailDir);
    // The two rounds use the same arguments and body, so apart from the Message-ID it is enough to
    // examine the first message.
    QCOMPARE(messages.size(), 2);
    QVERIFY(messages[0].toObject()["message_id"].toString() !=
            messages[1].toObject()["message_id"].toString());

    const QJsonObject m = messages[0].toObject();
    QCOMPARE(m["defects"].toArray(), QJsonArray());
    QCOMPARE(m["header_8bit"].toBool(), false);
    QCOMPARE(m["message_8bit"].toBool(), false);
    QVERIFY(m["longest_line"].toInt() <= 998);
    // Headers are held to the recommended 78 characters, body lines only to the hard limit of 998.
    QVERIFY2(m["longest_header_line"].toInt() <= 78, QByteArray::number(m["longest_header_line"].toInt()));
    // The test for a number comes first because a missing or null value would convert to 0 and
    // pass for a message dated just now. The age is in seconds and may be off in either direction.
    QVERIFY(m["date_age"].isDouble() && qAbs(m["date_age"].toDouble()) < 60);
    // The part after the "@" is the domain of the --from address. The pattern allows no blank and
    // no second "@" or bracket inside.
    QVERIFY(QRegularExpression("^<[^<>@ ]+@example\\.org>$").match(m["message_id"].toString()).hasMatch());
    QCOMPARE(m["subject"].toString(), subject);
    QCOMPARE(m["from"].toArray(), (QJsonArray{QJsonObject{{"name", name}, {"address", "anna@example.org"}}}));
    QCOMPARE(m["to"].toArray(), (QJsonArray{QJsonObject{{"name", "Béla"}, {"address", "bela@example.org"}}}));
    const QJsonArray cc = m["cc"].toArray();
    // The count is compared before the loop, which takes its indexes from the expected number.
    QCOMPARE(cc.size(), copies);
    for (int i = 0; i < copies; ++i)
        QCOMPARE(cc[i].toObject()["address"].toString(), copyAddresses[i]);

    // split leaves an empty piece behind the last line feed: "a\nb\n" gives "a", "b" and "".
    // removeLast takes that piece off, so the body of each row must end with a line feed, or its
    // last line would be lost here.
    QStringList typed = QString::fromUtf8(body).split('\n');
    typed.removeLast();
    QJsonArray expectedLines;
    for (const QString& line : typed)
        expectedLines << line;
    QCOMPARE(m["text_lines"].toArray(), expectedLines);
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there and count
    // as ASCII. A body of plain ASCII must be labelled us-ascii, not utf-8.
    const bool ascii = std::all_of(body.begin(), body.end(), [](char c) { return uchar(c) < 0x80; });
    QCOMPARE(m["text_charset"].toString(), ascii ? QString("us-ascii") : QString("utf-8"));

    const QJsonArray attachments = m["attachments"].toArray();
    QCOMPARE(attachments.size(), files.size());
    for (int i = 0; i < files.size(); ++i) {
        const QJsonObject a = attachments[i].toObject();
        // Compared with the name as given, so quotation marks, colons, backslashes and accented
        // letters must all come back from the header's encoding.
        QCOMPARE(a["filename"].toString(), files[i]);
        QCOMPARE(a["encoding"].toString(), uuencode ? QString("x-uuencode") : QString("base64"));
        // The report carries the decoded bytes as base64 whatever the message used, so this line
        // serves the uuencoded rows too.
        QCOMPARE(QByteArray::fromBase64(a["data"].toString().toLatin1()), contents[i]);
    }
    // The type has to follow from the file's ending even though the name before it is not ASCII.
    if (files.contains("jelentés ősszel.pdf"))
        QCOMPARE(attachments[0].toObject()["type"].toString(), QString("application/pdf"));
}

// Refused recipients are named on standard error with the reply; a message that reached some
// recipients only exits 3, one that reached nobody exits 1.
void TestMailsend::refusedRecipients_data() {
    QTest::addColumn<QStringList>("recipients");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("named");
    QTest::newRow("none refused") << QStringList{"--to", "ok@x"} << 0 << QStringList{};
    // Each refusal is expected with the recipient as typed, name included, followed by the
    // server's reply, which quotes the bare address. The order is that of the command line.
    QTest::newRow("some refused") << QStringList{"--to",  "ok@x",  "--cc", "Bad One <bad1@x>",
                                                 "--bcc", "bad2@x"}
                                  << 3
                                  << QStringList{"Bad One <bad1@x>: 550 5.1.1 <bad1@x> refused",
                                                 "bad2@x: 550 5.1.1 <bad2@x> refused"};
    // With nobody left to send to, the exit code is 1 and not 3, although the refusal is reported
    // in the same form.
    QTest::newRow("all refused") << QStringList{"--to", "bad1@x"} << 1
                                 << QStringList{"bad1@x: 550 5.1.1 <bad1@x> refused"};
}

void TestMailsend::refusedRecipients() {
    using namespace mailsendtest;
    QFETCH(QStringList, recipients);
    QFETCH(int, exitCode);
    QFETCH(QStringList, named);
    Server server({"peer", "refuse:bad"});
    QVERIFY(server.Port != 0);
    const auto run = RunMailsend(QStringList{"--host", "127.0.0.1", "--port", QString::number(server.Port),
                                             "--from", "a@x", "--timeout", "5000"} +
                                     recipients,
                                 "text\n");
    QCOMPARE(run.ExitCode, exitCode);
    QStringList refusedLines;
    // The prefix is 43 characters long with its closing blank, so mid(43) leaves the recipient and
    // the reply. A change to the wording has to change both.
    for (const QByteArray& line : run.Err.split('\n'))
        if (line.startsWith("mailsend: the server refused the recipient "))
            refusedLines << QString::fromUtf8(line.mid(43));
    QCOMPARE(refusedLines, named);
    if (exitCode == 3)
        QVERIFY(run.Err.contains("mailsend: sent to some recipients only\n"));
    // Searched for and not compared as a whole, because the lines about the refused recipients
    // stand in the same output.
    if (exitCode == 1)
        QVERIFY2(run.Err.contains("mailsend: not sent: 554 5.5.1 no valid recipients"), run.Err.constData());
}

// Each broken server ends mailsend with a message and a non-zero exit, within the time-out.
// A server that does not answer in time is named so, whichever wait it left unanswered.
void TestMailsend::failuresReported_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("size");
    QTest::addColumn<QByteArray>("said"); // empty: the text depends on the timing
    // The 1500 ms are the time-out set in failuresReported; the two must be changed together.
    const QByteArray late = "mailsend: not sent: the server did not answer in time (timed out after 1500 ms ";
    QTest::newRow("unreachable") << "unreachable" << 300000
                                 << QByteArray("mailsend: not sent: Connection Failed\n");
    // More than the socket buffers hold, so that sending itself stalls.
    QTest::newRow("stall-at:DATA") << "stall-at:DATA" << (32 << 20) << late + "sending)\n";
    QTest::newRow("silent") << "silent" << 300000 << late + "waiting for its reply)\n";
    QTest::newRow("silent-at:HELO") << "silent-at:HELO" << 300000 << late + "waiting for its reply)\n";
    QTest::newRow("silent-at:MAIL") << "silent-at:MAIL" << 300000 << late + "waiting for its reply)\n";
    // 300000 bytes become about 400000 in base64, little enough to go out whole. The wait that
    // runs out is therefore the one for the reply, while the 32 MiB of the stalled row run out of
    // time in sending.
    QTest::newRow("silent-at:END") << "silent-at:END" << 300000 << late + "waiting for its reply)\n";
    // The peer takes its time over the data: the refusal may come after the time-out.
    QTest::newRow("reject-data") << "reject-data" << 300000 << QByteArray();
    // An answer without a three-digit code ends the run, and the message names the command it
    // followed and quotes what the server said.
    QTest::newRow("garbage") << "garbage" << 300000
                             << QByteArray(
                                    "mailsend: not sent: The server's answer to RSET has no reply code: what "
                                    "do you mean?\n");
    // Whether a lost connection shows up in writing or in reading depends on the timing, so these
    // rows leave the text open; the exit code, the prefix and the time limit are still checked.
    for (const char* mode :
         {"close-greeting", "close-at:HELO", "close-at:RSET", "close-at:MAIL", "close-at:RCPT",
          "close-at:DATA", "close-at:END", "reset-at:HELO", "reset-at:RCPT", "reset-at:END"})
        QTest::newRow(mode) << mode << 300000 << QByteArray();
}

void TestMailsend::failuresReported() {
    using namespace mailsendtest;
    QFETCH(QString, mode);
    QFETCH(int, size);
    QFETCH(QByteArray, said);
    QTemporaryDir dir;
    const QString file = WriteBytes(dir, "a.bin", RandomBytes(size));
    // Declared outside the branch so that the helper lives until mailsend has ended; it stays null
    // in the unreachable case, which needs no server.
    std::unique_ptr<Server> server;
    quint16 port;
    if (mode == "unreachable") {
        // The probe gets a free port from the system and gives it up at the end of this block, so
        // that nothing listens there when mailsend connects.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    } else {
        server = std::make_unique<Server>(QStringList{"peer", mode});
        port = server->Port;
        QVERIFY(port != 0);
    }
    // Also sets the limit on the whole run below: 4 * 1500 + 3000 = 9000 ms.
    const int timeOut = 1500;
    const auto run = RunMailsend({"--host", "127.0.0.1", "--port", QString::number(port), "--from", "a@x",
                                  "--to", "b@x", "--attach", file, "--timeout", QString::number(timeOut)},
                                 "text\n", 30000);
    QVERIFY2(run.ExitCode == 1, run.Err.constData());
    // The prefix has 20 characters and the line feed is one more, so a size above 22 means that a
    // reason of at least two characters was given.
    QVERIFY2(run.Err.startsWith("mailsend: not sent: ") && run.Err.size() > 22, run.Err.constData());
    if (!said.isEmpty())
        QCOMPARE(run.Err, said);
    // Every wait ends within the time-out; a few of them may follow one another.
    QVERIFY2(run.Ms < 4 * timeOut + 3000, QByteArray::number(run.Ms).constData());
}

// A server that refuses any bare CR or LF in the data accepts whatever the body holds.
void TestMailsend::strictServerAcceptsEverything_data() {
    QTest::addColumn<bool>("uuencode");
    QTest::newRow("base64") << false;
    QTest::newRow("uuencode") << true;
}

void TestMailsend::strictServerAcceptsEverything() {
    using namespace mailsendtest;
    QFETCH(bool, uuencode);
    QTemporaryDir dir;
    // uuencode starts each line with its length plus 32: 14 + 32 = 46, the code of ".". The line
    // thus begins with a dot although the file holds none, and needs the same doubling as a dot in
    // the text.
    const QString dotLine = WriteBytes(dir, "dot.bin", QByteArray(14, 'a')); // a uuencoded line "."
    // Random bytes are likely to include bare CR and LF, which must not reach the server outside
    // the encoding.
    const QString random = WriteBytes(dir, "r.bin", RandomBytes(5000));
    Server server({"peer", "strict"});
    QVERIFY(server.Port != 0);
    QStringList args{"--host",    "127.0.0.1", "--port",   QString::number(server.Port),
                     "--from",    "a@x",       "--to",     "b@x",
                     "--attach",  dotLine,     "--attach", random,
                     "--timeout", "5000"};
    if (uuencode)
        args << "--uuencode";
    // Holds a lone CR, a lone LF, CR CR LF and LF CR, lines of dots with either line end, a zero
    // byte, and a last line without an end.
    static const char raw[] = "a\rb\n.\n..\r\nc\r\r\n\rd\n\x00z\n.\r\nlast";
    // The size is given because the text contains a zero byte, at which a conversion from a plain
    // C string would stop; the 1 taken off is the terminating zero.
    const QByteArray body(raw, sizeof raw - 1);
    const auto run = RunMailsend(args, body);
    QVERIFY2(run.ExitCode == 0, run.Err.constData());
}

// A reply full of terminal controls reaches standard error as text: no ESC, BEL or CSI byte.
void TestMailsend::serverTextIsPrintable() {
    using namespace mailsendtest;
    Server server({"peer", "escape-at:MAIL"});
    QVERIFY(server.Port != 0);
    // Report level 1 makes mailsend print the server's replies too, so the text has two ways to
    // standard error and both are tested.
    const auto run = RunMailsend({"--host", "127.0.0.1", "--port", QString::number(server.Port), "--from",
                                  "a@x", "--to", "b@x", "--timeout", "5000", "--report-level", "1"},
                                 "text\n");
    QCOMPARE(run.ExitCode, 1);
    // 0x9b is the one-byte form of ESC [. The replacement character is EF BF BD in UTF-8 and
    // contains none of these three bytes. On failure the output is shown percent-encoded, so that
    // the controls do not act on the terminal of whoever runs the test.
    for (const char* control : {"\x1b", "\x07", "\x9b"})
        QVERIFY2(!run.Err.contains(control), run.Err.toPercentEncoding(" :\n").constData());
    // Shown, replaced, on the status line and in the reason.
    const QByteArray shown = "550 \xef\xbf\xbd[2J\xef\xbf\xbd[H\xef\xbf\xbd[31mFAKE: mail sent OK";
    // Exactly two: a third would mean that the reply is reported twice over, a single one that it
    // is missing from one of the two places.
    QCOMPARE(run.Err.count(shown), 2);
    QVERIFY2(run.Err.contains("\nmailsend: not sent: " + shown), run.Err.constData());
}
