/*
 * Plays the server end of a connection on the test's own thread: a new client gets the greeting,
 * then each line it sends uses up one scripted reply. This happens in handlers that need events to
 * be served, so a test sets the script before the client is accepted and then waits through
 * WaitFor instead of blocking.
 */
#include "Peer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

Peer::Peer() {
    server.listen(QHostAddress::LocalHost, 0);
    connect(&server, &QTcpServer::newConnection, this, &Peer::Accept);
}

void Peer::Accept() {
    while (QTcpSocket* socket = server.nextPendingConnection()) {
        socket->setParent(this);
        ++Connections;
        clients.append(socket);
        // Qt then buffers at most one byte, so unread data fills the system's buffers and the
        // client's sends stall.
        if (StopReading)
            socket->setReadBufferSize(1);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Take(socket); });
        for (int i = 0; i < Greeting.size(); ++i) {
            const QByteArray part = Greeting[i];
            const bool last = i == Greeting.size() - 1;
            // Delays count from the accept: with Gap 20, three parts leave at 0, 20 and 40 ms.
            QTimer::singleShot(Gap * i, socket, [this, socket, part, last] {
                socket->write(part);
                socket->flush();
                if (last && CloseAfterGreeting)
                    socket->disconnectFromHost();
            });
        }
        if (Greeting.isEmpty() && CloseAfterGreeting)
            socket->disconnectFromHost();
    }
}

void Peer::Take(QTcpSocket* Socket) {
    if (StopReading)
        return;
    const QByteArray data = Socket->readAll();
    Received += data;
    pending += data;
    int lf;
    // A read may hold several lines or a piece of one: "A\nB" uses up one reply and leaves "B"
    // pending.
    while ((lf = pending.indexOf('\n')) >= 0) {
        pending.remove(0, lf + 1);
        if (!Replies.isEmpty()) {
            Socket->write(Replies.takeFirst());
            Socket->flush();
        } else if (CloseWhenSilent) {
            Socket->disconnectFromHost();
            return;
        }
    }
}

void Peer::Send(const QByteArray& Data) {
    if (Client()) {
        Client()->write(Data);
        Client()->flush();
    }
}

void Peer::CloseClient() {
    if (Client())
        Client()->disconnectFromHost();
}

bool Peer::WaitFor(const std::function<bool()>& Done, int Ms) {
    QElapsedTimer timer;
    timer.start();
    while (!Done() && timer.elapsed() < Ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return Done();
}

quint16 Peer::ClosedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}
