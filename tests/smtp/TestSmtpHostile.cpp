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

// A server that keeps sending continuation lines ends at the time-out of the whole reply, and the
// time-out is what the caller hears (not the failed QUIT that follows on the closed socket).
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
    const QString kind = FailureKindOf([&] { f.smtp.Connect(); });
    const qint64 elapsed = clock.elapsed();
    drip.stop();
    QCOMPARE(kind, QString("timed out/reply"));
    QVERIFY2(elapsed >= 1900 && elapsed < 4000, qPrintable(QString::number(elapsed)));
    QVERIFY(sent >= 5);
    QVERIFY(!f.smtp.IsConnected());
}

// A server that never greets, or goes silent at a step: the wait ends at the time-out, as an
// abort of kind time-out with its own text.
void TestSmtpHostile::silentServerTimesOut_data() {
    QTest::addColumn<QByteArray>("holdOn"); // empty: no greeting at all
    QTest::addColumn<bool>("connects");
    QTest::newRow("never greets") << QByteArray() << false;
    QTest::newRow("silent after the greeting") << QByteArray("HELO") << false;
    QTest::newRow("silent at MAIL FROM") << QByteArray("MAIL") << true;
    QTest::newRow("silent at the end of data") << QByteArray(".") << true;
}

void TestSmtpHostile::silentServerTimesOut() {
    QFETCH(QByteArray, holdOn);
    QFETCH(bool, connects);
    Fixture f;
    f.smtp.TimeOut = 1000;
    if (holdOn.isEmpty())
        f.peer.Greeting.clear();
    else
        f.peer.HoldOn = holdOn;
    QElapsedTimer clock;
    clock.start();
    QString message;
    bool isAbort = false;
    try {
        f.smtp.Connect();
        QVERIFY(connects);
        f.smtp.DeliverMessage();
    } catch (const EAbortError& e) {
        isAbort = true;
        message = QString::fromStdString(e.Message());
        QCOMPARE(e.Kind, TSockFailure::sfTimedOut);
        QCOMPARE(e.Wait, TSockWait::swReply);
    }
    QVERIFY2(clock.elapsed() >= 900 && clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(isAbort);
    QCOMPARE(message, QString("Socket readln aborted"));
    QVERIFY(!f.smtp.IsConnected());
    QVERIFY(!f.smtp.Busy());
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
