// mailrecv: reads a mailbox through the IMAP client: its folders, or one folder's message list.

#include "CommandLineOptions.h"
#include "HeaderText.h"
#include "MessageCommands.h"
#include "imap/MailboxNames.h"
#include "imap/Zenkimap.h"
#include "platform/core/IniFile.h"
#include "platform/core/StateFiles.h"
#include "platform/core/Streams.h"
#include "pop3/Pop3Maildir.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTemporaryFile>

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#ifndef WEB_VERSION
// Used when the build sets no WEB_VERSION. The value has to be a string literal, since main joins
// it to the neighbouring literals when it prints the version.
#define WEB_VERSION "0"
#endif

namespace {

constexpr int ExitDone = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

// One table serves both the parser and the help text, so each name here must match the one
// ReadCommandLine asks for. A nullptr value name marks a switch. --save-attachments declares only
// its UID; its folder arrives as a positional argument.
const TOption Options[] = {
    {"host", "HOST",
     "mail server: a host name or dotted IPv4 address (default: the\n"
     "reader's account in adat.ini)"},
    {"port", "PORT",
     "server port (default 993 with --security tls, else 143; for POP3\n"
     "995 with tls, else 110)"},
    {"security", "MODE",
     "tls (default: TLS from the first byte), starttls (upgrade to TLS\n"
     "after STARTTLS; never falls back to plain text) or none (no login\n"
     "possible). The server's certificate must be trusted and be for the\n"
     "host given"},
    {"cafile", "PEM", "also trust the authorities in this PEM file"},
    {"user", "NAME",
     "log in as NAME, only over TLS. The password is read from the\n"
     "environment variable MAILRECV_PASSWORD, or asked for on the terminal"},
    {"protocol", "NAME", "imap (default) or pop3"},
    {"folders", nullptr, "print the folders, one a line: name, tab, special use"},
    {"list", "FOLDER",
     "print one line per message of FOLDER: UID, date, flags, sender,\n"
     "subject, separated by tabs, decoded"},
    {"show", "UID",
     "print the decoded header lines and the text of message UID (for POP3:\n"
     "its UIDL)"},
    {"save-attachments", "UID",
     "save the attachments of message UID into the folder named after it,\n"
     "under safe names, never over an existing file"},
    {"folder", "FOLDER", "the folder of --show and --save-attachments (default INBOX)"},
    {"maildir", "DIR",
     "POP3: the local Maildir that keeps fetched mail (default: the reader's,\n"
     "in the state folders); mail stays on the server"},
    {"settings", "FILE", "the adat.ini to read the account from (default: the program's own)"},
    {"timeout", "MS", "give up a wait on the server after MS milliseconds (default 60000)"},
    {"report-level", "N",
     "print status reports up to level N to standard error: 0 none\n"
     "(default), 1 server replies, 4 major steps, 8 detailed trace"},
    {"help", nullptr, "show this text"},
    {"version", nullptr, "show the version"},
};

const char* const UsageHead =
    "Usage: mailrecv [--host HOST [options]] --folders | --list FOLDER | --show UID\n"
    "                | --save-attachments UID DIR\n"
    "\n"
    "Reads a mailbox on an IMAP or POP3 server, over TLS. Without --host the account of the mail\n"
    "reader's settings is used (adat.ini, section Levelolvaso). Exits 0 when it printed what\n"
    "was asked; otherwise prints the reason to standard error and exits 1 (2 for a wrong\n"
    "command line). Texts from the server are printed decoded, without control characters.\n"
    "\n"
    "Options:\n";

std::string Usage() {
    return UsageHead + OptionsHelp(Options);
}

// The parsed command line. The optional fields tell "not given" from any value, so that
// ReadAccount fills in only what is missing and the port and security defaults can be chosen late.
struct TCommandLine {
    bool Help = false, Version = false, Folders = false;
    std::optional<std::string> List, Show, Save;
    std::string SaveFolder, Folder = "INBOX", Maildir;
    // Protocol holds "imap" before anything is parsed, so it cannot tell by itself whether the
    // user chose it. With protokoll=pop3 in adat.ini, an explicit --protocol imap stays imap,
    // while no --protocol at all becomes pop3.
    bool ProtocolGiven = false;
    std::string Host, User, CAFile, Settings, Protocol = "imap";
    std::optional<std::int32_t> Port;
    std::optional<TImapSecurity> Security;
    std::int32_t TimeOut = 60000, ReportLevel = 0;
};

// The match is exact and case-sensitive. An unknown word gives an empty result, which
// ReadCommandLine and ReadAccount each turn into a usage error of their own.
std::optional<TImapSecurity> SecurityOf(const std::string& Name) {
    // The words of the command line and those adat.ini keeps.
    if (Name == "none" || Name == "nincs")
        return isNone;
    if (Name == "starttls")
        return isStartTLS;
    if (Name == "tls")
        return isTLS;
    return std::nullopt;
}

TCommandLine ReadCommandLine(const QStringList& Arguments) {
    QCommandLineParser parser;
    ParseOptions(parser, Options, Arguments,
                 "the password is read from the environment variable MAILRECV_PASSWORD or the terminal only");
    // A copy: the folder is taken off this list for the check on leftovers, while the parser's own
    // list keeps it for SaveFolder further down.
    QStringList positional = parser.positionalArguments();
    // --save-attachments UID DIR: the folder follows the UID.
    if (parser.isSet("save-attachments")) {
        // The later constFirst() on the parser's list depends on this check, because it must not
        // be called on an empty list.
        if (positional.isEmpty())
            throw UsageError{"--save-attachments needs the UID and a folder"};
        positional.removeFirst();
    }
    // Whatever is left belongs to no option, and the first piece is named in the message: "--show
    // 5 6" stops with "unknown option 6".
    if (!positional.isEmpty())
        throw UsageError{"unknown option " + positional.constFirst().toLatin1().toStdString()};
    // main turns every argument byte into one Latin-1 character, so toLatin1() gives back the same
    // bytes. A two-byte UTF-8 letter such as C3 A9 travels as two characters and comes out as C3
    // A9 again.
    auto value = [&](const char* Name) {
        return parser.value(QString::fromLatin1(Name)).toLatin1().toStdString();
    };
    TCommandLine command;
    command.Help = parser.isSet("help");
    command.Version = parser.isSet("version");
    command.Folders = parser.isSet("folders");
    if (parser.isSet("list"))
        command.List = value("list");
    if (parser.isSet("show"))
        command.Show = value("show");
    if (parser.isSet("save-attachments")) {
        command.Save = value("save-attachments");
        command.SaveFolder = QFile::encodeName(parser.positionalArguments().constFirst()).toStdString();
    }
    if (parser.isSet("folder"))
        command.Folder = parser.value("folder").toStdString();
    if (parser.isSet("maildir"))
        command.Maildir = QFile::encodeName(parser.value("maildir")).toStdString();
    command.Host = value("host");
    // Without the option the port stays empty rather than getting a default here, because the
    // default depends on the protocol and the security, and adat.ini may still change both.
    if (parser.isSet("port"))
        command.Port = static_cast<std::int32_t>(NumberOption("--port", value("port"), 1, 65535));
    if (parser.isSet("security")) {
        command.Security = SecurityOf(value("security"));
        // SecurityOf also knows "nincs", the word of adat.ini; on the command line it is turned
        // down like any unknown word.
        if (!command.Security || value("security") == "nincs")
            throw UsageError{"--security takes tls, starttls or none"};
    }
    command.User = value("user");
    command.CAFile = value("cafile");
    command.Settings = value("settings");
    command.ProtocolGiven = parser.isSet("protocol");
    if (command.ProtocolGiven)
        command.Protocol = value("protocol");
    // From here on Protocol is one of these two words. main relies on that: it tests for pop3 and
    // treats everything else as IMAP. ReadAccount makes the same check before it replaces the
    // value.
    if (command.Protocol != "imap" && command.Protocol != "pop3")
        throw UsageError{"--protocol takes imap or pop3"};
    if (parser.isSet("timeout"))
        command.TimeOut =
            static_cast<std::int32_t>(NumberOption("--timeout", value("timeout"), 0, INT32_MAX));
    if (parser.isSet("report-level"))
        command.ReportLevel =
            static_cast<std::int32_t>(NumberOption("--report-level", value("report-level"), 0, 255));
    return command;
}

// Without --host: the reader's account as adat.ini keeps it.
void ReadAccount(TCommandLine& Command) {
    // An empty --settings value counts as not given and leads to the program's own file.
    const std::string file =
        Command.Settings.empty() ? StateFilePath("adat.ini", TStateKind::Config) : Command.Settings;
    TIniFile ini(file);
    const std::string section = "Levelolvaso";
    Command.Host = ini.ReadString(section, "host", "");
    // A missing or empty host entry means that no account is set up, and the other entries are
    // then not looked at.
    if (Command.Host.empty())
        throw UsageError{"no --host, and no reader account (section Levelolvaso) in " + file};
    // The entry is checked before --protocol is considered, so an account of some other protocol
    // is refused even when the command line names imap or pop3. A missing entry counts as imap.
    const std::string protocol = ini.ReadString(section, "protokoll", "imap");
    if (protocol != "imap" && protocol != "pop3")
        throw UsageError{"the reader account's protocol is " + protocol + "; mailrecv reads imap and pop3"};
    if (!Command.ProtocolGiven)
        Command.Protocol = protocol;
    // A port from the command line wins. When the file has no port entry either, Port stays empty
    // and the usual port for the security is used; an entry that exists must be a number from 1 to
    // 65535.
    if (!Command.Port && ini.ValueExists(section, "port"))
        Command.Port = static_cast<std::int32_t>(
            NumberOption("port in " + file, ini.ReadString(section, "port", ""), 1, 65535));
    // The file is asked only when --security was not given, and a missing entry means tls. An
    // unknown word ends the run instead of falling back to some mode.
    if (!Command.Security) {
        Command.Security = SecurityOf(ini.ReadString(section, "biztonsag", "tls"));
        if (!Command.Security)
            throw UsageError{"biztonsag in " + file + " is none of nincs, starttls, tls"};
    }
    // If the file names no user either, User stays empty, and the callers then neither ask for a
    // password nor set one.
    if (Command.User.empty())
        Command.User = ini.ReadString(section, "felhasznalo", "");
}

// The password from the environment, or typed on the terminal without echo.
std::optional<std::string> Password(const std::string& User, const std::string& Host) {
    // A variable that is set but empty counts as unset, so the terminal is tried next.
    if (const char* password = std::getenv("MAILRECV_PASSWORD"); password && *password)
        return std::string(password);
    // With standard input coming from a pipe or a file there is nobody to ask. The empty result
    // becomes a usage error in both callers.
    if (!isatty(STDIN_FILENO))
        return std::nullopt;
    // The prompt goes to standard error, which keeps standard output for the listing or message
    // alone.
    std::cerr << "Password for " << User << " at " << Host << ": " << std::flush;
    termios saved{};
    // True only when the current settings could be read. Without this the restore below would
    // write the zeroed structure to the terminal.
    const bool quiet = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (quiet) {
        termios silent = saved;
        // Only the echo is switched off. The terminal still works line by line, so the user can
        // correct typing errors before Enter.
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also throws away input typed before the prompt, so that it does not become
        // part of the password.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    }
    std::string line;
    std::getline(std::cin, line);
    if (quiet)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // With the echo off, the user's Enter does not show, so the prompt's line is ended here.
    std::cerr << '\n';
    // Just pressing Enter and an end of input both count as no password.
    if (line.empty())
        return std::nullopt;
    return line;
}

std::string Line(const QString& Text) {
    return Text.toUtf8().toStdString();
}

// What a failure is, in the user's terms, chosen by its kind.
std::string FailureText(const std::exception& Failure, std::int32_t TimeOut) {
    if (const auto* e = dynamic_cast<const EImapError*>(&Failure)) {
        // The server's own words are added in brackets when there are any, and only for the kinds
        // that use this string; with no text the sentence stands alone.
        const std::string server = e->Text.empty() ? std::string() : " (the server said: " + e->Text + ")";
        switch (e->Kind) {
        case EImapError::ikLoginRefused:
            return "the server refused the user name or password" + server;
        case EImapError::ikNoMailbox:
            return "no such folder" + server;
        case EImapError::ikNoTls:
            return "the server does not offer STARTTLS; nothing was sent";
        case EImapError::ikNotEncrypted:
            return "a login needs --security starttls or tls; the password was not sent";
        case EImapError::ikInsecure:
            return "the server tried to skip the encryption; the connection was closed";
        default:
            return ImapPrintable(e->Message());
        }
    }
    if (const auto* e = dynamic_cast<const EPop3Error*>(&Failure)) {
        const std::string server = e->Line.empty() ? std::string() : " (the server said: " + e->Line + ")";
        switch (e->Kind) {
        case EPop3Error::ekLoginRefused:
            // The whole sentence is made printable here because it may carry the server's line.
            return ImapPrintable("the server refused the user name or password" + server);
        case EPop3Error::ekNoStls:
            return "the server does not offer STLS; nothing was sent";
        case EPop3Error::ekNotEncrypted:
            return "a login needs --security starttls or tls; the password was not sent";
        case EPop3Error::ekNoUidl:
            return "the server does not tell lasting message ids (UIDL), so mail would come twice";
        default:
            return ImapPrintable(e->Message());
        }
    }
    if (const auto* e = dynamic_cast<const ESockError*>(&Failure)) {
        switch (e->Kind) {
        case TSockFailure::sfTimedOut:
            return "the server did not answer within " + std::to_string(TimeOut) + " ms";
        case TSockFailure::sfRefused:
            return "the server cannot be reached";
        case TSockFailure::sfLookup:
            return "the server's name gives no address";
        case TSockFailure::sfTls:
            return "TLS failed: " + ImapPrintable(e->Message()) +
                   (e->Detail.empty() ? "" : " (" + ImapPrintable(e->Detail) + ")");
        default:
            // Other socket failures leave the switch and get the general text at the end of the
            // function.
            break;
        }
    }
    return ImapPrintable(Failure.what());
}

// The POP3 side: what is new fetched into the local Maildir (mail stays on the server), then
// listed, shown or its attachments saved from there.
int RunPop3(const TCommandLine& Command) {
    // Declared outside both try blocks because the setup, the session and the last handler, which
    // reads TimeOut, all share it. Trouble in the setup ends with ExitUsage, trouble in the
    // session with ExitFailed.
    TZenkPOP3 pop3;
    std::string maildir;
    try {
        pop3.Host = Command.Host;
        // Translates the IMAP client's security values into those of the POP3 client. A mode that
        // was never set counts as TLS.
        pop3.Security = Command.Security.value_or(isTLS) == isTLS        ? psTLS
                        : Command.Security.value_or(isTLS) == isStartTLS ? psStartTLS
                                                                         : psNone;
        // Needs pop3.Security from the line above: without a port, tls gives 995, while starttls
        // and none give 110.
        pop3.Port = Command.Port.value_or(pop3.Security == psTLS ? 995 : 110);
        pop3.CAFile = Command.CAFile;
        pop3.UserName = Command.User;
        pop3.TimeOut = Command.TimeOut;
        pop3.ReportLevel = Command.ReportLevel;
        if (!pop3.UserName.empty()) {
            const std::optional<std::string> password = Password(pop3.UserName, pop3.Host);
            if (!password)
                throw UsageError{"--user needs the password in MAILRECV_PASSWORD or typed on a terminal"};
            pop3.Password = *password;
        }
        maildir = Command.Maildir.empty()
                      ? TPop3Maildir::PathFor("pop3:" + Command.User + "@" + Command.Host + ":" +
                                              std::to_string(pop3.Port))
                      : Command.Maildir;
    } catch (const UsageError& e) {
        std::cerr << "mailrecv: " << ImapPrintable(e.Message) << "\nTry 'mailrecv --help'.\n";
        return ExitUsage;
    }
    pop3.OnStatus = [](TObject*, const std::string& Status) { std::cerr << ImapPrintable(Status) << '\n'; };
    try {
        pop3.Connect();
        if (Command.List) {
            ListPop3(pop3, maildir, std::cout);
        } else {
            // main lets exactly one action through and has refused --folders for POP3. With no
            // List, either Show or Save is therefore set, and the one read here is never empty.
            const TMailMessage message =
                Pop3Message(pop3, maildir, Command.Show ? *Command.Show : *Command.Save);
            if (Command.Show)
                PrintMessage(message, std::cout);
            else
                SaveAttachments(message, Command.SaveFolder, std::cout);
        }
        // The result is written out before the connection is closed. If Disconnect throws, the
        // output is complete but the exit code is still ExitFailed.
        std::cout.flush();
        pop3.Disconnect();
    } catch (const std::exception& e) {
        std::cerr << "mailrecv: " << FailureText(e, pop3.TimeOut) << '\n';
        return ExitFailed;
    }
    return ExitDone;
}

} // namespace

// Works in two stages. The first try block reads the command line, completes it from adat.ini,
// checks it and obtains the password, all before the IMAP connection is opened; a UsageError there
// gives ExitUsage. The second talks to the IMAP server, and any exception there gives ExitFailed
// with the text from FailureText. POP3 branches off to RunPop3 at the end of the checks. The
// client and the command live outside both blocks because both stages use them.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv); // the engine's waits serve its event loop
    TZenkIMAP imap;
    TCommandLine command;
    try {
        QStringList arguments;
        // Latin-1 maps each byte to one character whatever the shell's encoding, which is what the
        // value helper in ReadCommandLine counts on.
        for (int i = 0; i < argc; ++i)
            arguments << QString::fromLatin1(argv[i]);
        command = ReadCommandLine(arguments);
        // Help and version are answered before the check for exactly one action, so they work
        // alone and need no account.
        if (command.Help) {
            std::cout << Usage();
            return ExitDone;
        }
        if (command.Version) {
            std::cout << "mailrecv " WEB_VERSION "\n";
            return ExitDone;
        }
        // Counts the actions asked for. None gives 0, and --list INBOX with --show 5 gives 2; both
        // are refused.
        if (int(command.Folders) + int(command.List.has_value()) + int(command.Show.has_value()) +
                int(command.Save.has_value()) !=
            1)
            throw UsageError{
                "give one of --folders, --list FOLDER, --show UID and --save-attachments UID DIR"};
        // The account is read only when no host was given, so a stored user or port is never
        // combined with a host from the command line. It has to come before the protocol checks,
        // because it may change Protocol.
        if (command.Host.empty())
            ReadAccount(command);
        // An IMAP UID is a 32-bit number above zero. The std::stoul and the cast further down rely
        // on this range. A POP3 id is free text and is passed on as given.
        if (command.Protocol == "imap" && (command.Show || command.Save))
            NumberOption("the UID", command.Show ? *command.Show : *command.Save, 1, UINT32_MAX);
        if (command.Protocol == "pop3") {
            if (command.Folders)
                throw UsageError{"a POP3 mailbox has no folders"};
            // The comparison is exact, so "inbox" in small letters is refused here.
            if (command.List && *command.List != "INBOX")
                throw UsageError{"a POP3 mailbox has one folder: INBOX"};
            return RunPop3(command);
        }
        imap.Host = command.Host;
        imap.Security = command.Security.value_or(isTLS);
        // Without a port, tls gives 993, while starttls and none give 143.
        imap.Port = command.Port.value_or(imap.Security == isTLS ? 993 : 143);
        imap.CAFile = command.CAFile;
        imap.UserName = command.User;
        imap.TimeOut = command.TimeOut;
        imap.ReportLevel = command.ReportLevel;
        // Without a user name no password is asked for. When there is one, the password is
        // obtained before connecting, so the server is not kept waiting while the user types.
        if (!imap.UserName.empty()) {
            const std::optional<std::string> password = Password(imap.UserName, imap.Host);
            if (!password)
                throw UsageError{"--user needs the password in MAILRECV_PASSWORD or typed on a terminal"};
            imap.Password = *password;
        }
    } catch (const UsageError& e) {
        std::cerr << "mailrecv: " << ImapPrintable(e.Message) << "\nTry 'mailrecv --help'.\n";
        return ExitUsage;
    }

    imap.OnStatus = [](TObject*, const std::string& Status) { std::cerr << ImapPrintable(Status) << '\n'; };
    imap.OnAlert = [](TObject*, const std::string& Text) {
        std::cerr << "mailrecv: ALERT: " << Text << '\n';
    };
    try {
        imap.Connect();
        if (command.Folders) {
            for (const TImapFolder& folder : imap.ListFolders())
                std::cout << Line(HeaderText(folder.Name)) << '\t' << folder.SpecialUse << '\n';
        } else if (command.Show || command.Save) {
            imap.Select(EncodeMailboxName(command.Folder), true);
            const std::string uid = command.Show ? *command.Show : *command.Save;
            const std::uint32_t number = static_cast<std::uint32_t>(std::stoul(uid));
            // The whole message into a private temporary file, read from there as it is needed.
            QTemporaryFile file;
            // Opening creates the file and settles its name, so fileName() may be used only after
            // this succeeded. The file is deleted when this object goes out of scope; the message
            // is declared after it and is therefore gone first.
            if (!file.open())
                throw EFCreateError::ForFile(QFile::encodeName(file.fileName()).toStdString());
            {
                // The inner block ends the stream's life before ParseFile opens the same file by
                // name, so the parser finds everything written and closed.
                TFileStream target(QFile::encodeName(file.fileName()).toStdString(), fmOpenWrite);
                // A result of 0 is taken to mean that the folder has no such message; the
                // exception then ends the run before anything is parsed.
                if (imap.FetchPart(number, "", &target) == 0)
                    throw std::runtime_error("no message has the UID " + uid);
            }
            const TMailMessage message =
                TMailMessage::ParseFile(QFile::encodeName(file.fileName()).toStdString());
            if (command.Show)
                PrintMessage(message, std::cout);
            else
                SaveAttachments(message, command.SaveFolder, std::cout);
        } else {
            imap.Select(EncodeMailboxName(*command.List), true);
            // The handler does the printing, one line per message, and so must be in place before
            // FetchList runs.
            imap.OnFetch = [](TObject*, const TImapMessage& M) {
                // The date, sender and subject columns come from the envelope, so a message
                // reported without one gets no line.
                if (!M.HasEnvelope)
                    return;
                std::string flags;
                // Flags are joined by single spaces, with none before the first: \Seen and
                // \Flagged give "\Seen \Flagged".
                for (const std::string& flag : M.Flags)
                    flags += (flags.empty() ? "" : " ") + ImapPrintable(flag);
                std::string sender;
                // Only the first From address is shown. Without one the column stays empty but its
                // tabs are still printed, so each line keeps five columns.
                if (!M.Envelope.From.empty()) {
                    const TImapAddress& from = M.Envelope.From.front();
                    const QString name = HeaderText(from.Name);
                    const QString address = HeaderText(from.Address());
                    sender = Line(name.isEmpty() ? address : name + " <" + address + ">");
                }
                std::cout << M.Uid << '\t' << Line(HeaderDate(M.Envelope.Date)) << '\t' << flags << '\t'
                          << sender << '\t' << Line(HeaderText(M.Envelope.Subject)) << '\n';
            };
            // UIDs, unlike sequence numbers, do not shift when another message is deleted, so the
            // list found here still names the same messages when FetchList uses it.
            const std::vector<std::uint32_t> uids = imap.UidSearch("ALL");
            imap.FetchList(uids);
        }
        std::cout.flush();
        imap.Disconnect();
    } catch (const std::exception& e) {
        std::cerr << "mailrecv: " << FailureText(e, imap.TimeOut) << '\n';
        return ExitFailed;
    }
    return ExitDone;
}
