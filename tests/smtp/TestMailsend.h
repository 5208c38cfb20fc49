/*
 * Declares a Qt Test suite whose private slots the framework finds by name through the meta-object
 * and runs in declaration order.
 */
#pragma once
// mailsend end to end: a real SMTP server (aiosmtpd) and misbehaving peers on 127.0.0.1.

#include <QObject>

class TestMailsend : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the first test; if it fails, no test function is executed.
    void initTestCase();

    void help();
    void version();

    // Qt Test matches the _data suffix: this fills the table, and usageErrors() runs once per row.
    void usageErrors_data();
    void usageErrors();

    void recipientLists();

    void senderWithName_data();
    void senderWithName();

    void refusalBeforeTheEndOfData_data();
    void refusalBeforeTheEndOfData();

    void stalledBodyEndsByTheTimeOut();

    void deliversToRealServer();

    void formOfMessages_data();
    void formOfMessages();

    void refusedRecipients_data();
    void refusedRecipients();

    void failuresReported_data();
    void failuresReported();
    void serverTextIsPrintable();

    void strictServerAcceptsEverything_data();
    void strictServerAcceptsEverything();
};
