/*
 * Plays the server side of IMAP on the latest connection. Received bytes collect in FPending, from
 * which OnReadyRead cuts lines and counted literals; a complete command goes to OnCommand and then
 * to Answer, so the callback can still queue the reply. Members carry a half-received literal, a
 * pending continuation and the tag of IDLE from one read to the next.
 */
#include "ImapPeer.h"

#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslKey>

ImapPeer::ImapPeer() {
    listen(QHostAddress::LocalHost, 0);
}

void ImapPeer::incomingConnection(qintptr Descriptor) {
    auto* socket = new QSslSocket(this);
    socket->setSocketDescriptor(Descriptor);
    ++Connections;
    FSocket = socket;
    FPending.clear();
    FLiteralLeft = 0;
    connect(socket, &QSslSocket::readyRead, this, &ImapPeer::OnReadyRead);
    connect(socket, &QSslSocket::disconnected, this, [this] { ClientClosed = true; });
    connect(socket, &QSslSocket::sslErrors, socket, [socket] { socket->ignoreSslErrors(); });
    // TLS must start before the greeting is written, so that the greeting goes out encrypted.
    if (ImplicitTls)
        StartTls();
    if (!Greeting.isEmpty())
        socket->write(Greeting);
}

void ImapPeer::StartTls() {
    QFile cert(CertificateFile), key(KeyFile);
    cert.open(QIODevice::ReadOnly);
    key.open(QIODevice::ReadOnly);
    FSocket->setLocalCertificate(QSslCertificate(&cert));
    FSocket->setPrivateKey(QSslKey(&key, QSsl::Rsa));
    // Splits Transcript: bytes before this index came in plain, later ones through TLS.
    TranscriptAtTls = Transcript.size();
    FSocket->startServerEncryption();
}

QByteArray ImapPeer::DefaultAnswer(const QByteArray& Name) const {
    if (Name == "CAPABILITY")
        return "* CAPABILITY " +
               (Encrypted() && !TlsCapabilities.isEmpty() ? TlsCapabilities : Capabilities) +
               "\r\n$TAG OK done\r\n";
    if (Name == "LOGOUT")
        return "* BYE logging out\r\n$TAG OK done\r\n$CLOSE";
    // No tagged line yet: it follows with the answer to DONE, under the tag kept in FIdleTag.
    if (Name == "IDLE")
        return "+ idling\r\n";
    if (Name == "STARTTLS")
        return "$TAG OK begin TLS\r\n";
    return "$TAG OK done\r\n";
}

void ImapPeer::OnReadyRead() {
    if (!FSocket)
        return;
    const QByteArray bytes = FSocket->readAll();
    Transcript += bytes;
    FPending += bytes;
    // One read may hold several commands or part of one; an incomplete rest stays buffered for the
    // next call.
    for (;;) {
        if (FLiteralLeft > 0) {
            // With {5} announced and "hel" received, 3 bytes are taken and 2 remain due; the
            // command is answered once "lo" arrives.
            const qint64 take = qMin<qint64>(FLiteralLeft, FPending.size());
            FLiteral += FPending.left(take);
            FPending.remove(0, take);
            FLiteralLeft -= take;
            if (FLiteralLeft > 0)
                return;
            Literals << FLiteral;
            FLiteral.clear();
            const QList<QByteArray> command = FAfterLiteral;
            if (OnCommand)
                OnCommand(command[0], command[2]);
            if (FSocket)
                Answer(command[0], command[1]);
            continue;
        }
        const qsizetype lf = FPending.indexOf('\n');
        if (lf < 0)
            return;
        QByteArray line = FPending.left(lf + 1);
        FPending.remove(0, lf + 1);
        line.chop(line.endsWith("\r\n") ? 2 : 1);
        if (line.isEmpty())
            continue; // the line end after a literal
        Lines << line;
        // A literal announced at the line's end follows: synchronising ones after "+".
        static const QRegularExpression literal("\\{(\\d+)(\\+?)\\}$");
        const QRegularExpressionMatch match = literal.match(QString::fromLatin1(line));
        const QList<QByteArray> words = line.split(' ');
        // "a7 uid fetch 1" gives tag a7 and name "UID FETCH"; value() yields an empty word where
        // the line is too short.
        QByteArray tag = words.value(0), name = words.value(1).toUpper();
        if (name == "UID")
            name += " " + words.value(2).toUpper();
        if (!FContinueTag.isEmpty()) {
            // The client's answer to a "+": "+" names it.
            tag = FContinueTag;
            name = "+";
            FContinueTag.clear();
        } else if (line.toUpper() == "DONE") {
            tag = FIdleTag;
            name = "DONE";
        }
        if (name == "IDLE")
            FIdleTag = tag;
        // Set before OnCommand runs, so LastTag() already names the current command there.
        FLastTag = tag;
        if (match.hasMatch()) {
            // Answered once its literal has come; synchronising literals wait for "+".
            FLiteralLeft = match.captured(1).toLongLong();
            FAfterLiteral = {name, tag, line};
            if (match.captured(2).isEmpty())
                FSocket->write("+ go ahead\r\n");
            if (FLiteralLeft > 0)
                continue;
        }
        // Only {0} gets here with a match: no bytes will follow, so the empty literal is recorded
        // and the command answered at once.
        if (match.hasMatch()) {
            Literals << QByteArray();
        }
        if (OnCommand)
            OnCommand(name, line);
        if (!FSocket)
            return;
        Answer(name, tag);
        if (name == "STARTTLS" && !CertificateFile.isEmpty() && !ClientClosed) {
            // The OK must leave in plain text before the handshake begins.
            FSocket->flush();
            StartTls();
        }
    }
}

void ImapPeer::Answer(const QByteArray& Name, const QByteArray& Tag) {
    // A used-up or missing queue falls back to the default answer; "$HOLD" uses up its entry too.
    QList<QByteArray>& queue = Answers[Name];
    QByteArray answer = queue.isEmpty() ? DefaultAnswer(Name) : queue.takeFirst();
    if (answer == "$HOLD")
        return;
    const bool close = answer.endsWith("$CLOSE");
    if (close)
        answer.chop(6);
    answer.replace("$TAG", Tag);
    // The next line then continues this command and is answered from the "+" queue under the same
    // tag. IDLE is left out because DONE ends it.
    if (answer.startsWith("+") && Name != "IDLE")
        FContinueTag = Tag;
    FSocket->write(answer);
    if (close)
        FSocket->disconnectFromHost();
}
