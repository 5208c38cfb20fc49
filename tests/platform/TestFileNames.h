/*
 * Declares the download name and single-line text tests; _data slots fill the tables.
 */
#pragma once
#include <QObject>

class TestFileNames : public QObject {
    Q_OBJECT
private slots:
    void downloadNames_data();
    void downloadNames();
    void safeDownloadNames_data();
    void safeDownloadNames();
    void moveIntoPlace();
    void singleLineText_data();
    void singleLineText();
};
