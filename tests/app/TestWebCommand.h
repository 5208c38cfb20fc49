#pragma once
// The program as a user starts it from a terminal: without a display, and under a virtual X server.

#include <QObject>

class TestWebCommand : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void answersWithoutDisplay_data();
    void answersWithoutDisplay();
    void quietStartUnderVirtualDisplay();
    void firstStartInAnEmptyFolder();
};
