/*
 * Declares the Qt Test slots; the runner calls a slot ending in _data first, to fill the rows of
 * its namesake test.
 */
#pragma once
#include <QObject>

class TestStartArguments : public QObject {
    Q_OBJECT
private slots:
    void commandLine_data();
    void commandLine();
    void helpFromTheOptionTable_data();
    void helpFromTheOptionTable();
    void quietEngine();
    void addressToOpen_data();
    void addressToOpen();
    void mailtoFillsAComposer_data();
    void mailtoFillsAComposer();
    void windowOpensPageOrComposer_data();
    void windowOpensPageOrComposer();
};
