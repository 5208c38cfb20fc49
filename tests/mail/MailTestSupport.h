#pragma once
// Peers for the composer's tests: a real SMTP server (aiosmtpd in a Python process) and a
// scripted SMTP peer inside the test, both on 127.0.0.1.

#include <QHash>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QVector>

QByteArray ReadWholeFile(const QString& Path);
void WriteWholeFile(const QString& Path, const QByteArray& Bytes);
// A TCP port on 127.0.0.1 that nothing listens on (just freed).
quint16 ClosedPort();
// The folder of the tests' Python helpers.
QString MailTestDir();

class SmtpSink {
public:
    ~SmtpSink();
    // Starts aiosmtpd on Port (0: a free one); false when it did not come up.
    bool Start(quint16 Port = 0);
    void Stop();
    quint16 Port() const { return FPort; }
    // Waits (serving events) until Count messages have arrived.
    bool WaitForMessages(int Count, int Ms = 10000);
    QString MessageFile(int Number) const;
    QJsonObject Envelope(int Number) const;
    // The message parsed by Python's email package.
    QJsonObject Parsed(int Number) const;

private:
    QProcess FProcess;
    QTemporaryDir FOut;
    quint16 FPort = 0;
};

// Answers an SMTP dialogue line by line; the reply to the end of data is taken from
// DataReplies, one per session (the last one repeats); an empty one is never sent, so the
// client waits.
class ScriptedSmtpPeer : public QObject {
    Q_OBJECT
public:
    struct Session {
        QStringList commands;
        QStringList recipients;
        QByteArray data;
    };

    explicit ScriptedSmtpPeer(QStringList DataReplies);
    quint16 Port() const { return FServer.serverPort(); }
    QVector<Session> sessions;
    // The answer to QUIT.
    QString quitReply = QStringLiteral("221 Bye");
    // RCPT arguments ("<a@b>") refused with 550.
    QStringList refusedRecipients;
    // Ends of data received, over all sessions.
    int endsOfData = 0;
    // Sent on connection; empty: the peer never greets.
    QByteArray greeting = "220 scripted peer ready\r\n";
    // Replies in place of the usual one, by verb ("HELO", "MAIL", "RCPT", "DATA", ...).
    QHash<QString, QByteArray> replies;
    // From this verb on the peer answers nothing.
    QString silentFrom;

private:
    void OnConnection();

    QTcpServer FServer;
    QStringList FDataReplies;
};
