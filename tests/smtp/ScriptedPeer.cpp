/*
 * Cuts the bytes a client sends into lines and answers each command from the queued or default
 * replies. OnReadyRead gathers input in FPending and passes a verb to Answer, which may switch
 * FInData on; lines then go to Data until the lone dot. Holding a verb stops the reading loop, and
 * Release answers it and starts the loop again. A new connection replaces FSocket and resets the
 * line and data state, but not the transcript.
 */
#include "ScriptedPeer.h"

#include <QHostAddress>

ScriptedPeer::ScriptedPeer() {
    FServer.listen(QHostAddress::LocalHost, 0);
    connect(&FServer, &QTcpServer::newConnection, this, &ScriptedPeer::OnNewConnection);
}

QByteArray ScriptedPeer::DefaultReply(const QByteArray& Verb) {
    if (Verb == "DATA")
        return "354 go ahead\r\n";
    if (Verb == "QUIT")
        return "221 bye\r\n";
    if (Verb == ".")
        return "250 queued\r\n";
    return "250 ok\r\n";
}

void ScriptedPeer::OnNewConnection() {
    while (QTcpSocket* socket = FServer.nextPendingConnection()) {
        ++Connections;
        FSocket = socket;
        FPending.clear();
        FInData = false;
        connect(socket, &QTcpSocket::readyRead, this, &ScriptedPeer::OnReadyRead);
        connect(socket, &QTcpSocket::disconnected, this, [this] { ClientClosed = true; });
        if (CloseAtGreeting) {
            socket->disconnectFromHost();
            continue;
        }
        if (!Greeting.isEmpty())
            socket->write(Greeting);
    }
}

void ScriptedPeer::OnReadyRead() {
    if (!FSocket)
        return;
    const QByteArray bytes = FSocket->readAll();
    Transcript += bytes;
    FPending += bytes;
    for (;;) {
        const qsizetype lf = FPending.indexOf('\n');
        // An unfinished line stays in FPending until later bytes complete it.
        if (lf < 0)
            return;
        const QByteArray line = FPending.left(lf + 1);
        FPending.remove(0, lf + 1);
        QByteArray verb;
        if (FInData) {
            if (line != ".\r\n") {
                Data += line;
                continue;
            }
            FInData = false;
            verb = ".";
        } else {
            Commands << line.chopped(line.endsWith("\r\n") ? 2 : 1);
            verb = line.trimmed().toUpper();
            const qsizetype cut = verb.indexOf(' ');
            verb = cut < 0 ? verb : verb.left(cut);
            if (verb.startsWith("MAIL"))
                verb = "MAIL";
            else if (verb.startsWith("RCPT"))
                verb = "RCPT";
        }
        if (OnCommand)
            OnCommand(verb);
        // The callback may have ended the connection, which can leave FSocket null.
        if (!FSocket)
            return;
        if (verb == CloseOn) {
            FSocket->disconnectFromHost();
            return;
        }
        if (verb == HoldOn) {
            FHeldVerb = verb;
            return;
        }
        Answer(verb);
    }
}

void ScriptedPeer::Answer(const QByteArray& Verb) {
    QList<QByteArray>& queue = Replies[Verb];
    const QByteArray reply = queue.isEmpty() ? DefaultReply(Verb) : queue.takeFirst();
    // Only a 354 opens the data phase; after a queued refusal the next lines are still read as
    // commands.
    if (Verb == "DATA" && reply.startsWith("354"))
        FInData = true;
    if (FSocket)
        FSocket->write(reply);
}

void ScriptedPeer::Release() {
    if (FHeldVerb.isEmpty())
        return;
    const QByteArray verb = FHeldVerb;
    // Cleared first, so that the same verb is answered at once when it comes again.
    FHeldVerb.clear();
    HoldOn.clear();
    Answer(verb);
    // Lines that arrived together with the held command are still in FPending, and no new signal
    // need come for them.
    OnReadyRead();
}
