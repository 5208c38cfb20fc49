#pragma once
// Peers that are broken or hostile: the client fails with a clear error, never one reply behind,
// never held beyond its time-out, never sending what is not a regular file.

#include <QObject>

class TestSmtpHostile : public QObject {
    Q_OBJECT
private slots:
    void unaskedReplyIsAProtocolError();

    void endOfDataVerdict_data();
    void endOfDataVerdict();

    void endlessContinuationLinesTimeOut();
    void silentServerTimesOut_data();
    void silentServerTimesOut();

    void attachmentThatIsNoRegularFile_data();
    void attachmentThatIsNoRegularFile();
};
