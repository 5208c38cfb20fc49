#include "SendMail.h"

#include "smtp/Zenksmtp.h"

#include <QString>
#include <cctype>
#include <langinfo.h>

namespace {
bool SevenBit(const std::string& S) {
    for (unsigned char c : S)
        if (c >= 0x80)
            return false;
    return true;
}

// The MIME name of the code page that texts cross into the components with.
std::string SystemCharsetName() {
    if (QStringLiteral("\u00e9").toLocal8Bit() == QByteArray("\xc3\xa9"))
        return "utf-8";
    std::string name = nl_langinfo(CODESET);
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "ansi_x3.4-1968")
        return "us-ascii";
    return name;
}
} // namespace

std::string TextCharset(const std::string& Subject, const std::string& Text) {
    return SevenBit(Subject) && SevenBit(Text) ? std::string("us-ascii") : SystemCharsetName();
}

std::string MessageCharset(const TPostMessage& Message) {
    bool sevenBit = SevenBit(Message.Subject);
    for (const std::string& line : Message.Body())
        sevenBit = sevenBit && SevenBit(line);
    return sevenBit ? std::string("us-ascii") : SystemCharsetName();
}

TSendOutcome SendMail(TZenkSMTP& Smtp) {
    TSendOutcome outcome;
    Smtp.Charset = MessageCharset(Smtp.PostMessage());
    try {
        Smtp.Connect();
    } catch (...) {
        outcome.FailedStep = TSendStep::Connect;
        outcome.Failure = std::current_exception();
        if (!Smtp.IsConnected()) {
            try {
                Smtp.TWirelet::Disconnect();
            } catch (...) {
                // The connect's failure is the one to report; should closing fail too, the next
                // attempt reports the connection failure once more.
            }
        }
        return outcome;
    }
    if (!Smtp.IsConnected())
        return outcome;
    try {
        Smtp.DeliverMessage();
        outcome.Delivered = true;
    } catch (...) {
        outcome.FailedStep = TSendStep::Deliver;
        outcome.Failure = std::current_exception();
    }
    try {
        Smtp.Disconnect();
    } catch (...) {
        // A failed QUIT still closed the socket; it is reported only when nothing failed before.
        if (!outcome.Failure) {
            outcome.FailedStep = TSendStep::Disconnect;
            outcome.Failure = std::current_exception();
        }
    }
    return outcome;
}
