#pragma once
// A scripted TCP peer on 127.0.0.1, served by the same event loop the engine's waits serve.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>

class Peer : public QObject {
    Q_OBJECT
public:
    Peer();
    quint16 Port() const { return server.serverPort(); }

    // Sent to each new client; each part after the one before, Gap ms apart.
    QList<QByteArray> Greeting;
    int Gap = 0;
    // Close each client after its greeting.
    bool CloseAfterGreeting = false;
    // Answers, one per line received (a line ends with LF); none left: silence.
    QList<QByteArray> Replies;
    // Close the client when a line arrives and no answer is left.
    bool CloseWhenSilent = false;
    // Stop taking data from clients (the engine's sends then fill the connection).
    bool StopReading = false;

    QByteArray Received;
    int Connections = 0;
    QTcpSocket* Client() const { return clients.isEmpty() ? nullptr : clients.last(); }
    void Send(const QByteArray& Data);
    void CloseClient();

    // Serves events until Done() or Ms have passed; Done() at the end.
    static bool WaitFor(const std::function<bool()>& Done, int Ms = 3000);
    // A port on 127.0.0.1 on which nothing listens.
    static quint16 ClosedPort();

private:
    void Accept();
    void Take(QTcpSocket* Socket);

    QTcpServer server;
    QList<QTcpSocket*> clients;
    QByteArray pending;
};
