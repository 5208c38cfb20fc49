#pragma once
// A scripted SMTP peer on 127.0.0.1, served by the event loop the client's waits keep running.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

class ScriptedPeer : public QObject {
    Q_OBJECT
public:
    ScriptedPeer();
    quint16 Port() const { return FServer.serverPort(); }

    // Sent on connection; empty with CloseAtGreeting closes at once, empty otherwise stays silent.
    QByteArray Greeting = "220 peer ready\r\n";
    bool CloseAtGreeting = false;
    // Replies queued per verb ("HELO", "RSET", "MAIL", "RCPT", "DATA", ".", "QUIT"); when a queue is
    // empty the default reply of the verb is sent.
    QHash<QByteArray, QList<QByteArray>> Replies;
    // On this verb the peer closes the connection instead of answering.
    QByteArray CloseOn;
    // On this verb the peer keeps its answer until Release().
    QByteArray HoldOn;
    // Called for every command line, before its answer.
    std::function<void(const QByteArray& Verb)> OnCommand;

    void Release();
    // Sends Bytes to the client now, asked or not.
    void Send(const QByteArray& Bytes) {
        if (FSocket)
            FSocket->write(Bytes);
    }
    // Closes the connection at once.
    void Disconnect() {
        if (FSocket)
            FSocket->disconnectFromHost();
    }

    QByteArray Transcript;      // every byte received, in order
    QList<QByteArray> Commands; // the command lines, without their line ends
    QByteArray Data;            // the raw bytes between the go-ahead and the end-of-data line
    int Connections = 0;
    bool ClientClosed = false;

    static QByteArray DefaultReply(const QByteArray& Verb);

private:
    void OnNewConnection();
    void OnReadyRead();
    void Answer(const QByteArray& Verb);

    QTcpServer FServer;
    QPointer<QTcpSocket> FSocket;
    QByteArray FPending;
    bool FInData = false;
    QByteArray FHeldVerb;
};
