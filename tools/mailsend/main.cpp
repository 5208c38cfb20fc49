// mailsend: sends one message, its text read from standard input, through the SMTP client.

#include "mail/MailAddress.h"
#include "mail/SendMail.h"
#include "smtp/Zenksmtp.h"

#include <QCoreApplication>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr int ExitSent = 0;
constexpr int ExitNotSent = 1;
constexpr int ExitUsage = 2;
constexpr int ExitSomeRefused = 3;

const char* const Usage =
    "Usage: mailsend --host HOST --from ADDRESS [options] < body.txt\n"
    "\n"
    "Sends one mail through an SMTP server. The message text is read from standard input,\n"
    "one line per body line. Exits 0 when the server accepted the message for every\n"
    "recipient; 3 when it was sent to some recipients only (each refused one is named on\n"
    "standard error with the server's reply); otherwise prints the reason to standard error\n"
    "and exits 1 (2 for a wrong command line). The composer sends the same message for the\n"
    "same input.\n"
    "\n"
    "Options:\n"
    "  --host HOST          SMTP server: a host name or dotted IPv4 address (required)\n"
    "  --port PORT          server port (default 25; 587 with --security starttls, 465 with tls)\n"
    "  --security MODE      none (default), starttls (upgrade to TLS after STARTTLS; never falls\n"
    "                       back to plain text) or tls (TLS from the first byte). The server's\n"
    "                       certificate must be trusted and be for the host given\n"
    "  --cafile PEM         also trust the authorities in this PEM file\n"
    "  --user NAME          log in as NAME (AUTH PLAIN or LOGIN), only over TLS. The password\n"
    "                       is read from the environment variable MAILSEND_PASSWORD, never\n"
    "                       from the command line"
    "  --from ADDRESS       sender's address, for the From line and MAIL FROM (required)\n"
    "  --name NAME          sender's display name, written in front of the address\n"
    "  --to ENTRY           recipient; repeat for more. An entry is an address, \"Name <address>\"\n"
    "                       or \"prefix:address\"; headers show it as written\n"
    "  --cc ENTRY           copy recipient; repeat for more\n"
    "  --bcc ENTRY          blind-copy recipient, in no header line; repeat for more\n"
    "  --subject TEXT       subject line\n"
    "  --date TEXT          Date header text (default: now, in the form of RFC 5322)\n"
    "  --attach FILE        attach a file; repeat for more. Only its name leaves the machine\n"
    "  --uuencode           encode attachments with the uuencode alphabet instead of Base64\n"
    "  --userid ID          name given with HELO when it is fully qualified (default: this\n"
    "                       machine's qualified name, else the address of the connection)\n"
    "  --timeout MS         give up a wait on the server after MS milliseconds; 0 waits\n"
    "                       for ever (default 60000)\n"
    "  --report-level N     print status reports up to level N to standard error: 0 none\n"
    "                       (default), 1 server replies, 4 major steps, 8 detailed trace\n"
    "  --help               show this text\n"
    "\n"
    "At least one --to, --cc or --bcc is needed.\n";

struct UsageError {
    std::string Message;
};

long NumberOption(const std::string& Option, const std::string& Value, long Min, long Max) {
    errno = 0;
    char* end = nullptr;
    const long n = std::strtol(Value.c_str(), &end, 10);
    if (Value.empty() || *end != '\0' || errno != 0 || n < Min || n > Max)
        throw UsageError{Option + " needs a number from " + std::to_string(Min) + " to " +
                         std::to_string(Max)};
    return n;
}

// Body lines from standard input; a CR before the line's LF belongs to the line end.
void ReadBody(TStringList& Body) {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        Body.Add(line);
    }
}

// Each address is one address, or nothing is sent.
void CheckAddresses(const TPostMessage& Message) {
    auto check = [](const std::string& Entry) {
        if (MailAddressOf(Entry))
            return;
        std::string shown = Entry;
        for (char& c : shown)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                c = '?';
        throw UsageError{"invalid address: " + shown};
    };
    check(Message.FromAddress);
    for (const TStringList* list :
         {&Message.ToAddress(), &Message.ToCarbonCopy(), &Message.ToBlindCarbonCopy()})
        for (const std::string& entry : *list)
            check(entry);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv); // the engine's waits serve its event loop

    TZenkSMTP smtp;
    TPostMessage& message = smtp.PostMessage();
    smtp.TimeOut = 60000;
    smtp.ReportLevel = 0;
    message.Date = MailDateNow();
    try {
        bool haveHost = false, haveFrom = false, havePort = false;
        for (int i = 1; i < argc; ++i) {
            std::string option = argv[i];
            std::string value;
            bool inlineValue = false;
            if (const size_t eq = option.find('='); option.rfind("--", 0) == 0 && eq != std::string::npos) {
                value = option.substr(eq + 1);
                option.resize(eq);
                inlineValue = true;
            }
            if (option == "--help") {
                std::cout << Usage;
                return ExitSent;
            }
            if (option == "--uuencode") {
                if (inlineValue)
                    throw UsageError{"--uuencode takes no value"};
                smtp.EncodeType = uuCode;
                continue;
            }
            if (option == "--password")
                throw UsageError{"the password is read from the environment variable MAILSEND_PASSWORD only"};
            static const std::vector<std::string> withValue = {
                "--host",         "--port",     "--from", "--name",   "--to",     "--cc",
                "--bcc",          "--subject",  "--date", "--attach", "--userid", "--timeout",
                "--report-level", "--security", "--user", "--cafile"};
            bool known = false;
            for (const std::string& name : withValue)
                known = known || name == option;
            if (!known)
                throw UsageError{"unknown option " + option};
            if (!inlineValue) {
                if (i + 1 >= argc)
                    throw UsageError{option + " needs a value"};
                value = argv[++i];
            }
            if (option == "--host") {
                smtp.Host = value;
                haveHost = !value.empty();
            } else if (option == "--port") {
                smtp.Port = static_cast<int32_t>(NumberOption(option, value, 1, 65535));
                havePort = true;
            } else if (option == "--security") {
                if (value == "none")
                    smtp.Security = smNone;
                else if (value == "starttls")
                    smtp.Security = smStartTLS;
                else if (value == "tls")
                    smtp.Security = smTLS;
                else
                    throw UsageError{"--security takes none, starttls or tls"};
            } else if (option == "--user") {
                smtp.UserName = value;
            } else if (option == "--cafile") {
                smtp.CAFile = value;
            } else if (option == "--from") {
                message.FromAddress = value;
                haveFrom = !value.empty();
            } else if (option == "--name")
                message.FromName = value;
            else if (option == "--to")
                message.ToAddress().Add(value);
            else if (option == "--cc")
                message.ToCarbonCopy().Add(value);
            else if (option == "--bcc")
                message.ToBlindCarbonCopy().Add(value);
            else if (option == "--subject")
                message.Subject = value;
            else if (option == "--date")
                message.Date = value;
            else if (option == "--attach")
                message.Attachments().Add(value);
            else if (option == "--userid")
                smtp.UserID = value;
            else if (option == "--timeout")
                smtp.TimeOut = static_cast<int32_t>(NumberOption(option, value, 0, INT32_MAX));
            else if (option == "--report-level")
                smtp.ReportLevel = static_cast<int32_t>(NumberOption(option, value, 0, 255));
        }
        // The sender's address is also the reply address, as the composer hands it over.
        message.ReplyTo = message.FromAddress;
        if (!havePort)
            smtp.Port = smtp.Security == smStartTLS ? 587 : smtp.Security == smTLS ? 465 : 25;
        if (!smtp.UserName.empty()) {
            const char* password = std::getenv("MAILSEND_PASSWORD");
            if (!password || !*password)
                throw UsageError{"--user needs the password in the environment variable MAILSEND_PASSWORD"};
            smtp.Password = password;
        }
        if (!haveHost)
            throw UsageError{"--host is required"};
        if (!haveFrom)
            throw UsageError{"--from is required"};
        if (message.ToAddress().Count() + message.ToCarbonCopy().Count() +
                message.ToBlindCarbonCopy().Count() ==
            0)
            throw UsageError{"at least one --to, --cc or --bcc is required"};
        CheckAddresses(message);
    } catch (const UsageError& e) {
        std::cerr << "mailsend: " << e.Message << "\nTry 'mailsend --help'.\n";
        return ExitUsage;
    }

    smtp.OnStatus = [](TObject*, const std::string& status) {
        std::string line = status;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        std::cerr << line << '\n';
    };
    ReadBody(message.Body());

    const TSendOutcome outcome = SendMail(smtp);
    for (const TRefusedRecipient& refused : outcome.Refused)
        std::cerr << "mailsend: the server refused the recipient " << refused.Entry << ": " << refused.Reply
                  << '\n';
    if (outcome.Failure) {
        std::string text;
        try {
            std::rethrow_exception(outcome.Failure);
        } catch (const std::exception& e) {
            text = e.what();
        }
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        if (outcome.Delivered) {
            std::cerr << "mailsend: the message was accepted, but closing the connection failed: " << text
                      << '\n';
            return outcome.Refused.empty() ? ExitSent : ExitSomeRefused;
        }
        std::cerr << "mailsend: not sent: " << text << '\n';
        return ExitNotSent;
    }
    if (!outcome.Refused.empty()) {
        std::cerr << "mailsend: sent to some recipients only\n";
        return ExitSomeRefused;
    }
    return ExitSent;
}
