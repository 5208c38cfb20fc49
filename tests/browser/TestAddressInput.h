#pragma once
#include <QObject>
#include <QTemporaryDir>

// What is typed into an address bar, and the dialogs the browser asks its questions with.
class TestAddressInput : public QObject {
    Q_OBJECT
private slots:
    void classify_data();
    void classify();
    void searchUrl_data();
    void searchUrl();

    void loginDialogFocusAndKeys();
    void questionWithNoAsDefault();
    void hungarianButtons();

private:
    QTemporaryDir FDir;
};
