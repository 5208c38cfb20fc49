/*
 * Declares the Qt Test class; its private slots run in the order declared, and a _data slot
 * supplies the rows for its namesake.
 */
#pragma once
// TZenkIMAP against a real Dovecot started for the test, always over TLS.

#include <QObject>
#include <memory>

class DovecotFixture;

class TestImapDovecot : public QObject {
    Q_OBJECT
public:
    TestImapDovecot();
    ~TestImapDovecot() override;

private slots:
    void initTestCase();
    void cleanupTestCase();
    void loginOverTls_data();
    void loginOverTls();
    void refusalsAreTyped();
    void plainTextLoginIsRefusedOnBothSides();
    void foldersFlagsMoveDeleteAppend();
    void idleSeesMessageAppendedElsewhere();
    void condstoreResyncFetchesOnlyChanges();
    void mailrecvListsFoldersAndMessages();
    void mailrecvExitCodes_data();
    void mailrecvExitCodes();

private:
    // Lives from initTestCase to cleanupTestCase, shared by all tests.
    std::unique_ptr<DovecotFixture> FDovecot;
};
