/*
 * Declares a Qt Test fixture whose private slots are run by name, a _data slot supplying the rows
 * of its namesake.
 */
#pragma once
// mailto: addresses: parsing, and the composer they open.

#include "mail/MailSession.h"

#include <QObject>
#include <QTemporaryDir>
#include <memory>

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
    // Owned: made in init, deleted in cleanup.
    QTemporaryDir* FDir = nullptr;
    std::unique_ptr<TMailSession> FSession;
};
