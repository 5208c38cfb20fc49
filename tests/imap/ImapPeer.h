#pragma once
// A scripted IMAP peer on 127.0.0.1, served by the event loop the client's waits keep running:
// it answers each command from a queue per command name and records what the client sent.
// With Tls it speaks TLS from the first byte (or after STARTTLS when StartTls is set), with the
// certificates of a private CA.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslSocket>
#include <QTcpServer>

#include <functional>

class ImapPeer : public QTcpServer {
    Q_OBJECT
public:
    ImapPeer();
    quint16 Port() const { return serverPort(); }

    QByteArray Greeting = "* PREAUTH [CAPABILITY IMAP4rev1 IDLE ESEARCH UIDPLUS LITERAL+] ready\r\n";
    // What CAPABILITY answers (after TLS: TlsCapabilities when set).
    QByteArray Capabilities = "IMAP4rev1 IDLE ESEARCH UIDPLUS LITERAL+";
    QByteArray TlsCapabilities;
    // Answers per command name ("SELECT", "UID FETCH", "DONE"), in order; "$TAG" stands for the
    // command's tag. A queued answer of "$HOLD" sends nothing; one ending in "$CLOSE" closes after.
    QHash<QByteArray, QList<QByteArray>> Answers;
    // TLS: certificate and key files (PEM); ImplicitTls from the first byte, else after STARTTLS.
    QString CertificateFile, KeyFile;
    bool ImplicitTls = false;
    // Called for every command line, before its answer.
    std::function<void(const QByteArray& Name, const QByteArray& Line)> OnCommand;

    QByteArray Transcript;          // every byte received (after TLS: decrypted), in order
    qsizetype TranscriptAtTls = -1; // its size when the TLS handshake started
    QList<QByteArray> Lines;        // the command lines without their line ends
    QList<QByteArray> Literals;     // literals received
    int Connections = 0;
    bool ClientClosed = false;
    bool Encrypted() const { return FSocket && FSocket->isEncrypted(); }

    void Send(const QByteArray& Bytes) {
        if (FSocket)
            FSocket->write(Bytes);
    }
    void Close() {
        if (FSocket)
            FSocket->disconnectFromHost();
    }
    QByteArray LastTag() const { return FLastTag; }

protected:
    void incomingConnection(qintptr Descriptor) override;

private:
    void OnReadyRead();
    void Answer(const QByteArray& Name, const QByteArray& Tag);
    void StartTls();
    QByteArray DefaultAnswer(const QByteArray& Name) const;

    QPointer<QSslSocket> FSocket;
    QByteArray FPending;
    qint64 FLiteralLeft = 0;
    QByteArray FLiteral;
    QByteArray FLastTag;
    QByteArray FIdleTag;
    QByteArray FContinueTag;         // the command whose "+" the next line answers
    QList<QByteArray> FAfterLiteral; // name, tag, line of the command whose literal comes
};
