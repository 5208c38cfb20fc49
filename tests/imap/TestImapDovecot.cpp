/*
 * Drives TZenkIMAP, and the mailrecv program built on the same tree, against a live Dovecot that
 * the fixture starts. One server serves the whole run, so mail and folders made by one test are
 * still there for the next. Qt Test runs the slots in the order the header declares them, and that
 * order counts: foldersFlagsMoveDeleteAppend expects INBOX to hold just its own three messages, so
 * it must run before idleSeesMessageAppendedElsewhere adds another. Client tests fill a TZenkIMAP
 * through Configure and collect results in its event handlers, while mailrecv tests go through
 * RunMailrecv and judge exit code and output.
 */
#include "TestImapDovecot.h"

#include "ImapTestSupport.h"
#include "common/DovecotFixture.h"
#include "imap/MailboxNames.h"
#include "imap/Zenkimap.h"
#include "platform/core/Streams.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

namespace {

// Overwrites every connection setting the tests change, so a second call puts back a password or
// CAFile that a test spoiled. Event handlers are left alone. isStartTLS and isNone both get the
// "imap" port; a test that needs another listener sets Host and Port afterwards.
void Configure(TZenkIMAP& Imap, const DovecotFixture& Dovecot, TImapSecurity Security = isTLS) {
    Imap.Host = "127.0.0.1";
    Imap.Port = Dovecot.Port(Security == isTLS ? "imaps" : "imap");
    Imap.Security = Security;
    Imap.TimeOut = 10000;
    Imap.CAFile = Dovecot.CaFile().toStdString();
    Imap.UserName = Dovecot.User().toStdString();
    Imap.Password = Dovecot.Password().toStdString();
}

// ExitCode stays -1 when the program did not start or did not finish in time, and is -2 when it
// crashed. Neither can be taken for the 0, 1 or 2 the tests expect.
struct TRun {
    int ExitCode = -1;
    QByteArray Out, Err;
};

// Runs the program to its end and collects both output streams. The password travels only in the
// environment; an empty Password means the variable is not set at all.
TRun RunMailrecv(const QStringList& Args, const QByteArray& Password) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A value inherited from the shell that runs the tests would otherwise hide the case of a
    // missing password.
    environment.remove("MAILRECV_PASSWORD");
    if (!Password.isEmpty())
        environment.insert("MAILRECV_PASSWORD", QString::fromUtf8(Password));
    process.setProcessEnvironment(environment);
    process.start(qEnvironmentVariable("WEB_BINARY_DIR") + "/tools/mailrecv/mailrecv", Args);
    // Ends the child's standard input, so a read from it gets end of file instead of waiting for a
    // keyboard.
    process.closeWriteChannel();
    TRun run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        // kill() only asks for the end; this waits until the process is gone before the QProcess
        // is destroyed.
        process.waitForFinished();
        return run;
    }
    // exitCode() means nothing after a crash, so the exit status is looked at first.
    run.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.Out = process.readAllStandardOutput();
    run.Err = process.readAllStandardError();
    return run;
}

// The caller owns the stream. It is not rewound after the write, so its position is at the end;
// the tests hand it to Append like that and expect the whole message to arrive.
TMemoryStream* StreamOf(const std::string& Bytes) {
    auto* stream = new TMemoryStream();
    stream->Write(Bytes.data(), std::int32_t(Bytes.size()));
    return stream;
}

} // namespace

TestImapDovecot::TestImapDovecot() = default;
// Defined here and not in the header because unique_ptr needs the complete DovecotFixture to
// delete it, and the header only forward-declares that class.
TestImapDovecot::~TestImapDovecot() = default;

// When a check fails here Qt Test runs none of the test functions, so they may use FDovecot
// without testing it.
void TestImapDovecot::initTestCase() {
    FDovecot = std::make_unique<DovecotFixture>();
    QVERIFY2(FDovecot->Ok(), FDovecot->Errors().constData());
}

void TestImapDovecot::cleanupTestCase() {
    FDovecot.reset();
}

void TestImapDovecot::loginOverTls_data() {
    // The enum travels as int, which QVariant knows without registration; loginOverTls casts it
    // back.
    QTest::addColumn<int>("security");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::newRow("IMAPS") << int(isTLS) << "127.0.0.1"
                           << "imaps";
    QTest::newRow("STARTTLS") << int(isStartTLS) << "127.0.0.1"
                              << "imap";
    // This listener takes no login before encryption, so the row passes only if STARTTLS comes
    // before the login.
    QTest::newRow("STARTTLS where plain logins are refused") << int(isStartTLS) << "127.0.0.2"
                                                             << "imap_strict";
}

void TestImapDovecot::loginOverTls() {
    QFETCH(int, security);
    QFETCH(QString, host);
    QFETCH(QString, port);
    TZenkIMAP imap;
    Configure(imap, *FDovecot, TImapSecurity(security));
    imap.Host = host.toStdString();
    imap.Port = FDovecot->Port(port.toLatin1().constData());
    bool loggedIn = false;
    imap.OnLogin = [&](TObject*) { loggedIn = true; };
    imap.Connect();
    QVERIFY(loggedIn);
    QVERIFY(imap.TlsActive());
    // What Dovecot offers once logged in, and what was turned on.
    for (const char* name : {"CONDSTORE", "QRESYNC", "SPECIAL-USE", "MOVE", "ESEARCH", "IDLE", "UIDPLUS"})
        QVERIFY2(imap.HasCapability(name), name);
    // The test never asks for these extensions, so Connect itself must have turned them on.
    QVERIFY(imap.QResyncEnabled() && imap.CondStoreEnabled());
    imap.Disconnect();
    QVERIFY(!imap.IsConnected());
}

// Each failure must arrive as its own kind and not just as some exception: a login, a certificate
// and a missing mailbox are told apart by the text FailureKindOf gives.
void TestImapDovecot::refusalsAreTyped() {
    TZenkIMAP imap;
    Configure(imap, *FDovecot);
    imap.Password = "wrong";
    QCOMPARE(FailureKindOf([&] { imap.Connect(); }), QString("imap/login refused"));
    // A refused login must not leave a half-open session behind.
    QVERIFY(!imap.IsConnected());
    // The self-signed certificate is trusted only when named.
    Configure(imap, *FDovecot);
    imap.CAFile.clear();
    QCOMPARE(FailureKindOf([&] { imap.Connect(); }), QString("tls/untrusted"));
    // Puts the CA file back and connects with the same object, which shows that two failed
    // attempts do not spoil it.
    Configure(imap, *FDovecot);
    imap.Connect();
    QString text;
    // Only this call stores the message text, checked further down: it has to name the mailbox
    // that was asked for.
    QCOMPARE(FailureKindOf([&] { imap.Select("Nincs ilyen"); }, &text), QString("imap/no mailbox"));
    QCOMPARE(FailureKindOf([&] { imap.Status("Nincs ilyen"); }), QString("imap/no mailbox"));
    std::unique_ptr<TMemoryStream> stream(StreamOf("Subject: x\r\n\r\nx\r\n"));
    QCOMPARE(FailureKindOf([&] { imap.Append("Nincs ilyen", *stream); }), QString("imap/no mailbox"));
    QVERIFY2(text.contains("Nincs ilyen"), qPrintable(text));
    // One more round trip on the same connection: three refused commands, one of them an APPEND
    // with a message, must leave client and server in step.
    imap.Noop();
    imap.Disconnect();
}

void TestImapDovecot::plainTextLoginIsRefusedOnBothSides() {
    // Dovecot offers no plain-text login on 127.0.0.2 ...
    TZenkIMAP imap;
    Configure(imap, *FDovecot, isNone);
    imap.Host = "127.0.0.2";
    imap.Port = FDovecot->Port("imap_strict");
    // With no user name Connect stops before the login, so the capabilities announced to a
    // stranger can be examined. With a name set it would fail as in the second half of this test.
    imap.UserName.clear();
    imap.Connect();
    QVERIFY(imap.HasCapability("LOGINDISABLED"));
    QVERIFY(imap.HasCapability("STARTTLS"));
    imap.Disconnect();
    // ... and the client sends none anywhere, even where Dovecot would take it (127.0.0.1).
    Configure(imap, *FDovecot, isNone);
    // The user name is back, so Connect now reaches the login step and has to refuse it by itself.
    QCOMPARE(FailureKindOf([&] { imap.Connect(); }), QString("imap/not encrypted"));
    QVERIFY(!imap.IsConnected());
}

// Walks one session through the life of a mailbox. Later steps build on earlier ones: uids[0] gets
// flagged and stays, uids[1] is moved away, uids[2] is deleted, and the counts at the end follow
// from that.
void TestImapDovecot::foldersFlagsMoveDeleteAppend() {
    QVERIFY(FDovecot->AddMessage("Árvíztűrő tükörfúrógép"));
    // "S" stores the message as already seen, which the \Seen and UNSEEN checks below rely on.
    QVERIFY(FDovecot->AddMessage("Második levél", "INBOX", "S"));
    QVERIFY(FDovecot->AddMessage("Harmadik", "INBOX", "", "=?UTF-8?Q?=C5=90z_=C3=9Cr?= <oz@example.org>"));
    TZenkIMAP imap;
    Configure(imap, *FDovecot);
    imap.Connect();
    const std::string bills = EncodeMailboxName("Számlák");
    // Folder names go over the wire in modified UTF-7. For example á is U+00E1, bytes 00 E1, whose
    // bits in groups of six give A, O, E, so it becomes &AOE-.
    QCOMPARE(QByteArray::fromStdString(bills), QByteArray("Sz&AOE-ml&AOE-k"));
    imap.CreateFolder(bills);

    // Keyed by the decoded name for lookup; commands such as Append take the RawName kept in the
    // folder.
    QMap<QString, TImapFolder> folders;
    for (const TImapFolder& folder : imap.ListFolders())
        folders[QString::fromStdString(folder.Name)] = folder;
    QVERIFY(folders.contains("Számlák"));
    QCOMPARE(QByteArray::fromStdString(folders["Számlák"].RawName), QByteArray(bills.c_str()));
    QCOMPARE(QString::fromStdString(folders["Sent"].SpecialUse), QString("\\Sent"));
    QCOMPARE(QString::fromStdString(folders["Trash"].SpecialUse), QString("\\Trash"));
    QCOMPARE(folders["INBOX"].Delimiter, '/');

    const TImapSelected inbox = imap.Select("INBOX");
    // Exact, because no earlier test leaves anything in INBOX.
    QCOMPARE(inbox.Exists, 3u);
    QVERIFY(inbox.UidValidity != 0 && inbox.HighestModSeq != 0);
    std::vector<std::uint32_t> uids = imap.UidSearch("ALL");
    QCOMPARE(uids.size(), std::size_t(3));
    QList<TImapMessage> list;
    // FetchList returns nothing itself; each message comes through this handler. It stays set for
    // the rest of the test, so list has to be cleared before it is counted again.
    imap.OnFetch = [&](TObject*, const TImapMessage& M) { list << M; };
    imap.FetchList(uids);
    QCOMPARE(list.size(), 3);
    QCOMPARE(list[0].Uid, uids[0]);
    QCOMPARE(QString::fromStdString(list[0].Envelope.Subject), QString("Árvíztűrő tükörfúrógép"));
    QCOMPARE(QString::fromStdString(list[0].Envelope.From.at(0).Name), QString("Feladó"));
    QCOMPARE(QString::fromStdString(list[1].Envelope.Subject), QString("Második levél"));
    // Dovecot adds \Recent for the first session that sees a message.
    QVERIFY(std::count(list[1].Flags.begin(), list[1].Flags.end(), "\\Seen") == 1);
    QVERIFY(std::count(list[0].Flags.begin(), list[0].Flags.end(), "\\Seen") == 0);
    // An encoded word inside the sender's name comes through as it was sent; decoding it is left
    // to the user of the envelope.
    QCOMPARE(QString::fromStdString(list[2].Envelope.From.at(0).Name),
             QString("=?UTF-8?Q?=C5=90z_=C3=9Cr?="));
    QVERIFY(list[0].Size > 100 && list[0].BodyStructure.IsList() && !list[0].InternalDate.empty());
    // Three messages less the one stored with "S".
    QCOMPARE(imap.UidSearch("UNSEEN").size(), std::size_t(2));

    // Flags.
    imap.Store({uids[0]}, "+FLAGS", "\\Flagged \\Seen");
    list.clear(); // with CONDSTORE even a silent STORE reports the new MODSEQ
    imap.FetchFlags(std::to_string(uids[0]));
    QCOMPARE(list.size(), 1);
    QVERIFY(std::count(list[0].Flags.begin(), list[0].Flags.end(), "\\Flagged") == 1);
    QVERIFY(std::count(list[0].Flags.begin(), list[0].Flags.end(), "\\Seen") == 1);

    // Move into the accented folder, delete for good.
    imap.Move({uids[1]}, bills);
    // The folder was created empty above, so the one message is the moved one.
    QCOMPARE(imap.Status(bills).Messages, 1u);
    imap.Delete({uids[2]});
    // A full comparison: neither the moved nor the deleted message may remain, and uids[0] must
    // keep its UID.
    QCOMPARE(imap.UidSearch("ALL"), std::vector<std::uint32_t>{uids[0]});
    const TImapStatus status = imap.Status("INBOX");
    QCOMPARE(status.Messages, 1u);
    // The one message left got \Seen from the Store above.
    QCOMPARE(status.Unseen, 0u);

    // Append to Sent, read back byte for byte.
    const std::string message =
        "From: =?UTF-8?Q?Felad=C3=B3?= <me@example.org>\r\nSubject: Elk\xc3\xbc"
        "ldve\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n\r\nSz\xc3\xb6veg \xc5\x91\xc5\xb1\r\n";
    std::unique_ptr<TMemoryStream> stream(StreamOf(message));
    const std::uint32_t appended = imap.Append(folders["Sent"].RawName, *stream, "\\Seen");
    // The UID comes from the server's answer to APPEND, which UIDPLUS makes possible; 0 would mean
    // that none was reported.
    QVERIFY(appended != 0);
    imap.Select("Sent", true);
    TMemoryStream back;
    // An empty part name fetches the whole message, headers included, and the result is the number
    // of bytes written to the stream.
    QCOMPARE(imap.FetchPart(appended, "", &back), quint64(message.size()));
    std::string got(std::size_t(back.Size()), '\0');
    // Fetching left the position at the end, where a Read would return nothing.
    back.SetPosition(0);
    back.Read(got.data(), back.Size());
    QCOMPARE(got, message);
    imap.Disconnect();
}

// Both sessions live in one thread. The append is made by a timer while Idle is blocking, so this
// works only because Idle lets Qt events run.
void TestImapDovecot::idleSeesMessageAppendedElsewhere() {
    TZenkIMAP watcher, other;
    Configure(watcher, *FDovecot);
    Configure(other, *FDovecot);
    watcher.Connect();
    other.Connect();
    // Taken as a base rather than a fixed number, since earlier tests leave mail in INBOX.
    const std::uint32_t before = watcher.Select("INBOX").Exists;
    std::uint32_t seen = 0;
    watcher.OnExists = [&](TObject*, std::uint32_t N) {
        // N is the new total of the mailbox and not the number of arrivals, hence the comparison
        // with before + 1.
        seen = N;
        // Ends Idle from inside its own callback; without it the call would last for the full
        // 20000.
        watcher.StopIdle();
    };
    std::unique_ptr<TMemoryStream> stream(StreamOf("Subject: IDLE\r\n\r\nHello\r\n"));
    QElapsedTimer clock;
    QTimer::singleShot(300, [&] {
        // Started here and not before Idle, so the 300 ms of delay are not counted in the time
        // reported.
        clock.start();
        other.Append("INBOX", *stream);
    });
    watcher.Idle(20000);
    QCOMPARE(seen, before + 1);
    qInfo("IDLE: the new message was seen %lld ms after APPEND began", clock.elapsed());
    // Leaving IDLE must give back a connection that takes ordinary commands.
    watcher.Noop();
    watcher.Disconnect();
    other.Disconnect();
}

// Plays a client that remembers a mailbox state, goes offline while another session changes
// things, and catches up in two ways. Of five messages uids[1] is flagged and uids[3] deleted, so
// just those two may be reported.
void TestImapDovecot::condstoreResyncFetchesOnlyChanges() {
    for (int i = 0; i < 5; ++i)
        QVERIFY(FDovecot->AddMessage("Resync " + QString::number(i), "Junk"));
    TZenkIMAP imap, other;
    Configure(imap, *FDovecot);
    Configure(other, *FDovecot);
    imap.Connect();
    other.Connect();
    // The remembered state: UidValidity and HighestModSeq from here are what both ways of catching
    // up start from.
    const TImapSelected first = imap.Select("Junk");
    const std::vector<std::uint32_t> uids = imap.UidSearch("ALL");
    QCOMPARE(uids.size(), std::size_t(5));
    imap.Disconnect();

    // Elsewhere: one message flagged, one removed.
    other.Select("Junk");
    other.Store({uids[1]}, "+FLAGS", "\\Flagged");
    other.Delete({uids[3]});
    other.Disconnect();

    // CONDSTORE: only the changed message's flags come back.
    QList<TImapMessage> changed;
    imap.OnFetch = [&](TObject*, const TImapMessage& M) { changed << M; };
    imap.Connect();
    // Old UIDs and MODSEQs mean something only while UIDVALIDITY is the same, so this is checked
    // before they are used.
    QCOMPARE(imap.Select("Junk").UidValidity, first.UidValidity);
    // The range covers all four messages that are left, but the MODSEQ limits the answer to what
    // changed after it. A deleted message cannot show up this way, which is why QRESYNC is tried
    // next.
    imap.FetchFlags("1:*", first.HighestModSeq);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed[0].Uid, uids[1]);
    QVERIFY(changed[0].ModSeq > first.HighestModSeq);
    // A flags fetch brings no envelope, and HasEnvelope lets a handler tell that from an empty
    // one.
    QVERIFY(!changed[0].HasEnvelope);

    // QRESYNC: the SELECT itself tells what changed and what vanished.
    changed.clear();
    QStringList vanished;
    imap.OnVanished = [&](TObject*, const std::string& Set) { vanished << QString::fromStdString(Set); };
    // The two extra values turn the SELECT into a resync. Changes come through the OnFetch handler
    // set above and removals through OnVanished, both before Select returns.
    const TImapSelected again = imap.Select("Junk", false, first.UidValidity, first.HighestModSeq);
    QVERIFY(again.HighestModSeq > first.HighestModSeq);
    // Vanished UIDs arrive as a set in text form; with one removed it is just that number.
    QCOMPARE(vanished, QStringList{QString::number(uids[3])});
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed[0].Uid, uids[1]);
    imap.Disconnect();
}

void TestImapDovecot::mailrecvListsFoldersAndMessages() {
    const QString folder = "Bejövő/Számlák";
    // AddMessage wants folder levels joined by '.', while the client sees '/'. Replacing after
    // encoding is harmless, as modified base64 uses ',' where the ordinary alphabet has '/'.
    const QString raw = QString::fromStdString(EncodeMailboxName(folder.toStdString())).replace('/', '.');
    // The subject mixes an ISO-8859-2 encoded word with a raw escape sequence and a tab, both of
    // which would upset the terminal or the columns if printed as they are.
    QVERIFY(FDovecot->AddMessage("=?ISO-8859-2?Q?=F5r=FClt_=FBz=F5?= \x1b[2J\ttab", raw, "SF",
                                 "=?UTF-8?B?S2lzcyDFkHJz?= <kiss@example.org>"));
    QVERIFY(FDovecot->AddMessage("Nyers ékezetek", raw));
    const QStringList common{
        "--host",   "127.0.0.1",        "--port", QString::number(FDovecot->Port("imaps")),
        "--cafile", FDovecot->CaFile(), "--user", FDovecot->User()};
    const TRun folders = RunMailrecv(common + QStringList{"--folders"}, FDovecot->Password().toUtf8());
    QCOMPARE(folders.ExitCode, 0);
    const QStringList lines = QString::fromUtf8(folders.Out).split('\n', Qt::SkipEmptyParts);
    // An ordinary folder still gets its tab, followed by an empty special-use column.
    QVERIFY2(lines.contains(folder + "\t"), folders.Out.constData());
    QVERIFY(lines.contains("Sent\t\\Sent"));

    const TRun list = RunMailrecv(common + QStringList{"--list", folder}, FDovecot->Password().toUtf8());
    QCOMPARE(list.ExitCode, 0);
    const QStringList rows = QString::fromUtf8(list.Out).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 2);
    const QStringList first = rows[0].split('\t');
    // Columns are split at tabs, so the tab in the subject would make a sixth one if it were
    // printed unchanged.
    QCOMPARE(first.size(), 5);
    QVERIFY(first[0].toUInt() > 0);
    QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d$").match(first[1]).hasMatch());
    QVERIFY(first[2].startsWith("\\Flagged \\Seen")); // and \\Recent, Dovecot's own
    QCOMPARE(first[3], QString("Kiss Őrs <kiss@example.org>"));
    // Decoded from ISO-8859-2; the escape never reaches the terminal, the tab is a blank.
    QCOMPARE(first[4], QString("őrült űző \uFFFD[2J tab"));
    // Looks at the raw bytes of the entire output, not only at the subject column.
    QVERIFY(!list.Out.contains('\x1b'));
    QCOMPARE(rows[1].split('\t').value(4), QString("Nyers ékezetek"));
}

void TestImapDovecot::mailrecvExitCodes_data() {
    QTest::addColumn<QStringList>("args");
    // Three meanings: empty stands for the fixture's right password, "-" for no password at all,
    // and anything else is passed as it is.
    QTest::addColumn<QByteArray>("password");
    // In these rows 2 goes with a call that lacks something or is not allowed, and 1 with a
    // failure while connecting or on the server.
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");
    QTest::newRow("wrong password") << QStringList{"--folders"} << QByteArray("rossz") << 1
                                    << "the server refused the user name or password";
    QTest::newRow("no such folder") << QStringList{"--list", "Nincs"} << QByteArray() << 1
                                    << "no such folder";
    // The shared arguments already hold a valid --cafile; the row counts on the later one taking
    // effect.
    QTest::newRow("untrusted certificate")
        << QStringList{"--folders", "--cafile", "/nonexistent/ca.pem"} << QByteArray() << 1 << "TLS failed";
    QTest::newRow("no password") << QStringList{"--folders"} << QByteArray("-") << 2 << "MAILRECV_PASSWORD";
    // The right password is in the environment here, so the run fails because of the option alone.
    QTest::newRow("password on the command line")
        << QStringList{"--folders", "--password", "x"} << QByteArray() << 2 << "MAILRECV_PASSWORD";
    QTest::newRow("nothing asked") << QStringList{} << QByteArray() << 2 << "--folders";
    QTest::newRow("plain text") << QStringList{"--folders", "--security", "none"} << QByteArray() << 1
                                << "the password was not sent";
}

void TestImapDovecot::mailrecvExitCodes() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, password);
    QFETCH(int, exitCode);
    QFETCH(QString, error);
    QStringList all{"--host",    "127.0.0.1",
                    "--port",    QString::number(FDovecot->Port("imaps")),
                    "--cafile",  FDovecot->CaFile(),
                    "--user",    FDovecot->User(),
                    "--timeout", "10000"};
    // Added last, so a row can repeat a shared option with another value.
    all += args;
    if (args.contains("none"))
        all[3] = QString::number(FDovecot->Port("imap"));
    const TRun run = RunMailrecv(all, password == "-"      ? QByteArray()
                                      : password.isEmpty() ? FDovecot->Password().toUtf8()
                                                           : password);
    QCOMPARE(run.ExitCode, exitCode);
    QVERIFY2(run.Err.contains(error.toUtf8()), run.Err.constData());
    // Errors go to standard error only, so a script reading the output never takes a message for
    // data.
    QVERIFY(run.Out.isEmpty());
}
