/*
 * Runs one complete send on an SMTP component the caller has already filled in, and supplies the
 * charset and the date a message declares. SendMail sets the charset, borrows the
 * refused-recipient event, then connects, delivers and disconnects, catching each step's exception
 * and keeping the first in the outcome instead of throwing it on.
 */
#include "SendMail.h"

#include "platform/core/SysUtils.h"
#include "smtp/BodyText.h"
#include "smtp/Zenksmtp.h"

#include <QString>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <langinfo.h>

namespace {
// The MIME name of the code page that texts cross into the components with.
std::string SystemCharsetName() {
    // Tests what the conversion really yields: "é" is the bytes C3 A9 only in UTF-8. In any other
    // code page the locale's own name is used.
    if (QStringLiteral("\u00e9").toLocal8Bit() == QByteArray("\xc3\xa9"))
        return "utf-8";
    std::string name = nl_langinfo(CODESET);
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The C library's name for plain ASCII, as the "C" locale reports it, is replaced by the MIME
    // name.
    if (name == "ansi_x3.4-1968")
        return "us-ascii";
    return name;
}
} // namespace

std::string MessageCharset(const TPostMessage& Message) {
    bool sevenBit =
        IsSevenBit(Message.Subject) && IsSevenBit(Message.FromName) && IsSevenBit(Message.ReplyTo);
    for (const TStringList* list :
         {&Message.Body(), &Message.ToAddress(), &Message.ToCarbonCopy(), &Message.Attachments()})
        for (const std::string& line : *list)
            sevenBit = sevenBit && IsSevenBit(line);
    // The file is read only while the answer is still open; one 8-bit byte in the other texts has
    // already settled it.
    if (sevenBit && !Message.BodyFile.empty()) {
        try {
            TFileStream file(Message.BodyFile, fmOpenRead | fmShareDenyWrite);
            sevenBit = ScanBodyText(file).SevenBit;
        } catch (const Exception&) {
            // Unreadable: composing the message says so.
        }
    }
    return sevenBit ? std::string("us-ascii") : SystemCharsetName();
}

std::string MailDate(std::time_t When) {
    // Fixed tables, because strftime would take the names from the locale.
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm local{};
    localtime_r(&When, &local);
    // Minutes east of UTC. An offset of -12600 seconds gives -210, printed as "-0330": the sign is
    // written separately, so hours and minutes must be taken from the absolute value.
    const long offset = local.tm_gmtoff / 60;
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", days[local.tm_wday],
                  local.tm_mday, months[local.tm_mon], local.tm_year + 1900, local.tm_hour, local.tm_min,
                  local.tm_sec, offset < 0 ? '-' : '+', std::labs(offset) / 60, std::labs(offset) % 60);
    return text;
}

std::string MailDateNow() {
    return MailDate(std::time(nullptr));
}

TSendOutcome SendMail(TZenkSMTP& Smtp) {
    TSendOutcome outcome;
    Smtp.Charset = MessageCharset(Smtp.PostMessage());
    // A copy, since the next statement overwrites the component's handler.
    const TRecipientNotFound callersHandler = Smtp.OnRecipientNotFound;
    Smtp.OnRecipientNotFound = [&](const std::string& Entry) {
        std::string reply = Smtp.ReplyText;
        while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r'))
            reply.pop_back();
        outcome.Refused.push_back({Entry, reply});
        if (callersHandler)
            callersHandler(Entry);
    };
    // The handler set above refers to locals of this function, so it must not stay in the
    // component. The destructor puts the caller's back on every return.
    struct TRestore {
        TZenkSMTP& Smtp;
        const TRecipientNotFound& Handler;
        ~TRestore() { Smtp.OnRecipientNotFound = Handler; }
    } restore{Smtp, callersHandler};
    try {
        Smtp.Connect();
    } catch (...) {
        outcome.FailedStep = TSendStep::Connect;
        outcome.Failure = std::current_exception();
        if (!Smtp.IsConnected()) {
            try {
                // Naming the base class skips the SMTP client's own Disconnect and closes just the
                // socket.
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
        // Reached only when delivery did not throw. A failing disconnect afterwards leaves it
        // true, so a mail that went out is not taken for unsent.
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
