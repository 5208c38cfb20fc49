/*
 * Qt Test finds the private slots through the meta-object and runs the tests in declaration order,
 * so a new test needs only a slot here and its definition.
 */
#pragma once
// The SMTP dialogue against a scripted peer on 127.0.0.1.

#include <QObject>

class TestSmtpDialogue : public QObject {
    Q_OBJECT
private slots:
    void defaultsAndLists();

    // Supplies the rows for extractAddress, which runs once per row; Qt Test pairs them by the
    // _data suffix, so rename both together.
    void extractAddress_data();
    void extractAddress();

    void transcriptByteForByte();

    void transactionKeepsTheReplyCode_data();
    void transactionKeepsTheReplyCode();

    void refusalsByTheirReply_data();
    void refusalsByTheirReply();

    void thresholds_data();
    void thresholds();

    void multiLineReplies();

    void rejectedRecipientsReported();

    void heloName_data();
    void heloName();

    void askedOnce_data();
    void askedOnce();

    void reentrantDeliverReturnsAtOnce();

    void abortMidDelivery_data();
    void abortMidDelivery();

    void brokenReplies_data();
    void brokenReplies();

    void clearParams_data();
    void clearParams();

    void finalHeaderAtSendStart();

    void injectionRefused_data();
    void injectionRefused();

    void headerBlockTooLong();

    // Has no _data partner, so it runs once.
    void bodyNeverSmuggles();
};
