/*
 * Declares the Qt Test slots for the platform tests; a slot ending in _data supplies the rows for
 * its namesake.
 */
#pragma once
#include <QObject>

class TestPlatform : public QObject {
    Q_OBJECT
private slots:
    void errorReportText_data();
    void errorReportText();
    void guardReportsAndSkipsTheRest();
    void guardedConnectKeepsFailuresOutOfTheEventLoop();
    void ownersFreeWhatTheyOwn();
    void vclFiltersBecomeQtFilters_data();
    void vclFiltersBecomeQtFilters();
    void applicationDirectoryCanBeOverridden();
};
