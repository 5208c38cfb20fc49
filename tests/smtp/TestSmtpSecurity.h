#pragma once
// TLS and login against a real server (aiosmtpd) with a certificate from a private CA made for
// the run: STARTTLS and implicit TLS, PLAIN and LOGIN, and each failure a user can act on.

#include <QObject>
#include <QStringList>
#include <QTemporaryDir>

class TZenkSMTP;

class TestSmtpSecurity : public QObject {
    Q_OBJECT
public:
    QTemporaryDir Ca;
    QString CaFile() const { return Ca.filePath("ca.pem"); }

    QStringList ServerArgs(const QString& Dir, const QString& Tls, const QString& Cert,
                           const QStringList& More) const;

    static int Saved(const QString& Dir);

    static void Prepare(TZenkSMTP& Smtp, quint16 Port);

private slots:
    void initTestCase();

    void deliversOverTls_data();
    void deliversOverTls();

    void failuresSayWhy_data();
    void failuresSayWhy();

    void sizeLimitCheckedFirst();

    void handshakeTimeOutAndAbort_data();
    void handshakeTimeOutAndAbort();

    void largeAttachmentOverTls();

    void mailsendOverTls_data();
    void mailsendOverTls();
};
