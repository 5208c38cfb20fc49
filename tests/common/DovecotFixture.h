#pragma once
// A real Dovecot for the tests (tests/common/dovecot_fixture.py): IMAP, IMAPS, POP3, POP3S on
// 127.0.0.1 and a strict listener on 127.0.0.2, a passwd-file user and a self-signed certificate,
// all in the fixture's temporary folder. Stopped when the object goes (and by itself in time).

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

class DovecotFixture {
public:
    // Options: more of the script's serve options ("--no-special-use").
    explicit DovecotFixture(const QStringList& Options = {}) {
        // As root, Dovecot runs as its own user, which must pass through this folder.
        QFile::setPermissions(FDir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                               QFile::ExeGroup | QFile::ExeOther);
        FProcess.setProcessChannelMode(QProcess::SeparateChannels);
        FProcess.start(
            Python,
            QStringList{Script(), "serve", "--dir", FDir.path() + "/dovecot", "--lifetime", "600"} + Options);
        if (FProcess.waitForStarted(10000))
            while (!FProcess.canReadLine() && FProcess.state() == QProcess::Running)
                if (!FProcess.waitForReadyRead(30000))
                    break;
        Info = QJsonDocument::fromJson(FProcess.readLine()).object();
    }
    ~DovecotFixture() {
        FProcess.closeWriteChannel();
        if (!FProcess.waitForFinished(15000)) {
            FProcess.terminate();
            FProcess.waitForFinished(5000);
        }
    }
    bool Ok() const { return Info.contains("imaps"); }
    QByteArray Errors() { return FProcess.readAllStandardError(); }
    int Port(const char* Name) const { return Info.value(Name).toInt(); }
    QString CaFile() const { return Info.value("cafile").toString(); }
    QString Maildir() const { return Info.value("maildir").toString(); }
    QString User() const { return Info.value("user").toString(); }
    QString Password() const { return "titok-Jelszo1"; }

    // Writes a message into Folder (IMAP name in modified UTF-7) of the user's Maildir.
    bool AddMessage(const QString& Subject, const QString& Folder = "INBOX", const QString& Flags = {},
                    const QString& From = "Feladó <sender@example.org>") {
        QProcess message;
        message.start(Python, {Script(), "message", "--maildir", Maildir(), "--folder", Folder, "--subject",
                               Subject, "--flags", Flags, "--from", From});
        return message.waitForFinished(30000) && message.exitCode() == 0;
    }

    QJsonObject Info;

private:
    static inline const QString Python = "/usr/bin/python3";
    static QString Script() {
        return qEnvironmentVariable("WEB_SOURCE_DIR") + "/tests/common/dovecot_fixture.py";
    }
    QTemporaryDir FDir;
    QProcess FProcess;
};
