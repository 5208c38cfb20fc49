/*
 * Puts a copy of a sent mail into the sent-mail folder of an IMAP account and turns a failure into
 * Hungarian text for the user. SaveSentCopy checks the encryption rule, connects, lets
 * AppendToSentFolder find or create the folder and append, then logs out. Failures leave as
 * exceptions; held in an exception_ptr, they go to IsLoginRefusal and SentCopyFailureReason, which
 * throw them again to learn their type. SentCopyFailureText wraps the reason in the sentence
 * shown.
 */
#include "SentFolder.h"

#include "mail/SendFailures.h"
#include "platform/core/PrintableText.h"
#include "platform/core/Streams.h"

#include <strings.h>

namespace {
QString ServerText(const std::string& Text) {
    return PrintableText(QString::fromUtf8(Text)).trimmed();
}

// Kinds without a phrase of their own fall out of the switch and show the failure's own text, read
// in the local 8-bit encoding and made printable.
QString SocketReason(const TSendFailure& Failure) {
    switch (Failure.Kind) {
    case TFailureKind::fkTimedOut:
        return QStringLiteral("a kiszolgáló nem válaszolt időben");
    case TFailureKind::fkAborted:
        return QStringLiteral("a mentést megszakította");
    case TFailureKind::fkLookup:
        return QStringLiteral("a bejövő levelek kiszolgálójának neve nem található");
    case TFailureKind::fkRefused:
        return QStringLiteral("a bejövő levelek kiszolgálója nem érhető el");
    case TFailureKind::fkClosed:
        return QStringLiteral("a kiszolgáló váratlanul bontotta a kapcsolatot");
    case TFailureKind::fkBusy:
        return QStringLiteral("egy másik hálózati művelet még tartott");
    case TFailureKind::fkTlsUntrusted:
        return QStringLiteral("a kiszolgáló tanúsítványa nem megbízható");
    case TFailureKind::fkTlsNameMismatch:
        return QStringLiteral("a kiszolgáló tanúsítványa más névre szól");
    case TFailureKind::fkTlsExpired:
        return QStringLiteral("a kiszolgáló tanúsítványa lejárt vagy még nem érvényes");
    case TFailureKind::fkTlsProtocolVersion:
        return QStringLiteral("a kiszolgáló csak elavult titkosítást ismer");
    case TFailureKind::fkTlsNotTls:
        return QStringLiteral("a kiszolgáló nem titkosítva válaszolt");
    case TFailureKind::fkTlsHandshake:
        return QStringLiteral("nem jött létre titkosított kapcsolat");
    default:
        break;
    }
    return PrintableText(QString::fromLocal8Bit(Failure.Text)).trimmed();
}

QString ImapReason(const EImapError& E) {
    switch (E.Kind) {
    case EImapError::ikNoTls:
        return QStringLiteral("a kiszolgáló nem kínál titkosítást (STARTTLS)");
    case EImapError::ikNotEncrypted:
        return QStringLiteral("a kapcsolat nem lenne titkosított, ezért a jelszó nem ment el");
    case EImapError::ikNoLoginMethod:
        return QStringLiteral("a kiszolgáló nem kínál olyan bejelentkezést, amelyet a program ismer");
    case EImapError::ikLoginRefused:
        return QStringLiteral("a kiszolgáló nem fogadta el a felhasználónevet vagy a jelszót");
    case EImapError::ikInsecure:
        return QStringLiteral("a kiszolgáló megkerülte a titkosítást, ezért a kapcsolat megszakadt");
    case EImapError::ikNoMailbox:
        return QStringLiteral("a mappa nem létezik a kiszolgálón");
    case EImapError::ikRefused:
    case EImapError::ikBad:
        // Both values go in by one arg call, so a server text that itself contains %1 or %2 is not
        // taken for a placeholder.
        return QStringLiteral("a kiszolgáló visszautasította (%1): %2")
            .arg(QString::fromStdString(E.Command), ServerText(E.Text));
    case EImapError::ikBye:
    case EImapError::ikClosed:
        return QStringLiteral("a kiszolgáló váratlanul bontotta a kapcsolatot");
    case EImapError::ikTooLarge:
    case EImapError::ikProtocol:
        return QStringLiteral("a kiszolgáló válasza nem értelmezhető");
    case EImapError::ikCommand:
        break;
    }
    return ServerText(E.Message());
}
} // namespace

bool KeepsSentCopies(const TIncomingAccount& Incoming) {
    return Incoming.Protocol == TIncomingProtocol::Imap && Incoming.Configured() && Incoming.SaveSent;
}

const char* const NewSentFolderName = "Sent";

const TImapFolder* SentFolderOf(const std::vector<TImapFolder>& Folders) {
    // The marker is looked for in the whole list before names count: a selectable \Sent folder
    // listed last beats one named "Sent" listed first. Letter case in the marker is ignored, so
    // \SENT matches too.
    for (const TImapFolder& folder : Folders)
        if (folder.Selectable && strcasecmp(folder.SpecialUse.c_str(), "\\Sent") == 0)
            return &folder;
    // The name is the outer loop, so "Sent" wins over "Elküldött" whichever the server lists
    // first. These comparisons are exact: "SENT" does not match.
    for (const char* name : {"Sent", "Elküldött"})
        for (const TImapFolder& folder : Folders)
            if (folder.Selectable && folder.Name == name)
                return &folder;
    return nullptr;
}

std::string AppendToSentFolder(TZenkIMAP& Imap, TStream& Message) {
    std::string folder;
    // The list stays in a local while it is used, because SentFolderOf returns a pointer into it.
    const std::vector<TImapFolder> folders = Imap.ListFolders();
    if (const TImapFolder* sent = SentFolderOf(folders)) {
        folder = sent->RawName;
    } else {
        folder = NewSentFolderName;
        try {
            Imap.CreateFolder(folder);
        } catch (const EImapError& e) {
            // Made by another client since the list: it is there to take the copy.
            if (e.Code != "ALREADYEXISTS")
                throw;
        }
    }
    Imap.Append(folder, Message, "\\Seen");
    return folder;
}

std::string SaveSentCopy(TZenkIMAP& Imap, const TIncomingAccount& Incoming, const std::string& UserName,
                         const std::string& Password, TStream& Message) {
    const TServerEndpoint& server = Incoming.Server;
    // Tested before any field of Imap is set and before Connect, so a refused account opens no
    // connection and its password does not reach the component.
    if (!IncomingSecurityAllowed(server.Security, server.Host))
        throw EImapError(EImapError::ikNotEncrypted,
                         "The connection to the incoming server would not be encrypted; nothing was sent");
    Imap.Host = server.Host;
    Imap.Port = server.Port;
    Imap.Security = static_cast<TImapSecurity>(server.Security);
    Imap.UserName = UserName;
    Imap.Password = Password;
    // Clears the component's password on every way out from here on, an exception from Connect or
    // from the append included.
    struct TForgetPassword {
        TZenkIMAP& Imap;
        ~TForgetPassword() { Imap.Password.clear(); }
    } forget{Imap};
    Imap.Connect();
    std::string folder;
    try {
        folder = AppendToSentFolder(Imap, Message);
    } catch (...) {
        // Disconnect may throw as well; the inner handler swallows that, so the bare throw below
        // still passes on the append's exception.
        try {
            if (Imap.IsConnected())
                Imap.Disconnect();
        } catch (...) {
            // The failure of the copy is the one to report.
        }
        throw;
    }
    try {
        Imap.Disconnect();
    } catch (...) {
        // The copy is in its folder; a logout that failed closed the connection all the same.
    }
    return folder;
}

// The type behind an exception_ptr shows only when it is thrown again. A null pointer and any
// other failure give false.
bool IsLoginRefusal(const std::exception_ptr& Failure) {
    try {
        if (Failure)
            std::rethrow_exception(Failure);
    } catch (const EImapError& e) {
        return e.Kind == EImapError::ikLoginRefused;
    } catch (...) {
    }
    return false;
}

QString SentCopyFailureReason(const std::exception_ptr& Failure) {
    try {
        if (Failure)
            std::rethrow_exception(Failure);
    } catch (const EImapError& e) {
        return ImapReason(e);
    } catch (const ESockError&) {
        return SocketReason(DescribeFailure(Failure));
    } catch (const EStreamError& e) {
        return QStringLiteral("a másolat nem készülhetett el (%1)")
            .arg(PrintableText(QString::fromLocal8Bit(e.Message())).trimmed());
    } catch (const std::exception& e) {
        return PrintableText(QString::fromLocal8Bit(e.what())).trimmed();
    } catch (...) {
    }
    // Reached for a null pointer and for a thrown object that no handler above names.
    return QStringLiteral("ismeretlen hiba");
}

// The reason may end in server text with a mark of its own: "Mailbox full." gets no second full
// stop, while "ismeretlen hiba" becomes "ismeretlen hiba.".
QString SentCopyFailureText(const QString& Reason) {
    QString text = QStringLiteral("A levél elment, de az Elküldött mappába nem került: ") + Reason;
    if (!text.endsWith(u'.') && !text.endsWith(u'!') && !text.endsWith(u'?'))
        text += u'.';
    return text;
}
