/*
 * Declares two QObject classes whose private slots Qt Test runs as test functions in declaration
 * order, one for message targets and their timers, one for socket calls, lookups and
 * notifications.
 */
#pragma once
#include <QObject>

class TestMessageTarget : public QObject {
    Q_OBJECT
private slots:
    void postedMessagesArriveWhenServed();
    void messagesForADestroyedTargetAreDropped();
    void timerDeliversTimerMessagesUntilKilled();
};

class TestWinsock : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    /* Qt Test calls a _data slot first; its rows then drive the slot of the same stem. */
    void errnoBecomesWinsockCodes_data();
    void errnoBecomesWinsockCodes();
    void errorTableRows_data();
    void errorTableRows();
    void connectReportsOnceWithItsError();
    void readIsReportedOnceUntilTheNextReceive();
    void closeIsReportedOnceAlsoWithDataWaiting();
    void lookupReportsHostEntryOrError_data();
    void lookupReportsHostEntryOrError();
    void cancelledLookupReportsNothing();
    void lookupByValueHandsBackAddresses_data();
    void lookupByValueHandsBackAddresses();
    void sendToAGonePeerRaisesNoSignal();
    void closedSocketsNotificationsAreDropped();
    void inetAddr_data();
    void inetAddr();
};
