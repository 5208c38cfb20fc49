/*
 * Declares a Qt Test class in which each private slot is a test run by the framework. A slot whose
 * name ends in _data fills the table for its namesake, which then runs once per row. The slots
 * share no fields.
 */
#pragma once
#include <QObject>

class TestBufferStream : public QObject {
    Q_OBJECT
private slots:
    void matchesPlainStreamUnderRandomUse_data();
    void matchesPlainStreamUnderRandomUse();
    void newStreamOverEmptyStream();
    void writesWaitUntilRepositioned();
    void fullBlockGoesOnAtOnce_data();
    void fullBlockGoesOnAtOnce();
    void readAfterFullBlockReadsTheWrappedStream();
    void destroyDeliversPendingBytes();
    void seekToCurrentPositionDeliversNothing();
    void seekFromEndCountsBack();
    void invalidOriginChangesNothing();
    void putBack();
    void readAndWriteMeetAtTheLogicalPosition();
    void readOfZeroBytesDeliversPending();
    void flushWhileReadingWritesNothing();
    void partialFlushStopsWriteAndFailsSeek();
    void wrappedStreamFailurePropagates();
    void largeWrappedMemoryStream();
};
