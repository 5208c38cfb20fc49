#pragma once

#include <QObject>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>

// The rules without windows: simplified HTML, link warnings, answers, attachment names.
class TestReaderRules : public QObject {
    Q_OBJECT
private slots:
    void simplifiedHtml_data();
    void simplifiedHtml();
    void plainTextPage();
    void linkWarning_data();
    void linkWarning();
    void replySubject_data();
    void replySubject();
    void replyRecipientsAndThread();
    void attachmentsSavedSafely();
    void attachmentsThatRun();
    void commandLine();
};

// The message view with the real engine and a real HTTP server on 127.0.0.1.
class TestMessageView : public QObject {
    Q_OBJECT
private slots:
    void remoteContentOnlyAfterLoad();
    void scriptsDoNotRun();
    void simplifiedReachesNoNetwork();
    void linkClickIsHandedOn();
    void plainTextShownLineForLine();
};

// The window "Levelek" against a real Dovecot.
class TestReaderWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void listOpenFlagsAndMove();
    void offlineCacheReadableActionsRefused();
    void replyThroughComposer();
    void controlsNamedAndKeys();

private:
    QTemporaryDir FDir;
    QProcess FDovecot;
    int FImaps = 0;
    QString FCaFile, FMaildir;
};
