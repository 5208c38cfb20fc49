#pragma once
// What the IMAP tests share: the kind of a failure as text, and the private CA of the TLS peers.

#include "imap/ImapErrors.h"
#include "net/SockErrors.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <exception>

// "imap/bye", "sock/timed out", "tls/untrusted", "other"; empty when Action raises nothing.
// Failure takes the failure's text (EImapError: the server's text, printable).
template <class F> QString FailureKindOf(F&& Action, QString* Failure = nullptr) {
    static const char* const imapKinds[] = {
        "no tls", "not encrypted", "no login method", "login refused", "insecure", "no mailbox", "refused",
        "bad",    "bye",           "closed",          "too large",     "protocol", "command"};
    static const char* const sockKinds[] = {"other",   "timed out", "aborted", "lookup",
                                            "refused", "closed",    "tls"};
    static const char* const verdicts[] = {"none",      "untrusted",        "name mismatch",
                                           "expired",   "protocol version", "not tls",
                                           "handshake", "unavailable"};
    try {
        Action();
    } catch (const EImapError& e) {
        if (Failure)
            *Failure = QString::fromStdString(e.Text);
        return QString("imap/") + imapKinds[e.Kind];
    } catch (const ESockError& e) {
        if (Failure)
            *Failure = QString::fromStdString(e.Message());
        if (e.Kind == TSockFailure::sfTls)
            return QString("tls/") + verdicts[int(e.Verdict)];
        return QString("sock/") + sockKinds[int(e.Kind)];
    } catch (const std::exception& e) {
        if (Failure)
            *Failure = QString::fromLocal8Bit(e.what());
        return "other";
    }
    return {};
}

// A private CA and certificates signed by it (ca.pem; server.pem/key for 127.0.0.1; other.pem/key
// for mx.example.org only), made once per test program.
inline QString TestCertificates() {
    static QTemporaryDir dir;
    static bool made = false;
    if (!made) {
        QProcess make;
        make.start("/usr/bin/python3", {qEnvironmentVariable("WEB_SOURCE_DIR") + "/tests/smtp/mailserver.py",
                                        "makeca", "--dir", dir.path()});
        make.waitForFinished(60000);
        made = true;
    }
    return dir.path();
}
