#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>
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
    void mailNoticeBody_data();
    void mailNoticeBody();
    void mailNoticeWithoutBus();
};

// POP3 mail in the cache, without a server.
class TestPop3Inbox : public QObject {
    Q_OBJECT
private slots:
    void uidsInFetchOrderAndStableAcrossRuns();
    void vanishedAndRemovedNeverReuseUids();
    void filesFetchedElsewhereComeFirst();
    void rowFromTheHeaderBlock_data();
    void rowFromTheHeaderBlock();
    void headerBlockCutAtTheLimit();
};

// The message list's model: merged batches, sorting, updates, removal, the current row.
class TestMessageList : public QObject {
    Q_OBJECT
private slots:
    void batchesMergedNewestFirst();
    void sortedByEachColumn_data();
    void sortedByEachColumn();
    void putAgainUpdatesInPlace();
    void scatteredRowsRemoved_data();
    void scatteredRowsRemoved();
    void currentRowFollowsItsMessage();
    void textsMadePrintable_data();
    void textsMadePrintable();
    void dragCarriesFolderAndUids();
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
    void messageShownWhileAnotherLoads();
};

// The window "Levelek" against a real Dovecot.
class TestReaderWindow : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this once before the first test and cleanupTestCase once after the last. The
    // members below are therefore shared by the tests of this class, and what one changes in them
    // the next one finds.
    void initTestCase();
    void cleanupTestCase();
    void listOpenFlagsAndMove();
    void offlineCacheReadableActionsRefused();
    void replyThroughComposer();
    void controlsNamedAndKeys();
    void keysOnlyReadAndAnswer_data();
    void keysOnlyReadAndAnswer();
    void readerWaitsWhileAComposerSends();
    void searchListsOnlyMatches();
    void dragRowsOntoFolder();
    void downFasterThanPagesLoad();
    void idleShowsNewMailAndNotifies();
    void idleConnectionDroppedThenF5();
    void pollWhereIdleIsMissing_data();
    void pollWhereIdleIsMissing();
    void forwardAttachesTheOriginal();
    void forwardCopyGoesWithTheWindow();
    void newAccountStartsInTheSettings_data();
    void newAccountStartsInTheSettings();
    void pop3ListReadFlagsMoveSearchDelete();
    void pop3NewMailOnTheNextCheckAndNeverTwice();
    void pop3OfflineCachedMailStaysReadable();
    void pop3DeleteRefusedOrAlreadyGone();
    void pop3LocalFolderRefused_data();
    void pop3LocalFolderRefused();

private:
    // Members are destroyed in reverse order, so FDovecot, whose destructor kills a process still
    // running, goes before the folder is removed. Moved below it, the folder would be deleted
    // under a live server.
    QTemporaryDir FDir;
    QProcess FDovecot;
    int FImaps = 0;
    QString FCaFile, FMaildir;
};

// A stand-in for the desktop's notification service: records every Notify.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString App, Summary, Body;
    };
    // Kept in order of arrival and not cleared here, so the last entry is the newest notice.
    QList<Call> Calls;

public slots:
    // QtDBus derives the method's signature from these parameter types, so they must stay as they
    // are even where the value is ignored; otherwise a caller using the standard Notify would not
    // find the slot.
    uint Notify(const QString& App, uint, const QString&, const QString& Summary, const QString& Body,
                const QStringList&, const QVariantMap&, int) {
        Calls << Call{App, Summary, Body};
        // The count after adding serves as the notification's id: 1 for the first call, 2 for the
        // second. It can't be 0, which the notification standard doesn't allow as an id.
        return uint(Calls.size());
    }
};

// The folder sync against a real Dovecot.
class TestFolderSync : public QObject {
    Q_OBJECT
private slots:
    void batchesNewestScreenfulFirstThenEveryRowOnce();
    void resyncWithoutCondStoreTellsOnlyChanges();
    void listModelKeepsOrderAndIndex_data();
    void listModelKeepsOrderAndIndex();
};
