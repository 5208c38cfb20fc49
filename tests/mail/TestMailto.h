#pragma once
// mailto: addresses: parsing, and the composer they open.

#include <QObject>
#include <QTemporaryDir>

class TestMailto : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void parse_data();
    void parse();
    void notMailto_data();
    void notMailto();
    void composerFilledFromLink();

private:
    QTemporaryDir* FDir = nullptr;
};
