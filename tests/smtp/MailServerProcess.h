/*
 * Runs the Python helper script and the mailsend binary as child processes and hands their results
 * back to the tests. A test constructs a Server, gives its Port to RunMailsend and judges the
 * Outcome; where messages were saved, InspectMessages then reads them back as JSON. Script and
 * binary are found through the environment variables WEB_SOURCE_DIR and WEB_BINARY_DIR, so both
 * must be set.
 */
#pragma once
// The real mail server of the end-to-end tests (aiosmtpd, driven by mailserver.py) and mailsend
// run as a user runs it.

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

namespace mailsendtest {

const QString Python = "/usr/bin/python3";

inline QString Script() {
    return qEnvironmentVariable("WEB_SOURCE_DIR") + "/tests/smtp/mailserver.py";
}
inline QString Mailsend() {
    return qEnvironmentVariable("WEB_BINARY_DIR") + "/tools/mailsend/mailsend";
}

// A helper server that prints its port first and stops when its standard input closes.
class Server {
public:
    explicit Server(const QStringList& Args) {
        FProcess.setProcessChannelMode(QProcess::SeparateChannels);
        FProcess.start(Python, QStringList{Script()} + Args + QStringList{"--lifetime", "120"});
        QElapsedTimer clock;
        clock.start();
        // Waits for a complete line, as half a line could give a wrong number. The loop also ends
        // after 20 seconds or once the process has stopped; an empty line then converts to 0,
        // which callers test for.
        while (!FProcess.canReadLine() && clock.elapsed() < 20000 && FProcess.state() != QProcess::NotRunning)
            FProcess.waitForReadyRead(200);
        Port = FProcess.readLine().trimmed().toUShort();
    }
    ~Server() {
        FProcess.closeWriteChannel();
        if (!FProcess.waitForFinished(10000))
            FProcess.kill();
    }
    QByteArray Errors() { return FProcess.readAllStandardError(); }
    quint16 Port = 0;

private:
    QProcess FProcess;
};

struct Outcome {
    int ExitCode = -1;
    QByteArray Out, Err;
    qint64 Ms = 0;
};

inline Outcome RunMailsend(const QStringList& Args, const QByteArray& Body, int LimitMs = 60000) {
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    process.start(Mailsend(), Args);
    process.waitForStarted();
    process.write(Body);
    // mailsend sees the end of its input only now; a program that reads the body to its end would
    // wait forever without this.
    process.closeWriteChannel();
    Outcome result;
    if (!process.waitForFinished(LimitMs)) {
        process.kill();
        process.waitForFinished();
        result.Err = "mailsend did not finish in time";
        return result;
    }
    result.Ms = clock.elapsed();
    // A crash gives -2, while a run over its limit keeps the default -1, so neither passes for a
    // real exit code.
    result.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    result.Out = process.readAllStandardOutput();
    result.Err = process.readAllStandardError();
    return result;
}

inline QByteArray RandomBytes(qsizetype Size) {
    QByteArray bytes(Size, '\0');
    // Whole 32-bit words first, the rest byte by byte: for 100003 bytes, 25000 words fill 100000
    // and the loop adds 3.
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), Size / 4);
    for (qsizetype i = Size / 4 * 4; i < Size; ++i)
        bytes[i] = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

inline QString WriteBytes(const QTemporaryDir& Dir, const QString& Name, const QByteArray& Bytes) {
    QFile file(Dir.filePath(Name));
    if (!file.open(QIODevice::WriteOnly) || file.write(Bytes) != Bytes.size())
        qFatal("cannot write %s", qPrintable(file.fileName()));
    return file.fileName();
}

// What Python's email package (policy default) sees of each message saved in Dir.
inline QJsonArray InspectMessages(const QString& Dir) {
    QProcess inspect;
    inspect.start(Python, {Script(), "inspect", "--dir", Dir});
    if (!inspect.waitForFinished(60000) || inspect.exitCode() != 0)
        qWarning("inspect: %s", inspect.readAllStandardError().constData());
    return QJsonDocument::fromJson(inspect.readAllStandardOutput()).array();
}

} // namespace mailsendtest
