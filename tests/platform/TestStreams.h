/*
 * Declares the stream tests; fileOpenErrorsNameTheFullPath runs once for each row of its _data
 * slot.
 */
#pragma once
#include <QObject>

class TestStreams : public QObject {
    Q_OBJECT
private slots:
    void positionAndSizeComeFromSeek();
    void memoryStreamGrowsAndFillsGaps();
    void memoryStreamKeepsDataWhenReserved();
    void fileStreamRoundTrip();
    void fileOpenErrorsNameTheFullPath_data();
    void fileOpenErrorsNameTheFullPath();
    void shortReadBufferRaises();
};
