/*
 * Declares Qt Test slots; each _data slot fills the rows its namesake then runs through.
 */
#pragma once
#include <QObject>

class TestWholeFiles : public QObject {
    Q_OBJECT
private slots:
    void notAFileFailsAtOnce_data();
    void notAFileFailsAtOnce();
    void writesRefuseLinksAndNotFiles_data();
    void writesRefuseLinksAndNotFiles();
    void keptModeKeepsTheDocumentsMode();
};
