/*
 * Declares three QObject classes whose private slots Qt Test finds through the meta-object and
 * runs in the order they stand here. A slot whose name ends in _data is not run as a test: it is
 * called before the slot of the same name without the suffix and fills the table that slot then
 * runs over, once for each row. Renaming one of such a pair means renaming both, or the test loses
 * its rows.
 */
#pragma once
#include <QObject>

/* Q_OBJECT needs this header to go through moc. A test moved out of the private slots section
   would still compile, but Qt Test would no longer run it. */
class TestWireletCore : public QObject {
    Q_OBJECT
private slots:
    void twoComponentsShareOneStartUp();
    void errorTexts_data();
    void errorTexts();
    void checkSocketError_data();
    void checkSocketError();
    void timerArmsOnlyWithTimeOut();
    void threadTimerRunsOnlyWhenComplete_data();
    void threadTimerRunsOnlyWhenComplete();
    void statusHandlerFailuresAreSwallowed();
    void nthField_data();
    void nthField();
};

class TestWireletConnect : public QObject {
    Q_OBJECT
private slots:
    void connectsByAddressOrName_data();
    void connectsByAddressOrName();
    void nullRemoteAddress_data();
    void nullRemoteAddress();
    void invalidHostHandlerCanRepairTheHost();
    void closedPortFailsTheConnection();
    void abortEndsTheWait_data();
    void abortEndsTheWait();
    void onlyAFailedLookupAsksForAnotherHost();
    void unansweredConnectTimesOut();
    void connectWhileConnected();
    void disconnectLeavesAFreshSocket();
    void disconnectWithoutConnection();
    void checkConnection_data();
    void checkConnection();
    void peerCloseWithoutDataDisconnects();
    void peerCloseWithDataWaitingKeepsTheConnection();
};

class TestWireletIO : public QObject {
    Q_OBJECT
private slots:
    void readLn_data();
    void readLn();
    void transactionReturnsTheFirstLine_data();
    void transactionReturnsTheFirstLine();
    void statusLevels_data();
    void statusLevels();
    void readLnTimesOut();
    void readLnAbortedFromATimer();
    void drippingPeerCannotHoldReadLn();
    void overlongLineFails();
    void writeLengths_data();
    void writeLengths();
    void leftOverAbortFailsOneWrite();
    void sendStreamInChunks();
    void sendEmptyStream();
    void stalledPeer_data();
    void stalledPeer();
    void clearInput();
    void failuresKeepTheirKind_data();
    void failuresKeepTheirKind();
    void readLnByKeepsTheTimeOut_data();
    void readLnByKeepsTheTimeOut();
    void operationInsideAWaitIsRefused_data();
    void operationInsideAWaitIsRefused();
    void localAddressAndNoDelay();
};
