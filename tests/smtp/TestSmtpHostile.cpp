#include "TestSmtpHostile.h"

#include "SmtpTestSupport.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

#include <sys/stat.h>

// One reply too many (a second greeting) would make every later answer the one before.
void TestSmtpHostile::unaskedReplyIsAProtocolError() {
    Fixture f;
    f.peer.Greeting = "220 first\r\n220 second\r\n";
    f.peer.Replies["."] << "554 5.7.1 rejected\r\n";
    QCOMPARE(FailureOf([&] { f.smtp.Connect(); }),
             QString("Protocol error: the server sent a reply before it was asked"));
    QVERIFY(!f.smtp.IsConnected());
    QVERIFY(!f.peer.Commands.contains("HELO client.example.org"));
    QVERIFY(!f.peer.Transcript.contains("MAIL FROM"));
}

// The end of data is taken only with a 2xx reply, and a reply of several lines is decided by
// its last line.
void TestSmtpHostile::endOfDataVerdict_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("failure");
    QTest::newRow("stale go-ahead") << QByteArray("354 go ahead\r\n") << "354 go ahead\r\n";
    QTest::newRow("last line rejects") << QByteArray("250-ok\r\n554 rejected\r\n") << "554 rejected\r\n";
    QTest::newRow("last line accepts") << QByteArray("451-wait\r\n250 ok\r\n") << "";
}

void TestSmtpHostile::endOfDataVerdict() {
    QFETCH(QByteArray, reply);
    QFETCH(QString, failure);
    Fixture f;
    f.peer.Replies["."] << reply;
    int failures = 0;
    f.smtp.OnFailure = [&](TObject*) { ++failures; };
    f.smtp.Connect();
    QCOMPARE(FailureOf([&] { f.smtp.DeliverMessage(); }), failure);
    QCOMPARE(failures, failure.isEmpty() ? 0 : 1);
    f.smtp.Disconnect();
}

// A server that keeps sending continuation lines ends at the time-out of the whole reply.
void TestSmtpHostile::endlessContinuationLinesTimeOut() {
    Fixture f;
    f.smtp.TimeOut = 2000;
    f.peer.Greeting = "220-line\r\n";
    QTimer drip;
    int sent = 0;
    QObject::connect(&drip, &QTimer::timeout, [&] {
        ++sent;
        f.peer.Send("220-another line\r\n");
    });
    drip.start(200); // each line well within the time-out
    QElapsedTimer clock;
    clock.start();
    const QString failure = FailureOf([&] { f.smtp.Connect(); });
    const qint64 elapsed = clock.elapsed();
    drip.stop();
    // The time-out closed the socket; in Connect the QUIT that follows fails, and that reaches the
    // caller.
    QCOMPARE(failure, QString("10057:Socket is not connected"));
    QVERIFY2(elapsed >= 1900 && elapsed < 4000, qPrintable(QString::number(elapsed)));
    QVERIFY(sent >= 5);
    QVERIFY(!f.smtp.IsConnected());
}

// A pipe would block the open for ever; a device gives endless or no bytes.
void TestSmtpHostile::attachmentThatIsNoRegularFile_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("pipe") << "pipe";
    QTest::newRow("device") << "device";
}

void TestSmtpHostile::attachmentThatIsNoRegularFile() {
    QFETCH(QString, kind);
    QTemporaryDir dir;
    std::string path = "/dev/zero";
    if (kind == "pipe") {
        path = dir.filePath("pipe").toStdString();
        QCOMPARE(::mkfifo(path.c_str(), 0600), 0);
    }
    Fixture f;
    f.smtp.PostMessage().Attachments().Add(path);
    f.smtp.Connect();
    QCOMPARE(FailureOf([&] { f.smtp.DeliverMessage(); }),
             QString::fromStdString("The attachment is not a regular file: " + path + "; nothing was sent"));
    f.smtp.Disconnect();
    QVERIFY(!f.peer.Transcript.contains("MAIL FROM"));
}
