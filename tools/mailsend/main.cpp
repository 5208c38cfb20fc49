// mailsend: sends one message, its text read from standard input, through the SMTP client.

#include "CommandLineOptions.h"
#include "mail/MailAccount.h"
#include "mail/MailAddress.h"
#include "mail/SendFailures.h"
#include "mail/SendMail.h"
#include "platform/core/SysUtils.h"
#include "smtp/Zenksmtp.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryFile>

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#ifndef WEB_VERSION
#define WEB_VERSION "0"
#endif

namespace {

constexpr int ExitSent = 0;
constexpr int ExitNotSent = 1;
constexpr int ExitUsage = 2;
constexpr int ExitSomeRefused = 3;

// One option of the command line: its name, the name of its value (none for a switch) and its
// help, one line of the help per line of the text.
const TOption Options[] = {
    {"host", "HOST", "SMTP server: a host name or dotted IPv4 address (required)"},
    {"port", "PORT", "server port (default 25; 587 with --security starttls, 465 with tls)"},
    {"security", "MODE",
     "none (default), starttls (upgrade to TLS after STARTTLS; never falls\n"
     "back to plain text) or tls (TLS from the first byte). The server's\n"
     "certificate must be trusted and be for the host given"},
    {"cafile", "PEM", "also trust the authorities in this PEM file"},
    {"user", "NAME",
     "log in as NAME (AUTH PLAIN or LOGIN), only over TLS. The password\n"
     "is read from the environment variable MAILSEND_PASSWORD, never\n"
     "from the command line"},
    {"from", "ADDRESS",
     "sender's address, for the From line and MAIL FROM (required); also\n"
     "\"Name <address>\", its name the display name unless NAME is given"},
    {"name", "NAME", "sender's display name, written in front of the address"},
    {"to", "ENTRY",
     "recipient; repeat for more, or give several separated by commas. An\n"
     "entry is an address or \"Name <address>\""},
    {"cc", "ENTRY", "copy recipient; repeat for more, or separate them by commas"},
    {"bcc", "ENTRY", "blind-copy recipient, in no header line; repeat or separate by commas"},
    {"subject", "TEXT", "subject line"},
    {"date", "TEXT", "Date header text (default: now, in the form of RFC 5322)"},
    {"attach", "FILE", "attach a file; repeat for more. Only its name leaves the machine"},
    {"uuencode", nullptr, "encode attachments with the uuencode alphabet instead of Base64"},
    {"userid", "ID",
     "name given with HELO when it is fully qualified (default: this\n"
     "machine's qualified name, else the address of the connection)"},
    {"timeout", "MS",
     "give up a wait on the server after MS milliseconds; 0 waits\n"
     "for ever (default 60000)"},
    {"report-level", "N",
     "print status reports up to level N to standard error: 0 none\n"
     "(default), 1 server replies, 4 major steps, 8 detailed trace"},
    {"help", nullptr, "show this text"},
    {"version", nullptr, "show the version"},
};

const char* const UsageHead =
    "Usage: mailsend --host HOST --from ADDRESS [options] < body.txt\n"
    "\n"
    "Sends one mail through an SMTP server. The message text is read from standard input,\n"
    "one line per body line. Exits 0 when the server accepted the message for every\n"
    "recipient; 3 when it was sent to some recipients only (each refused one is named on\n"
    "standard error with the server's reply); otherwise prints the reason to standard error\n"
    "and exits 1 (2 for a wrong command line). The composer sends the same message for the\n"
    "same input.\n"
    "\n"
    "Options:\n";

const char* const UsageTail = "\nAt least one --to, --cc or --bcc is needed.\n";

std::string Usage() {
    return UsageHead + OptionsHelp(Options) + UsageTail;
}

// What the command line asks for, its values as the bytes given.
struct TCommandLine {
    bool Help = false, Version = false;
    std::string Host, From, Name, Subject, UserID, User, CAFile;
    std::optional<std::string> Date;
    std::optional<int32_t> Port;
    TSecurityMode Security = smNone;
    bool UUEncode = false;
    int32_t TimeOut = 60000, ReportLevel = 0;
    std::vector<std::string> To, Cc, Bcc, Attachments;
};

// Whether Piece is a whole entry: "Name <address>", or an address with nothing around it.
bool HoldsAddress(const std::string& Piece) {
    return !Piece.empty() && (Piece.back() == '>' ||
                              (Piece.find('@') != std::string::npos && Piece.find('<') == std::string::npos));
}

// Entries given one by one or as comma lists, one recipient each. A comma ends an entry only once
// the entry holds its address, so a name may hold commas ("Kiss, Anna <anna@example.org>"), as may
// a quoted name or the address in angle brackets. Empty pieces are dropped.
std::vector<std::string> SplitRecipients(const std::vector<std::string>& Values) {
    std::vector<std::string> entries;
    for (const std::string& value : Values) {
        std::string entry;
        bool quoted = false;
        bool angle = false;
        for (size_t i = 0; i < value.size(); ++i) {
            const char c = value[i];
            if (quoted && c == '\\' && i + 1 < value.size()) {
                entry += c;
                entry += value[++i];
                continue;
            }
            if (c == '"' && !angle)
                quoted = !quoted;
            else if (c == '<' && !quoted)
                angle = true;
            else if (c == '>' && !quoted)
                angle = false;
            else if (c == ',' && !quoted && !angle &&
                     (Trimmed(entry).empty() || HoldsAddress(Trimmed(entry)))) {
                if (!Trimmed(entry).empty())
                    entries.push_back(Trimmed(entry));
                entry.clear();
                continue;
            }
            entry += c;
        }
        if (!Trimmed(entry).empty())
            entries.push_back(Trimmed(entry));
    }
    return entries;
}

// Arguments with the program's name first, each byte one character (Latin-1), so that values
// come back as the bytes the shell gave, whatever their encoding.
TCommandLine ReadCommandLine(const QStringList& Arguments) {
    QCommandLineParser parser;
    ParseOptions(parser, Options, Arguments,
                 "the password is read from the environment variable MAILSEND_PASSWORD only");
    if (!parser.positionalArguments().isEmpty())
        throw UsageError{"unknown option " +
                         parser.positionalArguments().constFirst().toLatin1().toStdString()};

    auto value = [&](const char* Name) {
        return parser.value(QString::fromLatin1(Name)).toLatin1().toStdString();
    };
    auto values = [&](const char* Name) {
        std::vector<std::string> all;
        for (const QString& v : parser.values(QString::fromLatin1(Name)))
            all.push_back(v.toLatin1().toStdString());
        return all;
    };
    TCommandLine command;
    command.Help = parser.isSet("help");
    command.Version = parser.isSet("version");
    command.Host = value("host");
    if (parser.isSet("port"))
        command.Port = static_cast<int32_t>(NumberOption("--port", value("port"), 1, 65535));
    if (parser.isSet("security")) {
        const std::optional<TSecurityMode> security = SecurityFromName(value("security"));
        if (!security)
            throw UsageError{"--security takes none, starttls or tls"};
        command.Security = *security;
    }
    command.User = value("user");
    command.CAFile = value("cafile");
    command.From = value("from");
    command.Name = value("name");
    command.To = SplitRecipients(values("to"));
    command.Cc = SplitRecipients(values("cc"));
    command.Bcc = SplitRecipients(values("bcc"));
    command.Subject = value("subject");
    if (parser.isSet("date"))
        command.Date = value("date");
    command.Attachments = values("attach");
    command.UUEncode = parser.isSet("uuencode");
    command.UserID = value("userid");
    if (parser.isSet("timeout"))
        command.TimeOut = static_cast<int32_t>(NumberOption("--timeout", value("timeout"), 0, INT32_MAX));
    if (parser.isSet("report-level"))
        command.ReportLevel =
            static_cast<int32_t>(NumberOption("--report-level", value("report-level"), 0, 255));
    return command;
}

// The display name of a "Name <address>" entry, its quotes and their escapes undone.
std::string DisplayNameOf(const std::string& Entry) {
    const size_t lt = Entry.find('<');
    std::string name = Trimmed(lt == std::string::npos ? std::string() : Entry.substr(0, lt));
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
        std::string unquoted;
        for (size_t i = 1; i + 1 < name.size(); ++i) {
            if (name[i] == '\\' && i + 2 < name.size())
                ++i;
            unquoted += name[i];
        }
        name = unquoted;
    }
    return name;
}

// The client and its message as the command line sets them.
void BuildMessage(const TCommandLine& Command, TZenkSMTP& Smtp) {
    TPostMessage& message = Smtp.PostMessage();
    Smtp.Host = Command.Host;
    Smtp.Security = Command.Security;
    Smtp.Port = Command.Port ? *Command.Port : UsualPort(Command.Security);
    Smtp.UserName = Command.User;
    Smtp.CAFile = Command.CAFile;
    Smtp.UserID = Command.UserID;
    Smtp.TimeOut = Command.TimeOut;
    Smtp.ReportLevel = Command.ReportLevel;
    if (Command.UUEncode)
        Smtp.EncodeType = uuCode;
    // "Name <address>" gives the client the bare address, as the usage check reads it.
    message.FromAddress = MailAddressOf(Command.From).value_or(Command.From);
    message.FromName = Command.Name.empty() ? DisplayNameOf(Command.From) : Command.Name;
    // The sender's address is also the reply address, as the composer hands it over.
    message.ReplyTo = message.FromAddress;
    message.Subject = Command.Subject;
    message.Date = Command.Date ? *Command.Date : MailDateNow();
    for (const std::string& entry : Command.To)
        message.ToAddress().Add(entry);
    for (const std::string& entry : Command.Cc)
        message.ToCarbonCopy().Add(entry);
    for (const std::string& entry : Command.Bcc)
        message.ToBlindCarbonCopy().Add(entry);
    for (const std::string& file : Command.Attachments)
        message.Attachments().Add(file);
}

// Standard input into Spool (private, removed at the end), a block at a time, for the client to
// read as it sends: a long body never sits in memory.
bool SpoolBody(QTemporaryFile& Spool) {
    if (!Spool.open())
        return false;
    std::vector<char> block(1 << 16);
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, block.data(), block.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        if (Spool.write(block.data(), got) != got)
            return false;
    }
    return Spool.flush();
}

// An entry that is not one address is refused before anything else is done.
void CheckAddress(const std::string& Entry) {
    if (MailAddressOf(Entry))
        return;
    std::string shown = Entry;
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    throw UsageError{"invalid address: " + shown};
}

// Each address is one address, or nothing is sent.
void CheckAddresses(const TPostMessage& Message) {
    const auto check = CheckAddress;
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
    try {
        QStringList arguments;
        for (int i = 0; i < argc; ++i)
            arguments << QString::fromLatin1(argv[i]);
        const TCommandLine command = ReadCommandLine(arguments);
        if (command.Help) {
            std::cout << Usage();
            return ExitSent;
        }
        if (command.Version) {
            std::cout << "mailsend " WEB_VERSION "\n";
            return ExitSent;
        }
        BuildMessage(command, smtp);
        if (!smtp.UserName.empty()) {
            // One run and no secret store: the password can come from the environment only.
            TPasswordSource passwords;
            const std::optional<TLoginAnswer> login =
                passwords.PasswordFor(smtp.UserName, smtp.Host, [](const std::string& UserName) {
                    const char* password = std::getenv("MAILSEND_PASSWORD");
                    return password && *password
                               ? std::optional<TLoginAnswer>(TLoginAnswer{UserName, password})
                               : std::nullopt;
                });
            if (!login)
                throw UsageError{"--user needs the password in the environment variable MAILSEND_PASSWORD"};
            smtp.Password = login->Password;
        }
        if (smtp.Host.empty())
            throw UsageError{"--host is required"};
        if (message.FromAddress.empty())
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

    // What the server says reaches the terminal as text: no control sequence gets through.
    smtp.OnStatus = [](TObject*, const std::string& status) { std::cerr << PrintableText(status) << '\n'; };
    QTemporaryFile spool(QDir::tempPath() + QStringLiteral("/mailsend-XXXXXX"));
    if (!SpoolBody(spool)) {
        std::cerr << "mailsend: not sent: the message text could not be read from standard input or "
                     "kept in "
                  << PrintableText(QDir::tempPath().toLocal8Bit().toStdString()) << '\n';
        return ExitNotSent;
    }
    message.BodyFile = spool.fileName().toLocal8Bit().toStdString();

    const TSendOutcome outcome = SendMail(smtp);
    for (const TRefusedRecipient& refused : outcome.Refused)
        std::cerr << "mailsend: the server refused the recipient " << PrintableText(refused.Entry) << ": "
                  << PrintableText(refused.Reply) << '\n';
    if (outcome.Failure) {
        const std::string text = SendFailureLine(DescribeFailure(outcome.Failure), smtp.TimeOut);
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
