/*
 * Declares the string list tests; readsLineEnds runs once per row of readsLineEnds_data, and the
 * other slots run once.
 */
#pragma once
#include <QObject>

class TestStringList : public QObject {
    Q_OBJECT
private slots:
    void readsLineEnds_data();
    void readsLineEnds();
    void writesEveryEntryWithCrLf();
    void loadErrorsNameTheFullPath();
    void failedSaveLeavesTheOldFileWhole();
    void saveOverAFolderFails();
    void sortedModeIgnoresCase();
    void indexOfIgnoresCaseUnderTheLocale();
    void badIndexRaises();
};
