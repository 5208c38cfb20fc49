#pragma once

#include <QObject>
#include <QTemporaryDir>

// The program by keys alone: every key goes to whatever has the focus, as a keyboard gives it.
class TestKeyboard : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void composerFromTheMenuSendsByKeys();
    void favoritesByKeys();
    void menusByKeys();

private:
    QTemporaryDir* FDir = nullptr;
    QString FAppDir;
};
