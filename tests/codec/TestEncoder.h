/*
 * Declares the slots Qt Test runs, in this order, to check an encoder; one whose name ends in
 * _data is no test itself but fills the table for the slot it is named after.
 */
#pragma once
#include <QObject>

class TestEncoder : public QObject {
    Q_OBJECT
private slots:
    void base64MatchesPython_data();
    void base64MatchesPython();
    void everyPathMatchesPython_data();
    void everyPathMatchesPython();
    void uuencodeMatchesPython();
    void uuencodeExamples_data();
    void uuencodeExamples();
    void base64Lines_data();
    void base64Lines();
    void oneWritePerLine();
    void throughBufferedStreamAsComposed();
    void emptyInputFiresBothEvents();
    void inputAtEndIsEncodedInFull();
    void textFollowsExistingOutput();
    void failingOutputReportedAfterEndEvent();
    void failingBeginEventStopsAtOnce();
    void inputThatStopsEarlyEnds();
};
