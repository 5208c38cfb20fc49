/*
 * Runs the SMTP client, and in one test the mailsend program, against server processes started for
 * the test at hand, and judges both ends: the error the user gets and the mails in the server's
 * folder. Qt Test calls initTestCase before the tests; it fills the Ca folder, whose files
 * ServerArgs and CaFile name, so nothing that uses a certificate works without it. Each slot
 * ending in _data builds the rows that the slot of the same stem fetches and runs one at a time.
 * Client tests go through Prepare first and then set the mode, login and CA file before Connect.
 */
#include "TestSmtpSecurity.h"

#include "MailServerProcess.h"
#include "SmtpTestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>

// A server of this run: TLS arguments filled in from the CA folder.
QStringList TestSmtpSecurity::ServerArgs(const QString& Dir, const QString& Tls, const QString& Cert,
                                         const QStringList& More) const {
    // With "starttls" and "server" the list ends in --cert <Ca>/server.pem --key <Ca>/server.key.
    // With "none" the certificate options are left out, so Cert may then be empty.
    QStringList args{"serve", "--dir", Dir, "--tls", Tls};
    if (Tls != "none")
        args << "--cert" << Ca.filePath(Cert + ".pem") << "--key" << Ca.filePath(Cert + ".key");
    return args + More;
}

// Counts the .eml files directly in Dir. A folder that does not exist lists as empty and gives 0,
// so a test that expects no mail need not care whether the server ever made its folder.
int TestSmtpSecurity::Saved(const QString& Dir) {
    return QDir(Dir).entryList({"*.eml"}, QDir::Files).size();
}

// The common start of the client tests; they override single settings afterwards, such as TimeOut.
// Other tests rely on these values: failuresSayWhy expects UserID in the recorded EHLO line, and
// largeAttachmentOverTls passes the same addresses and body to the check command. Change them
// together. The Add calls put in one recipient and one body line, so call this once for a client.
void TestSmtpSecurity::Prepare(TZenkSMTP& Smtp, quint16 Port) {
    Smtp.Host = "127.0.0.1";
    Smtp.Port = Port;
    Smtp.TimeOut = 10000;
    Smtp.UserID = "client.example.org";
    Smtp.PostMessage().FromAddress = "from@example.org";
    Smtp.PostMessage().ToAddress().Add("to@example.org");
    Smtp.PostMessage().Body().Add("Hello over TLS");
}

// Makes the private CA and the server certificates once for the whole run. When a check fails
// here, Qt Test runs none of the test functions, which spares a row of misleading TLS failures.
void TestSmtpSecurity::initTestCase() {
    QProcess make;
    make.start(mailsendtest::Python, {mailsendtest::Script(), "makeca", "--dir", Ca.path()});
    // Also false when Python could not be started at all, so the exit code below is read only from
    // a process that really ran.
    QVERIFY(make.waitForFinished(60000));
    QVERIFY2(make.exitCode() == 0, make.readAllStandardError().constData());
}

// The exclude column names the login method the server is told to leave out: with "PLAIN" excluded
// the client has to use LOGIN. An empty user means that neither side is set up for a login. The
// mode travels as an int and is cast back in the test.
void TestSmtpSecurity::deliversOverTls_data() {
    QTest::addColumn<QString>("tls");
    QTest::addColumn<int>("security");
    QTest::addColumn<QString>("exclude");
    QTest::addColumn<QString>("user");
    QTest::newRow("STARTTLS, PLAIN") << "starttls" << int(smStartTLS) << ""
                                     << "anna";
    QTest::newRow("STARTTLS, LOGIN") << "starttls" << int(smStartTLS) << "PLAIN"
                                     << "anna";
    QTest::newRow("STARTTLS, no login") << "starttls" << int(smStartTLS) << ""
                                        << "";
    QTest::newRow("implicit TLS, PLAIN") << "implicit" << int(smTLS) << ""
                                         << "anna";
    QTest::newRow("implicit TLS, LOGIN") << "implicit" << int(smTLS) << "PLAIN"
                                         << "anna";
}

// Delivers one message for each row, then checks three things: the session was encrypted, the
// server kept exactly one mail, and the status lines show the login without its password.
void TestSmtpSecurity::deliversOverTls() {
    QFETCH(QString, tls);
    QFETCH(int, security);
    QFETCH(QString, exclude);
    QFETCH(QString, user);
    QTemporaryDir dir;
    QStringList more;
    // User and password go as one argument, "anna:titok jelszo". No shell is involved, so the
    // blank in the password needs no quoting, and the row also covers a password that holds a
    // blank.
    if (!user.isEmpty())
        more << "--auth" << user + ":titok jelszo";
    if (!exclude.isEmpty())
        more << "--auth-exclude" << exclude;
    mailsendtest::Server server(ServerArgs(dir.path(), tls, "server", more));
    QVERIFY(server.Port != 0);
    TZenkSMTP smtp;
    Prepare(smtp, server.Port);
    smtp.Security = TSecurityMode(security);
    smtp.UserName = user.toStdString();
    smtp.Password = "titok jelszo";
    smtp.CAFile = CaFile().toStdString();
    smtp.ReportLevel = 8;
    QStringList statuses;
    // Set before Connect, so that the lines of the whole session are collected, those of the login
    // included.
    smtp.OnStatus = [&](TObject*, const std::string& S) { statuses << QString::fromStdString(S); };
    smtp.Connect();
    // Checked before the message is handed over: a session that stayed in plain text fails here,
    // not after a delivery that looks fine.
    QVERIFY(smtp.TlsActive());
    smtp.DeliverMessage();
    smtp.Disconnect();
    QCOMPARE(Saved(dir.path()), 1);
    // QStringList::contains compares whole entries, so the line must be exactly "AUTH PLAIN ****",
    // with nothing of the encoded login after the method. The row with PLAIN excluded must show
    // LOGIN instead.
    if (!user.isEmpty())
        QVERIFY(statuses.contains(exclude.isEmpty() ? "AUTH PLAIN ****" : "AUTH LOGIN ****"));
    // The first word of the password is enough to look for: it would be found in a line that shows
    // all of it or only its beginning.
    for (const QString& status : statuses)
        QVERIFY2(!status.contains("titok"), qPrintable(status));
}

// What a user can act on: each failure says what went wrong, and nothing is delivered.
void TestSmtpSecurity::failuresSayWhy_data() {
    // Each row names the full error text and the failure kind. A false caFile leaves the client's
    // CAFile unset, so the certificate from the private CA has no known issuer. The texts after
    // "not trusted:" and "handshake failed:" are OpenSSL's own wording, so these rows depend on
    // that library's messages.
    QTest::addColumn<QString>("tls");
    QTest::addColumn<QString>("cert");
    QTest::addColumn<QStringList>("more");
    QTest::addColumn<int>("security");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("caFile");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("kind");
    // The account on the server's side. The client's password is a column of its own, so the first
    // row can send "rossz" where the server expects "titok".
    const QStringList login{"--auth", "anna:titok"};
    QTest::newRow("wrong password") << "starttls"
                                    << "server" << login << int(smStartTLS) << "anna"
                                    << "rossz" << true << "535 5.7.8 Authentication credentials invalid"
                                    << "smtp/login refused";
    QTest::newRow("no extra CA") << "starttls"
                                 << "server" << login << int(smStartTLS) << "anna"
                                 << "titok" << false
                                 << "TLS certificate not trusted: unable to get local issuer certificate"
                                 << "tls/untrusted";
    QTest::newRow("implicit TLS, no extra CA") << "implicit"
                                               << "server" << login << int(smTLS) << "anna"
                                               << "titok" << false
                                               << "TLS certificate not trusted: unable to get local issuer "
                                                  "certificate"
                                               << "tls/untrusted";
    // The certificate comes from the CA the client trusts, so only the name can fail: it is made
    // out to mx.example.org, while Prepare connects to 127.0.0.1.
    QTest::newRow("certificate for another name")
        << "starttls"
        << "other" << login << int(smStartTLS) << "anna"
        << "titok" << true << "TLS host name mismatch: certificate is for mx.example.org"
        << "tls/name mismatch";
    // This row and the next talk to a server without TLS, and the client must give up before it
    // sends anything of value. Both are held to the exact bytes on the wire at the end of the
    // test.
    QTest::newRow("no STARTTLS offered") << "none"
                                         << "" << QStringList{} << int(smStartTLS) << ""
                                         << "" << true << "Server does not offer STARTTLS"
                                         << "smtp/no starttls";
    QTest::newRow("login over a plain connection")
        << "none"
        << "" << (login + QStringList{"--auth-plain-ok"}) << int(smNone) << "anna"
        << "titok" << true
        << "The connection is not encrypted, so the password was not sent: choose STARTTLS or TLS"
        << "smtp/not encrypted";
    // The client starts a TLS handshake at once and gets a plain SMTP answer, which cannot be read
    // as a TLS record.
    QTest::newRow("plain text where TLS belongs")
        << "none"
        << "" << QStringList{} << int(smTLS) << ""
        << "" << true << "TLS handshake failed: wrong version number"
        << "tls/not tls";
}

// Takes the client through Connect and, if that succeeds, DeliverMessage. It then compares the
// error and looks at the server's side: no mail kept, and on the wire no sign that a delivery was
// begun.
void TestSmtpSecurity::failuresSayWhy() {
    QFETCH(QString, tls);
    QFETCH(QString, cert);
    QFETCH(QStringList, more);
    QFETCH(int, security);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, caFile);
    QFETCH(QString, failure);
    QFETCH(QString, kind);
    QTemporaryDir dir;
    // The record lies beside the "mail" folder, not in it, so the two outputs of the server stay
    // apart.
    const QString record = dir.filePath("wire");
    mailsendtest::Server server(
        ServerArgs(dir.filePath("mail"), tls, cert, more + QStringList{"--record", record}));
    QVERIFY(server.Port != 0);
    TZenkSMTP smtp;
    Prepare(smtp, server.Port);
    smtp.Security = TSecurityMode(security);
    smtp.UserName = user.toStdString();
    smtp.Password = password.toStdString();
    if (caFile)
        smtp.CAFile = CaFile().toStdString();
    QString error;
    // A failure may come from either step. An empty kind counts as success, so delivery is tried
    // only then; if that succeeds too, the kind stays empty and the comparison below fails the
    // row.
    QString caughtKind = FailureKindOf([&] { smtp.Connect(); }, &error);
    if (caughtKind.isEmpty())
        caughtKind = FailureKindOf([&] { smtp.DeliverMessage(); }, &error);
    // A text taken from a server reply may end in a line break, hence the trimming; the rest must
    // match to the letter.
    QCOMPARE(error.trimmed(), failure);
    QCOMPARE(caughtKind, kind);
    // Disconnect was not called in this test, so the client itself has to have dropped the
    // connection after the failure.
    QVERIFY(!smtp.IsConnected());
    QCOMPARE(Saved(dir.filePath("mail")), 0);
    if (tls == "none" && security == smTLS)
        return; // nothing but a TLS hello went out
    QFile wire(record);
    QVERIFY(wire.open(QIODevice::ReadOnly));
    const QByteArray sent = wire.readAll();
    QVERIFY(!sent.contains("MAIL FROM"));
    if (tls == "none" && security != smTLS) {
        // On a plain connection only EHLO and QUIT went out: no AUTH, no password.
        QCOMPARE(sent, "EHLO client.example.org\r\nQUIT\r\n");
    }
}

// The message is larger than the server takes: nothing of it goes out.
void TestSmtpSecurity::sizeLimitCheckedFirst() {
    // The limit is 1000 bytes and the body alone has over 2000, so the client can tell from the
    // announced size that sending is pointless.
    QTemporaryDir dir;
    const QString record = dir.filePath("wire");
    mailsendtest::Server server(
        ServerArgs(dir.filePath("mail"), "starttls", "server", {"--size", "1000", "--record", record}));
    TZenkSMTP smtp;
    Prepare(smtp, server.Port);
    smtp.Security = smStartTLS;
    smtp.CAFile = CaFile().toStdString();
    smtp.PostMessage().Body().Add(std::string(2000, 'x'));
    smtp.Connect();
    // The client must have learned the limit by the end of Connect, since DeliverMessage is to
    // refuse the message on the strength of it.
    QCOMPARE(smtp.SizeLimit(), 1000);
    try {
        smtp.DeliverMessage();
        QFAIL("delivered");
    } catch (const ESmtpError& e) {
        QCOMPARE(e.Kind, ESmtpError::ekTooLarge);
        QCOMPARE(e.Limit, 1000);
        // The x line alone has 2000 bytes. The headers and Prepare's body line come on top, so the
        // size is above that, but its exact value is left open.
        QVERIFY(e.Size > 2000);
        // The text is built from the size in the exception, because headers can change the total
        // from run to run. The check is that the message and the fields agree.
        QCOMPARE(QString::fromStdString(e.Message()),
                 QString("The message is %1 bytes, the server takes at most 1000 bytes; nothing was sent")
                     .arg(e.Size));
    }
    smtp.Disconnect();
    QCOMPARE(Saved(dir.filePath("mail")), 0);
}

// A peer that never answers the handshake: the time-out ends it, and so does Abort.
void TestSmtpSecurity::handshakeTimeOutAndAbort_data() {
    QTest::addColumn<bool>("abort");
    QTest::newRow("time-out") << false;
    QTest::newRow("abort") << true;
}

// Connect has to return by itself although no byte ever comes back. Both rows share the limit of
// 5000 ms below and differ in what ends the wait.
void TestSmtpSecurity::handshakeTimeOutAndAbort() {
    QFETCH(bool, abort);
    mailsendtest::Server peer({"peer", "silent"}); // takes the connection, never answers
    TZenkSMTP smtp;
    Prepare(smtp, peer.Port);
    smtp.Security = smTLS;
    // In the abort row the time-out of 30000 ms lies far beyond the 5000 ms allowed, so a return
    // in time can only come from Abort. In the other row 1000 ms must do it alone.
    smtp.TimeOut = abort ? 30000 : 1000;
    // A QTimer fires only while its thread handles events, so this also shows that Connect keeps
    // doing so during the handshake; otherwise Abort would not be reached.
    if (abort)
        QTimer::singleShot(300, [&] { smtp.Abort(); });
    QElapsedTimer clock;
    clock.start();
    QString error;
    const QString kind = FailureKindOf([&] { smtp.Connect(); }, &error);
    QCOMPARE(error, abort ? QString("TLS handshake aborted") : QString("TLS handshake timed out"));
    QCOMPARE(kind, abort ? QString("aborted/handshake") : QString("timed out/handshake"));
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!smtp.IsConnected());
}

// 50 MB over STARTTLS arrives byte for byte.
void TestSmtpSecurity::largeAttachmentOverTls() {
    // Random bytes make lost, doubled or swapped blocks show up, which a repeated pattern could
    // hide. At 50 * 1024 * 1024 = 52428800 bytes the message also passes through many TLS records.
    QTemporaryDir dir;
    const QString attachment =
        mailsendtest::WriteBytes(dir, "big.bin", mailsendtest::RandomBytes(50 * 1024 * 1024));
    mailsendtest::Server server(
        ServerArgs(dir.filePath("mail"), "starttls", "server", {"--auth", "anna:titok"}));
    TZenkSMTP smtp;
    Prepare(smtp, server.Port);
    // Raised from Prepare's 10000 because of the amount of data.
    smtp.TimeOut = 60000;
    smtp.Security = smStartTLS;
    smtp.UserName = "anna";
    smtp.Password = "titok";
    smtp.CAFile = CaFile().toStdString();
    smtp.PostMessage().Attachments().Add(attachment.toStdString());
    smtp.Connect();
    smtp.DeliverMessage();
    smtp.Disconnect();
    QProcess check;
    // The comparison is left to the script: it gets the folder, the original file and the values
    // Prepare set, and any exit code but 0 fails the test with its error output.
    check.start(mailsendtest::Python, {mailsendtest::Script(), "check", "--dir", dir.filePath("mail"),
                                       "--sender", "from@example.org", "--rcpt", "to@example.org", "--attach",
                                       attachment, "--body", "Hello over TLS"});
    QVERIFY(check.waitForFinished(120000));
    QVERIFY2(check.exitCode() == 0, check.readAllStandardError().constData());
}

// mailsend: the password only from its environment variable; failures on standard error.
void TestSmtpSecurity::mailsendOverTls_data() {
    // Exit code 0 means delivered, 1 that sending failed, and 2 that the command line or the
    // environment was wrong. An empty password column leaves the variable unset.
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");
    QTest::newRow("delivered") << QStringList{"--security", "starttls", "--user", "anna", "--cafile", "CA"}
                               << "titok" << 0 << "";
    QTest::newRow("wrong password") << QStringList{"--security", "starttls", "--user",
                                                   "anna",       "--cafile", "CA"}
                                    << "rossz" << 1
                                    << "mailsend: not sent: 535 5.7.8 Authentication credentials invalid";
    QTest::newRow("untrusted")
        << QStringList{"--security", "starttls", "--user", "anna"} << "titok" << 1
        << "mailsend: not sent: TLS certificate not trusted: unable to get local issuer "
           "certificate";
    QTest::newRow("no password")
        << QStringList{"--security", "starttls", "--user", "anna", "--cafile", "CA"} << "" << 2
        << "mailsend: --user needs the password in the environment variable MAILSEND_PASSWORD";
    QTest::newRow("password on the command line")
        << QStringList{"--security", "starttls", "--user", "anna", "--password", "titok"} << "titok" << 2
        << "mailsend: the password is read from the environment variable MAILSEND_PASSWORD only";
    QTest::newRow("unknown mode") << QStringList{"--security", "ssl"} << "" << 2
                                  << "mailsend: --security takes none, starttls or tls";
}

// Runs mailsend as a user would, with the body on standard input, and checks its exit code, its
// error output and the server's folder together.
void TestSmtpSecurity::mailsendOverTls() {
    QFETCH(QStringList, options);
    QFETCH(QString, password);
    QFETCH(int, exitCode);
    QFETCH(QString, error);
    QTemporaryDir dir;
    mailsendtest::Server server(
        ServerArgs(dir.filePath("mail"), "starttls", "server", {"--auth", "anna:titok"}));
    // The rows write CA for the path of the CA file. The anchors limit the replacement to an entry
    // that is exactly "CA".
    options.replaceInStrings(QRegularExpression("^CA$"), CaFile());
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A value inherited from the shell that runs the tests would spoil the "no password" row, so
    // the variable is removed first and set only from the row.
    environment.remove("MAILSEND_PASSWORD");
    if (!password.isEmpty())
        environment.insert("MAILSEND_PASSWORD", password);
    process.setProcessEnvironment(environment);
    process.start(mailsendtest::Mailsend(),
                  QStringList{"--host", "127.0.0.1", "--port", QString::number(server.Port), "--from",
                              "from@example.org", "--to", "to@example.org"} +
                      options);
    QVERIFY(process.waitForStarted());
    process.write("Szia!\n");
    // Ends the input; mailsend would otherwise wait for more of the body.
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(60000));
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
    QCOMPARE(process.exitCode(), exitCode);
    // On success standard error must be empty. A failure is compared by its beginning, so further
    // lines may follow the message.
    QVERIFY2(error.isEmpty() ? errors.isEmpty() : errors.startsWith(error), qPrintable(errors));
    QVERIFY(!errors.contains("titok"));
    // Ties the exit code to the outcome: one mail for 0, and none for any other code.
    QCOMPARE(Saved(dir.filePath("mail")), exitCode == 0 ? 1 : 0);
}
