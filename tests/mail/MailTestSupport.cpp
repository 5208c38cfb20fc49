/*
 * Gives the composer's tests file helpers and two SMTP servers to send to. The sink is a Python
 * process: its port is read from its output, while messages, envelopes and the stop signal are
 * files in one temporary folder. The scripted peer lives in the test's own event loop, so it
 * answers only while events are served, and it records each connection as a session.
 */
#include "MailTestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTest>

QByteArray ReadWholeFile(const QString& Path) {
    QFile file(Path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

void WriteWholeFile(const QString& Path, const QByteArray& Bytes) {
    QFile file(Path);
    if (file.open(QIODevice::WriteOnly))
        file.write(Bytes);
}

quint16 ClosedPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    // The number has to be read before close(), after which serverPort() returns 0.
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

QString MailTestDir() {
    return qEnvironmentVariable("WEB_SOURCE_DIR") + "/tests/mail";
}

// ---- SmtpSink ----

SmtpSink::~SmtpSink() {
    Stop();
}

bool SmtpSink::Start(quint16 Port) {
    FProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    FProcess.start("/usr/bin/python3",
                   {MailTestDir() + "/smtp_sink.py", FOut.path(), QString::number(Port), "120"});
    if (!FProcess.waitForStarted(10000))
        return false;
    QDeadlineTimer deadline(15000);
    QByteArray out;
    // The port line may come in pieces, so output is gathered until a newline, in waits of 200 ms,
    // for about 15 s at most or until the process ends.
    while (!out.contains('\n') && !deadline.hasExpired() && FProcess.state() == QProcess::Running) {
        FProcess.waitForReadyRead(200);
        out += FProcess.readAllStandardOutput();
    }
    // "PORT 2525" gives two words and port 2525; other output, or a number that reads as 0, counts
    // as a failed start.
    const QList<QByteArray> words = out.trimmed().split(' ');
    if (words.size() != 2 || words[0] != "PORT")
        return false;
    FPort = static_cast<quint16>(words[1].toUInt());
    return FPort != 0;
}

void SmtpSink::Stop() {
    // A second call returns here, so the destructor can follow an explicit Stop().
    if (FProcess.state() == QProcess::NotRunning)
        return;
    WriteWholeFile(FOut.filePath("stop"), "stop");
    if (!FProcess.waitForFinished(5000)) {
        FProcess.kill();
        FProcess.waitForFinished(2000);
    }
}

bool SmtpSink::WaitForMessages(int Count, int Ms) {
    return QTest::qWaitFor([&] { return QFile::exists(MessageFile(Count)); }, Ms);
}

QString SmtpSink::MessageFile(int Number) const {
    return FOut.filePath(QString::number(Number) + ".eml");
}

QJsonObject SmtpSink::Envelope(int Number) const {
    // A missing file or invalid JSON gives an empty object, not an error.
    return QJsonDocument::fromJson(ReadWholeFile(FOut.filePath(QString::number(Number) + ".json"))).object();
}

QJsonObject SmtpSink::Parsed(int Number) const {
    QProcess parser;
    parser.start("/usr/bin/python3", {MailTestDir() + "/parse_mail.py", MessageFile(Number)});
    parser.waitForFinished(20000);
    return QJsonDocument::fromJson(parser.readAllStandardOutput()).object();
}

// ---- ScriptedSmtpPeer ----

ScriptedSmtpPeer::ScriptedSmtpPeer(QStringList DataReplies) : FDataReplies(std::move(DataReplies)) {
    FServer.listen(QHostAddress::LocalHost, 0);
    connect(&FServer, &QTcpServer::newConnection, this, &ScriptedSmtpPeer::OnConnection);
}

void ScriptedSmtpPeer::OnConnection() {
    while (QTcpSocket* socket = FServer.nextPendingConnection()) {
        const int index = sessions.size();
        sessions.append(Session());
        // With two replies, sessions 0, 1 and 2 get replies 0, 1 and 1. An empty list gives index
        // -1, for which value() returns an empty string, so the end of data goes unanswered.
        const QString dataReply = FDataReplies.value(std::min<int>(index, FDataReplies.size() - 1));
        auto inData = std::make_shared<bool>(false);
        auto silent = std::make_shared<bool>(false);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, index, inData, silent, dataReply] {
            while (socket->canReadLine()) {
                const QByteArray line = socket->readLine();
                // Looked up by index for each line, because appending a new connection's session
                // can move the others in memory.
                Session& session = sessions[index];
                if (*inData) {
                    // Only a lone dot ends the data; lines the client dot-stuffed are kept with
                    // their extra dot.
                    if (line == ".\r\n") {
                        *inData = false;
                        ++endsOfData;
                        if (!dataReply.isEmpty())
                            socket->write(dataReply.toLatin1() + "\r\n");
                    } else {
                        session.data += line;
                    }
                    continue;
                }
                const QString command = QString::fromLatin1(line).trimmed();
                session.commands << command;
                const QString verb = command.section(u' ', 0, 0).section(u':', 0, 0).toUpper();
                if (verb == silentFrom)
                    *silent = true;
                // Silence lasts for the rest of the connection, though commands are still recorded
                // above.
                if (*silent)
                    continue;
                // A reply set here bypasses the branches below and must carry its own line end: a
                // replaced RCPT records no recipient, and a replaced DATA leaves the peer reading
                // commands.
                if (replies.contains(verb)) {
                    socket->write(replies.value(verb));
                } else if (verb == "RCPT") {
                    const QString recipient = command.section(u':', 1).trimmed();
                    session.recipients << recipient;
                    if (refusedRecipients.contains(recipient))
                        socket->write("550 5.1.1 " + recipient.toLatin1() +
                                      ": Recipient address rejected\r\n");
                    else
                        socket->write("250 Recipient ok\r\n");
                } else if (verb == "DATA") {
                    *inData = true;
                    socket->write("354 Go ahead\r\n");
                } else if (verb == "QUIT") {
                    socket->write(quitReply.toLatin1() + "\r\n");
                    socket->disconnectFromHost();
                } else {
                    socket->write("250 Ok\r\n");
                }
            }
        });
        socket->write(greeting);
    }
}
