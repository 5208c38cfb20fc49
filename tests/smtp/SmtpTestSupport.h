#pragma once
// What the SMTP tests share: a component pointed at a scripted peer, and small helpers.

#include "ScriptedPeer.h"
#include "smtp/SmtpErrors.h"
#include "smtp/Zenksmtp.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <exception>
#include <string>

// A component ready to talk to its own scripted peer, with a minimal message.
struct Fixture {
    ScriptedPeer peer;
    TZenkSMTP smtp;
    Fixture() {
        smtp.Host = "127.0.0.1";
        smtp.Port = peer.Port();
        smtp.TimeOut = 5000;
        smtp.UserID = "client.example.org";
        smtp.PostMessage().FromAddress = "from@example.org";
        smtp.PostMessage().ToAddress().Add("to@example.org");
        smtp.PostMessage().Body().Add("Hello");
    }
};

// The message of the failure F raises, empty when it raises none.
template <class F> QString FailureOf(F&& Action) {
    try {
        Action();
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    }
    return {};
}

// The kind of the failure F raises: "timed out/reply", "tls/untrusted", "smtp/too large", ...;
// "other" for a failure without one, empty when F raises none. Message takes the failure's text.
template <class F> QString FailureKindOf(F&& Action, QString* Message = nullptr) {
    static const char* const sockKinds[] = {"other",   "timed out", "aborted", "lookup",
                                            "refused", "closed",    "tls",     "busy"};
    static const char* const waits[] = {"none", "lookup", "connect", "reply", "send", "handshake"};
    static const char* const verdicts[] = {"none",      "untrusted",        "name mismatch",
                                           "expired",   "protocol version", "not tls",
                                           "handshake", "unavailable"};
    static const char* const smtpKinds[] = {"reply",       "too large",     "login refused",
                                            "no starttls", "not encrypted", "no login",
                                            "closed",      "protocol",      "message"};
    try {
        Action();
    } catch (const std::exception& e) {
        if (Message)
            *Message = QString::fromLocal8Bit(e.what());
        try {
            throw;
        } catch (const ESmtpError& e) {
            return QString("smtp/") + smtpKinds[e.Kind];
        } catch (const ESockError& e) {
            if (e.Kind == TSockFailure::sfTls)
                return QString("tls/") + verdicts[int(e.Verdict)];
            return QString(sockKinds[int(e.Kind)]) + "/" + waits[int(e.Wait)];
        } catch (...) {
        }
        return "other";
    }
    return {};
}

inline std::string WriteFile(const QTemporaryDir& Dir, const QString& Name, const QByteArray& Bytes) {
    const QString path = Dir.filePath(Name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(Bytes) != Bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path.toStdString();
}

// The composed body, read whole from its start.
inline QByteArray BodyBytes(TZenkSMTP& Smtp) {
    TStream& body = Smtp.BodyStream();
    QByteArray bytes(body.Size(), '\0');
    body.SetPosition(0);
    bytes.resize(body.Read(bytes.data(), static_cast<int32_t>(bytes.size())));
    return bytes;
}
