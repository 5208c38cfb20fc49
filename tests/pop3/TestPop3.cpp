// The POP3 client against a scripted peer (hostile and broken servers) and a real Dovecot.

#include "mime/MailMessage.h"
#include "pop3/Pop3Maildir.h"
#include "pop3/Zenkpop3.h"

#include "common/TestMain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <sys/stat.h>

namespace {

// A POP3 peer on 127.0.0.1 whose answers the test writes: Answer gets each command line
// (without its line end) and returns the bytes to send (empty: silence); bytes that end in
// "CLOSE" are sent without it, and then the peer closes.
class ScriptedPop3Peer {
public:
    // Listens on port 0, so the system picks a free port and Port() tells which. The peer has no
    // thread of its own: its handlers run while the test thread's event loop turns, so the
    // client's blocking calls have to process events as they wait, or no answer would come.
    ScriptedPop3Peer() {
        FServer.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&FServer, &QTcpServer::newConnection, [this] {
            // A later connection replaces FSocket, which lets one peer serve several sessions in
            // turn, as the reconnecting test needs. Two clients at once would not work: Serve()
            // reads from and answers to the latest socket alone.
            while (QTcpSocket* socket = FServer.nextPendingConnection()) {
                FSocket = socket;
                QObject::connect(socket, &QTcpSocket::readyRead, [this] { Serve(); });
                QObject::connect(socket, &QTcpSocket::disconnected, [this] { ClientClosed = true; });
                socket->write(Greeting);
            }
        });
    }
    quint16 Port() const { return FServer.serverPort(); }

    // Sent as soon as a client connects, so a test that wants another greeting must set it before
    // Connect.
    QByteArray Greeting = "+OK ready\r\n";
    // With no function set, Serve() answers +OK to whatever comes. Some tests capture their locals
    // by reference, so those must live as long as the client talks.
    std::function<QByteArray(const QByteArray& Line)> Answer;
    // Grows across sessions; a test that looks at one session alone clears it first.
    QList<QByteArray> Commands;
    bool ClientClosed = false;

private:
    // TCP may deliver half a line or several at once, so bytes are gathered in FPending and cut at
    // each LF; a rest without LF waits for the next readyRead. STAT, CRLF and LI give the command
    // STAT now and keep LI. The loop checks FSocket before each line because the QPointer turns
    // null if the socket is deleted.
    void Serve() {
        FPending += FSocket->readAll();
        for (qsizetype lf; FSocket && (lf = FPending.indexOf('\n')) >= 0;) {
            const QByteArray line = FPending.left(lf).trimmed();
            FPending.remove(0, lf + 1);
            Commands << line;
            const QByteArray reply = Answer ? Answer(line) : QByteArray("+OK\r\n");
            if (reply.endsWith("CLOSE")) {
                // Drops the five letters of CLOSE. disconnectFromHost sends what is still buffered
                // before it closes, so the client gets the cut-off answer first and then the end
                // of the connection.
                FSocket->write(reply.chopped(5));
                FSocket->disconnectFromHost();
            } else if (!reply.isEmpty()) {
                FSocket->write(reply);
            }
        }
    }

    QTcpServer FServer;
    QPointer<QTcpSocket> FSocket;
    QByteArray FPending;
};

// The usual answers of a small mailbox: two messages, UIDL, CAPA with STLS, USER and PLAIN.
QByteArray Mailbox(const QByteArray& Line, const QByteArray& Message1, const QByteArray& Message2) {
    // The verb is matched in any letter case, but the RETR and TOP lines are compared as sent, in
    // capitals.
    const QByteArray verb = Line.split(' ').value(0).toUpper();
    if (verb == "CAPA")
        return "+OK\r\nUSER\r\nUIDL\r\nTOP\r\nSTLS\r\nSASL PLAIN\r\n.\r\n";
    // Sizes count the message as it travels, stuffed dots and CRLFs included, and LIST below uses
    // the same measure.
    if (verb == "STAT")
        return "+OK 2 " + QByteArray::number(Message1.size() + Message2.size()) + "\r\n";
    if (verb == "LIST")
        return "+OK\r\n1 " + QByteArray::number(Message1.size()) + "\r\n2 " +
               QByteArray::number(Message2.size()) + "\r\n.\r\n";
    if (verb == "UIDL")
        return "+OK\r\n1 uid-egy\r\n2 uid-ketto\r\n.\r\n";
    // The message has to end in CRLF, because the closing dot must stand on a line of its own.
    if (Line == "RETR 1")
        return "+OK\r\n" + Message1 + ".\r\n";
    if (Line == "RETR 2")
        return "+OK\r\n" + Message2 + ".\r\n";
    // Whatever number of body lines is asked for, this sends the headers up to and including the
    // blank line. In Second the double CRLF is found at offset 12, so 16 bytes go out.
    if (Line.startsWith("TOP 2"))
        return "+OK\r\n" + Message2.left(Message2.indexOf("\r\n\r\n") + 4) + ".\r\n";
    if (verb == "QUIT")
        return "+OK bye\r\n";
    return "-ERR unknown\r\n";
}

// A message as it travels: CRLF, lines starting with a dot stuffed.
const QByteArray Stuffed = "Subject: =?UTF-8?Q?Pr=C3=B3ba?=\r\n"
                           "From: a@example.hu\r\n"
                           "\r\n"
                           "..a line that starts with a dot\r\n"
                           "...\r\n"
                           "last\r\n";
// The same message as kept: dots unstuffed, LF line ends.
const QByteArray Kept = "Subject: =?UTF-8?Q?Pr=C3=B3ba?=\n"
                        "From: a@example.hu\n"
                        "\n"
                        ".a line that starts with a dot\n"
                        "..\n"
                        "last\n";
// No line starts with a dot, so the sent and kept forms differ in their line ends alone: 26 bytes
// travel, 23 are kept.
const QByteArray Second = "Subject: two\r\n\r\nbody two\r\n";

// An unreadable file gives a marker text instead of an empty array, so a comparison fails with a
// telling value and a missing file can't pass for an empty one.
QByteArray ReadFile(const std::string& Path) {
    QFile f(QString::fromStdString(Path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// lstat looks at the path itself, so a symbolic link isn't taken for the file it points to. The
// mask drops the file type and keeps the permission, set-id and sticky bits; a failure gives -1,
// which equals no mode.
int Mode(const std::string& Path) {
    struct stat info {};
    return ::lstat(Path.c_str(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Sets no user name, so Connect must get by without a login here: Mailbox answers USER, PASS and
// AUTH with -ERR.
void Plain(TZenkPOP3& Client, quint16 Port) {
    Client.Host = "127.0.0.1";
    Client.Port = Port;
    Client.Security = psNone;
    Client.TimeOut = 5000;
}

// Turns a thrown EPop3Error into a value that QCOMPARE can check. If Action returns normally the
// result is 255, which no test expects, so a missing failure shows up as a mismatch. Exceptions of
// other types pass through to the test.
template <class F> EPop3Error::TKind Pop3FailureOf(F&& Action) {
    try {
        Action();
    } catch (const EPop3Error& e) {
        return e.Kind;
    }
    return EPop3Error::TKind(255);
}

// Depends on WEB_SOURCE_DIR in the environment; without it the path starts at the root folder and
// the fixture isn't found.
QString FixtureScript() {
    return qEnvironmentVariable("WEB_SOURCE_DIR") + QStringLiteral("/tests/common/dovecot_fixture.py");
}

// A real Dovecot of the tests' fixture, stopped with the object.
class Dovecot {
public:
    // Waits up to 30 seconds for the fixture's first line, a JSON object with the ports, the CA
    // file and the Maildir. If nothing comes, or it is no JSON object, Ports stays empty and
    // Started() is false, so tests check that before they use a port.
    explicit Dovecot(const QString& Dir) : FDir(Dir) {
        // As root the fixture runs Dovecot as its own user, which must reach the folder.
        const QString parent = QFileInfo(Dir).absolutePath();
        // QTemporaryDir makes its folder for the owner alone; the execute bits let another user
        // pass through it without being able to list it.
        QFile::setPermissions(parent, QFile::permissions(parent) | QFile::ExeOther | QFile::ExeGroup);
        FProcess.setProgram(QStringLiteral("/usr/bin/python3"));
        FProcess.setArguments({FixtureScript(), "serve", "--dir", Dir, "--lifetime", "240"});
        FProcess.start();
        FProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (FProcess.waitForReadyRead(30000))
            Ports = QJsonDocument::fromJson(FProcess.readLine()).object();
    }
    // Tests declare the QTemporaryDir before this object, so C++ destroys this one first and the
    // server is told to stop before its folder is removed. The wait can take 15 seconds: 10 after
    // the input closes, then 5 after terminate().
    ~Dovecot() {
        FProcess.closeWriteChannel(); // the fixture stops when its input closes
        if (!FProcess.waitForFinished(10000)) {
            FProcess.terminate();
            FProcess.waitForFinished(5000);
        }
    }
    bool Started() const { return Ports.contains("pop3s"); }
    // An unknown name gives 0, as toInt() of a missing value does.
    int Port(const char* Name) const { return Ports.value(Name).toInt(); }
    std::string CAFile() const { return Ports.value("cafile").toString().toStdString(); }
    // Waits for the helper to finish, so that the mail lies in the Maildir before the client
    // connects. Returns what the helper printed; the tests take an empty string as a failed
    // delivery.
    QString Deliver(const QString& Subject, const QString& BodyFile) {
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"),
                {FixtureScript(), "message", "--maildir", Ports.value("maildir").toString(), "--subject",
                 Subject, "--body-file", BodyFile});
        p.waitForFinished(30000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    QJsonObject Ports;

private:
    QString FDir;
    QProcess FProcess;
};

} // namespace

// Tests build their own peer or server, client and folder, so none depends on another's leftovers
// or on the order they run in. The scripted ones cover answers a sound server wouldn't give; the
// Dovecot ones show that login, TLS and dot stuffing work with real software.
class TestPop3 : public QObject {
    Q_OBJECT
private slots:
    // Takes one mailbox through a full session, then repeats it with a second store object on the
    // same folder. The first half checks the bytes and modes on disk, the second that the record
    // of fetched UIDLs outlives the store object.
    void fetchesEachMessageOnceUnstuffed() {
        ScriptedPop3Peer peer;
        peer.Answer = [](const QByteArray& Line) { return Mailbox(Line, Stuffed, Second); };
        QTemporaryDir dir;
        // The folder levelek doesn't exist yet in the fresh temporary folder, so the store has to
        // create the parent as well.
        TPop3Maildir store(dir.filePath("levelek/fiok.maildir").toStdString());
        TZenkPOP3 client;
        Plain(client, peer.Port());
        client.Connect();
        QVERIFY(client.Capabilities().count("STLS"));
        int count = 0;
        std::uint64_t size = 0;
        client.Stat(count, size);
        QCOMPARE(count, 2);
        QCOMPARE(size, std::uint64_t(Stuffed.size() + Second.size()));
        const std::vector<TPop3Entry> entries = client.List();
        QCOMPARE(entries.size(), std::size_t(2));
        QCOMPARE(entries[1].Uidl, std::string("uid-ketto"));
        QCOMPARE(entries[0].Size, std::uint64_t(Stuffed.size()));
        // Top() hands back text in the kept form: LF line ends and no closing dot line.
        QCOMPARE(QByteArray::fromStdString(client.Top(2)), QByteArray("Subject: two\n\n"));

        const std::vector<std::string> files = client.FetchNew(store);
        QCOMPARE(files.size(), std::size_t(2));
        QCOMPARE(ReadFile(files[0]), Kept);
        QCOMPARE(ReadFile(files[1]), QByteArray("Subject: two\n\nbody two\n"));
        QCOMPARE(Mode(files[0]), 0600);
        QCOMPARE(Mode(store.Root()), 0700);
        QCOMPARE(Mode(store.Root() + "/new"), 0700);
        // An empty tmp shows that finished messages were moved out and no partial file stayed
        // behind.
        QVERIFY(QDir(QString::fromStdString(store.Root() + "/tmp")).isEmpty());
        // The mail reads as mail.
        QCOMPARE(QString::fromStdString(TMailMessage::ParseFile(files[0]).Subject()),
                 QStringLiteral("Próba"));
        client.Disconnect();
        // Left on the server: no DELE was ever sent.
        for (const QByteArray& command : peer.Commands)
            QVERIFY2(!command.startsWith("DELE"), command.constData());
        QCOMPARE(peer.Commands.last(), QByteArray("QUIT"));

        // A new session, and a new process's view of the folder: nothing comes twice.
        TPop3Maildir again(store.Root());
        // This store was built from the folder's path alone, so its answers come from what the
        // first one wrote to disk.
        QVERIFY(again.Known("uid-egy"));
        QCOMPARE(again.FileOf("uid-ketto"), files[1]);
        // Without this the RETR lines of the first session would fail the check at the end.
        peer.Commands.clear();
        client.Connect();
        QVERIFY(client.FetchNew(again).empty());
        client.Disconnect();
        for (const QByteArray& command : peer.Commands)
            QVERIFY2(!command.startsWith("RETR"), command.constData());
    }

    // Mailbox knows no DELE, so the lambda answers it. QUIT has to follow, since a POP3 server
    // removes marked messages when the session ends with QUIT; a dropped connection would leave
    // them in place.
    void deletesOnlyWhenAsked() {
        ScriptedPop3Peer peer;
        peer.Answer = [](const QByteArray& Line) {
            return Line == "DELE 2" ? QByteArray("+OK marked\r\n") : Mailbox(Line, Stuffed, Second);
        };
        TZenkPOP3 client;
        Plain(client, peer.Port());
        client.Connect();
        client.Delete(2);
        client.Disconnect();
        QVERIFY(peer.Commands.contains("DELE 2"));
        QCOMPARE(peer.Commands.last(), QByteArray("QUIT"));
    }

    // Each row swaps one answer of an otherwise working mailbox. The command is a whole line (RETR
    // 1, which leaves RETR 2 alone), a bare verb, or empty for the greeting. The kind travels as
    // int, so the enum needs no metatype registration.
    void brokenServersFailByKind_data() {
        QTest::addColumn<QByteArray>("command"); // the command that gets the odd answer
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("fetch"); // the failure shows in FetchNew, not in Connect
        QTest::newRow("-ERR at RETR") << QByteArray("RETR 1") << QByteArray("-ERR no such message\r\n")
                                      << int(EPop3Error::ekReply) << true;
        QTest::newRow("no UIDL") << QByteArray("UIDL") << QByteArray("-ERR not supported\r\n")
                                 << int(EPop3Error::ekNoUidl) << true;
        // Serve() cuts CLOSE off, so the client reads the headers and the word half, then meets
        // the end of the connection before the closing dot line.
        QTest::newRow("closed in the middle of a message")
            << QByteArray("RETR 1") << QByteArray("+OK\r\nSubject: x\r\n\r\nhalfCLOSE")
            << int(EPop3Error::ekClosed) << true;
        // The line starts with neither +OK nor -ERR, so it isn't a refusal by the server:
        // ekProtocol is expected, not the ekReply of a proper -ERR.
        QTest::newRow("garbage instead of a reply")
            << QByteArray("LIST") << QByteArray("HTTP/1.1 200 OK\r\n") << int(EPop3Error::ekProtocol) << true;
        // The answer's literal is broken after \x01 because a hex escape takes all the hex digits
        // that follow: joined up, \x01b would be the single character 0x1B.
        QTest::newRow("a UIDL with a control character") << QByteArray("UIDL")
                                                         << QByteArray("+OK\r\n1 a\x01"
                                                                       "b\r\n.\r\n")
                                                         << int(EPop3Error::ekProtocol) << true;
        QTest::newRow("a LIST line without a number")
            << QByteArray("LIST") << QByteArray("+OK\r\nx 12\r\n.\r\n") << int(EPop3Error::ekProtocol)
            << true;
        // The first line is a full answer, 2 messages and 10 bytes. The second answers nothing
        // that was asked and must not pass for the reply to the next command.
        QTest::newRow("two answers to one command")
            << QByteArray("STAT") << QByteArray("+OK 2 10\r\n+OK extra\r\n") << int(EPop3Error::ekProtocol)
            << true;
        QTest::newRow("greeting refused")
            << QByteArray("") << QByteArray("-ERR go away\r\n") << int(EPop3Error::ekReply) << false;
    }

    void brokenServersFailByKind() {
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, answer);
        QFETCH(int, kind);
        QFETCH(bool, fetch);
        ScriptedPop3Peer peer;
        // An empty command stands for the greeting, which must be in place before the client
        // connects.
        if (command.isEmpty())
            peer.Greeting = answer;
        peer.Answer = [&](const QByteArray& Line) {
            // The || binds tighter than the ?:, so either match gives the odd answer. The whole
            // line matches RETR 1, the first word matches bare verbs such as LIST, and other
            // commands get Mailbox's usual reply.
            return Line == command || Line.split(' ').value(0) == command ? answer
                                                                          : Mailbox(Line, Stuffed, Second);
        };
        QTemporaryDir dir;
        TPop3Maildir store(dir.filePath("m").toStdString());
        TZenkPOP3 client;
        Plain(client, peer.Port());
        if (!fetch) {
            QCOMPARE(int(Pop3FailureOf([&] { client.Connect(); })), kind);
            QVERIFY(!client.IsConnected());
            return;
        }
        client.Connect();
        if (command == "STAT") {
            int count = 0;
            std::uint64_t size = 0;
            // This first call must still succeed, since an exception here would escape
            // Pop3FailureOf and fail the test. The surplus line has to be noticed by the second
            // call.
            client.Stat(count, size);
            QCOMPARE(int(Pop3FailureOf([&] { client.Stat(count, size); })), kind);
            return;
        }
        QCOMPARE(int(Pop3FailureOf([&] { client.FetchNew(store); })), kind);
        // Nothing half fetched is kept or remembered.
        QVERIFY(!store.Known("uid-egy"));
        // The odd answers belong to LIST, UIDL and RETR 1, so the fetch has to stop before a first
        // message is complete.
        QVERIFY(QDir(QString::fromStdString(store.Root() + "/new")).isEmpty());
        QVERIFY(QDir(QString::fromStdString(store.Root() + "/tmp")).isEmpty());
    }

    void oversizedMessageIsRefusedAndNotKept() {
        // 16 header bytes and 70 lines of 1,000 bytes make 70,016, above the limit of 50,000 set
        // below. The lines keep to the 998 characters plus CRLF that mail allows, so size is the
        // one thing wrong with the message.
        const QByteArray big = "Subject: big\r\n\r\n" + (QByteArray(998, 'x') + "\r\n").repeated(70);
        ScriptedPop3Peer peer;
        // LIST claims a small size; the message is larger than the limit all the same.
        peer.Answer = [&](const QByteArray& Line) {
            // The tiny text makes LIST announce 6 bytes. A check of the announced size would let
            // the message through, so the limit has to hold while the bytes arrive.
            return Line == "RETR 1" ? "+OK\r\n" + big + ".\r\n" : Mailbox(Line, "tiny\r\n", Second);
        };
        QTemporaryDir dir;
        TPop3Maildir store(dir.filePath("m").toStdString());
        TZenkPOP3 client;
        Plain(client, peer.Port());
        client.MaxMessageSize = 50000;
        client.Connect();
        QCOMPARE(int(Pop3FailureOf([&] { client.FetchNew(store); })), int(EPop3Error::ekTooLarge));
        QVERIFY(!store.Known("uid-egy"));
        QVERIFY(QDir(QString::fromStdString(store.Root() + "/tmp")).isEmpty());
        QVERIFY(QDir(QString::fromStdString(store.Root() + "/new")).isEmpty());
    }

    void lineBeyondTheLineBufferIsTakenWhole() {
        // One line of 200,000 bytes (a stuffed dot first), its CR at a piece's end, then a short one.
        const QByteArray longLine = ".." + QByteArray(65535 - 2, 'a') + "\r" + QByteArray(1, '\n');
        // 200,002 bytes with both dots; one of them is stuffing, so 200,001 are kept.
        const QByteArray huge = ".." + QByteArray(200000, 'b');
        const QByteArray sent = "Subject: long\r\n\r\n" + huge + "\r\n" + longLine + "end\r\n";
        ScriptedPop3Peer peer;
        peer.Answer = [&](const QByteArray& Line) {
            return Line == "RETR 1" ? "+OK\r\n" + sent + ".\r\n" : Mailbox(Line, sent, Second);
        };
        QTemporaryDir dir;
        TPop3Maildir store(dir.filePath("m").toStdString());
        TZenkPOP3 client;
        Plain(client, peer.Port());
        client.Connect();
        const std::vector<std::string> files = client.FetchNew(store);
        QCOMPARE(files.size(), std::size_t(2));
        // A line read in pieces may lose a dot at its start alone, and no line end may appear
        // where pieces meet. The short last line shows that reading is back in step after the long
        // ones.
        QCOMPARE(ReadFile(files[0]), "Subject: long\n\n." + QByteArray(200000, 'b') + "\n." +
                                         QByteArray(65535 - 2, 'a') + "\nend\n");
        client.Disconnect();
    }

    void replyThatNeverEndsTimesOut() {
        ScriptedPop3Peer peer;
        // The message's lines stop coming, the connection stays open.
        peer.Answer = [](const QByteArray& Line) {
            return Line == "RETR 1" ? QByteArray("+OK\r\nSubject: x\r\n") : Mailbox(Line, Stuffed, Second);
        };
        QTemporaryDir dir;
        TPop3Maildir store(dir.filePath("m").toStdString());
        TZenkPOP3 client;
        Plain(client, peer.Port());
        client.Connect();
        // Set after Connect, so the short limit applies to the fetch and a slow machine doesn't
        // fail while connecting.
        client.TimeOut = 1000;
        QElapsedTimer clock;
        clock.start();
        // The time-out is expected as an ESockError with a kind of its own, so Pop3FailureOf,
        // which catches EPop3Error, is no help here. If FetchNew returns, QFAIL ends the test.
        try {
            client.FetchNew(store);
            QFAIL("no failure");
        } catch (const ESockError& e) {
            QCOMPARE(e.Kind, TSockFailure::sfTimedOut);
        }
        // Leaves ample slack for a busy machine, yet shows that the call doesn't hang.
        QVERIFY(clock.elapsed() < 20000);
        QVERIFY(!store.Known("uid-egy"));
    }

    void stlsInjectionEndsTheConnection() {
        ScriptedPop3Peer peer;
        // The go-ahead and, in the same packet, an answer meant to be read as if over TLS.
        peer.Answer = [](const QByteArray& Line) {
            // Both lines go out in one write. Bytes that came before the handshake are plain text;
            // taking them as the first answer over TLS would let anyone on the line speak for the
            // server, so the client has to give up.
            return Line == "STLS" ? QByteArray("+OK Begin TLS\r\n+OK injected\r\n")
                                  : Mailbox(Line, Stuffed, Second);
        };
        TZenkPOP3 client;
        Plain(client, peer.Port());
        client.Security = psStartTLS;
        client.UserName = "tester";
        client.Password = "secret";
        QCOMPARE(int(Pop3FailureOf([&] { client.Connect(); })), int(EPop3Error::ekProtocol));
        QVERIFY(!client.IsConnected());
        // The peer learns of the closed connection through a later event, so this waits and tries
        // again instead of testing once.
        QTRY_VERIFY(peer.ClientClosed);
        // Nothing was said after STLS: no login, not even QUIT.
        QCOMPARE(peer.Commands.last(), QByteArray("STLS"));
    }

    // In the first row the server offers STLS but the client wasn't told to use it, so the login
    // must be refused instead of sent in the clear. In the third the server refuses CAPA, which
    // counts as STLS not being offered and gives the same kind as the second.
    void noPlainTextLogin_data() {
        QTest::addColumn<int>("security");
        QTest::addColumn<QByteArray>("capa");
        QTest::addColumn<int>("kind");
        QTest::newRow("no encryption asked")
            << int(psNone) << QByteArray("+OK\r\nUSER\r\nSTLS\r\n.\r\n") << int(EPop3Error::ekNotEncrypted);
        QTest::newRow("STLS asked, not offered")
            << int(psStartTLS) << QByteArray("+OK\r\nUSER\r\n.\r\n") << int(EPop3Error::ekNoStls);
        QTest::newRow("STLS asked, no CAPA")
            << int(psStartTLS) << QByteArray("-ERR what\r\n") << int(EPop3Error::ekNoStls);
    }

    void noPlainTextLogin() {
        QFETCH(int, security);
        QFETCH(QByteArray, capa);
        QFETCH(int, kind);
        ScriptedPop3Peer peer;
        peer.Answer = [&](const QByteArray& Line) {
            return Line == "CAPA" ? capa : Mailbox(Line, Stuffed, Second);
        };
        TZenkPOP3 client;
        Plain(client, peer.Port());
        client.Security = TPop3Security(security);
        // The name and password give Connect a login to attempt; the tests that use Plain alone
        // have none.
        client.UserName = "tester";
        client.Password = "secret";
        QCOMPARE(int(Pop3FailureOf([&] { client.Connect(); })), kind);
        QVERIFY(!client.IsConnected());
        // The exception alone wouldn't show what went over the wire before it, so the peer's
        // record is searched for login commands too.
        for (const QByteArray& command : peer.Commands)
            QVERIFY2(!command.startsWith("USER") && !command.startsWith("PASS") &&
                         !command.startsWith("AUTH"),
                     command.constData());
    }

    // The port column holds a key of the fixture's Ports, because the numbers are known once
    // Dovecot runs. With psTLS encryption starts with the connection; with psStartTLS the talk
    // starts plain and changes over after the STLS command.
    void realDovecotOverTls_data() {
        QTest::addColumn<QByteArray>("port");
        QTest::addColumn<int>("security");
        QTest::newRow("POP3S (995 style)") << QByteArray("pop3s") << int(psTLS);
        QTest::newRow("STLS") << QByteArray("pop3") << int(psStartTLS);
    }

    void realDovecotOverTls() {
        QFETCH(QByteArray, port);
        QFETCH(int, security);
        QTemporaryDir dir;
        Dovecot dovecot(dir.filePath("dovecot"));
        QVERIFY2(dovecot.Started(), "Dovecot did not start");
        QFile body(dir.filePath("body.txt"));
        QVERIFY(body.open(QIODevice::WriteOnly));
        // 3,000 lines of 77 bytes make 231,000, so the message takes many reads and the check for
        // more than 200,000 below catches a cut one. The line with a dot makes the real server
        // stuff it.
        body.write("Tisztelt Uram!\n\n.dot line\n\n" + (QByteArray(76, 'y') + "\n").repeated(3000));
        body.close();
        QVERIFY(!dovecot.Deliver(QStringLiteral("Első levél"), body.fileName()).isEmpty());
        QVERIFY(!dovecot.Deliver(QStringLiteral("Második: őű"), body.fileName()).isEmpty());

        TPop3Maildir store(dir.filePath("levelek/fiok.maildir").toStdString());
        TZenkPOP3 client;
        client.Host = "127.0.0.1";
        client.Port = dovecot.Port(port.constData());
        client.Security = TPop3Security(security);
        client.CAFile = dovecot.CAFile();
        client.UserName = "tester";
        client.Password = "titok-Jelszo1";
        client.TimeOut = 20000;
        client.Connect();
        QVERIFY(client.TlsActive());
        std::vector<std::string> files = client.FetchNew(store);
        QCOMPARE(files.size(), std::size_t(2));
        QStringList subjects;
        for (const std::string& file : files) {
            const TMailMessage message = TMailMessage::ParseFile(file);
            subjects << QString::fromStdString(message.Subject());
            // One dot, not two, must be left on the second paragraph: the stuffing is removed
            // once.
            QVERIFY(QString::fromStdString(message.Text()).startsWith("Tisztelt Uram!\n\n.dot line\n"));
            QVERIFY(message.Text().size() > 200000);
        }
        // The order in which Dovecot numbers the two mails isn't part of the check, so the
        // subjects are sorted first.
        subjects.sort();
        QCOMPARE(subjects, (QStringList{QStringLiteral("Első levél"), QStringLiteral("Második: őű")}));
        client.Disconnect();

        // Again: nothing twice, and the mail is still on the server.
        client.Connect();
        QVERIFY(client.FetchNew(store).empty());
        int count = 0;
        std::uint64_t size = 0;
        client.Stat(count, size);
        QCOMPARE(count, 2);
        // The deletion becomes final with the QUIT that Disconnect sends, so it takes a new
        // session to see the count fall from 2 to 1.
        client.Delete(1);
        client.Disconnect();
        client.Connect();
        client.Stat(count, size);
        QCOMPARE(count, 1);
        client.Disconnect();

        // A wrong password: refused by kind.
        client.Password = "wrong";
        QCOMPARE(int(Pop3FailureOf([&] { client.Connect(); })), int(EPop3Error::ekLoginRefused));
        QVERIFY(!client.IsConnected());
    }

    // Runs the command-line tool as separate processes against one crafted mail. The runs share a
    // Maildir, so later ones must recognise what an earlier one fetched.
    void mailrecvReadsPop3() {
        QTemporaryDir dir;
        Dovecot dovecot(dir.filePath("dovecot"));
        QVERIFY2(dovecot.Started(), "Dovecot did not start");
        QFile raw(dir.filePath("raw.eml"));
        QVERIFY(raw.open(QIODevice::WriteOnly));
        // Each part tests a decoder. The bytes FB and F5 are ű and ő in ISO-8859-2 but û and õ in
        // ISO-8859-1, so a wrong character set shows. The body carries an escape sequence that
        // clears a terminal, and the attachment's name tries to climb two folders up.
        raw.write("From: =?UTF-8?Q?Kov=C3=A1cs_=C3=89va?= <eva@example.hu>\n"
                  "To: tester@example.org\n"
                  "Subject: =?ISO-8859-2?Q?=C1rv=EDzt=FBr=F5?=\n"
                  "Date: Mon, 7 Dec 2026 10:00:00 +0100\n"
                  "MIME-Version: 1.0\n"
                  "Content-Type: multipart/mixed; boundary=b\n\n"
                  "--b\nContent-Type: text/plain; charset=iso-8859-2\nContent-Transfer-Encoding: 8bit\n\n"
                  "T\xFCk\xF6rf\xFAr\xF3g\xE9p \x1b[2J\n"
                  "--b\nContent-Type: application/pdf\n"
                  "Content-Disposition: attachment; filename=\"../../sz\xC3\xA1mla.pdf\"\n"
                  "Content-Transfer-Encoding: base64\n\nJVBERi0xLjQK\n--b--\n");
        raw.close();
        QProcess deliver;
        deliver.start(QStringLiteral("/usr/bin/python3"),
                      {FixtureScript(), "message", "--maildir", dovecot.Ports.value("maildir").toString(),
                       "--raw-file", raw.fileName()});
        QVERIFY(deliver.waitForFinished(30000));
        const QString maildir = dir.filePath("levelek/pop3.maildir");
        // Gives the tool's exit code, or -1 if it didn't start or finish within 60 seconds. The
        // password goes through the environment, so it doesn't appear among the arguments. Out is
        // filled when the caller passes one.
        auto run = [&](const QStringList& Args, QByteArray* Out = nullptr) {
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("MAILRECV_PASSWORD", "titok-Jelszo1");
            p.setProcessEnvironment(env);
            p.start(qEnvironmentVariable("WEB_BINARY_DIR") + "/tools/mailrecv/mailrecv",
                    QStringList{"--protocol", "pop3", "--host", "127.0.0.1", "--port",
                                QString::number(dovecot.Port("pop3s")), "--cafile",
                                QString::fromStdString(dovecot.CAFile()), "--user", "tester", "--maildir",
                                maildir} +
                        Args);
            // With its input closed the tool meets the end of input instead of waiting for someone
            // to type.
            p.closeWriteChannel();
            if (!p.waitForFinished(60000))
                return -1;
            if (Out)
                *Out = p.readAllStandardOutput();
            return p.exitCode();
        };
        QByteArray list;
        QCOMPARE(run({"--list", "INBOX"}, &list), 0);
        // One mail gives one line of tab-separated fields: the UIDL comes first and is used by the
        // later runs, sender and subject are fourth and fifth.
        const QList<QByteArray> columns = list.trimmed().split('\t');
        QCOMPARE(columns.size(), 5);
        QCOMPARE(QString::fromUtf8(columns[3]), QStringLiteral("Kovács Éva <eva@example.hu>"));
        QCOMPARE(QString::fromUtf8(columns[4]), QStringLiteral("Árvíztűrő"));
        const QString uidl = QString::fromUtf8(columns[0]);

        QByteArray shown;
        QCOMPARE(run({"--show", uidl}, &shown), 0);
        QVERIFY2(QString::fromUtf8(shown).contains(QStringLiteral("Subject: Árvíztűrő\n")),
                 shown.constData());
        QVERIFY(QString::fromUtf8(shown).contains(QStringLiteral("Tükörfúrógép")));
        QVERIFY2(!shown.contains('\x1b'), "an escape sequence reached the terminal");

        const QString target = dir.filePath("mentes");
        QVERIFY(QDir().mkpath(target));
        QByteArray saved;
        QCOMPARE(run({"--save-attachments", uidl, target}, &saved), 0);
        // The leading ../../ is gone and the file lies in the chosen folder itself, its accented
        // letter kept.
        QCOMPARE(QString::fromUtf8(saved.trimmed()), target + QStringLiteral("/számla.pdf"));
        QFile pdf(target + QStringLiteral("/számla.pdf"));
        QVERIFY(pdf.open(QIODevice::ReadOnly));
        QCOMPARE(pdf.readAll(), QByteArray("%PDF-1.4\n"));
        // Nothing twice: the Maildir holds the one message.
        QCOMPARE(QDir(maildir + "/new").entryList(QDir::Files).size(), 1);
        // The exit codes differ by cause: 1 for a message that doesn't exist, 2 for a request for
        // folders over POP3.
        QCOMPARE(run({"--show", "no-such-uidl"}), 1);
        QCOMPARE(run({"--folders"}), 2);
    }

    void realDovecotStrictListenerNeverSeesThePassword() {
        QTemporaryDir dir;
        Dovecot dovecot(dir.filePath("dovecot"));
        QVERIFY2(dovecot.Started(), "Dovecot did not start");
        TZenkPOP3 client;
        client.Host = "127.0.0.2";
        client.Port = dovecot.Port("pop3_strict");
        client.Security = psNone;
        client.UserName = "tester";
        client.Password = "titok-Jelszo1";
        client.TimeOut = 20000;
        // The client itself refuses here, before a login is sent, so the kind is ekNotEncrypted
        // and not ekLoginRefused.
        QCOMPARE(int(Pop3FailureOf([&] { client.Connect(); })), int(EPop3Error::ekNotEncrypted));
        // Over STLS on the same listener the login goes through.
        client.Security = psStartTLS;
        client.CAFile = dovecot.CAFile();
        client.Connect();
        QVERIFY(client.TlsActive());
        client.Disconnect();
    }
};

WEB_TEST_MAIN(TestPop3)
#include "TestPop3.moc"
