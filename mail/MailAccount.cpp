/*
 * Maps the account to and from the ini file's two sections and decides where a login's password
 * comes from. The readers turn missing or unusable text into a default, so callers get a usable
 * port, mode and protocol, and the writers hand all keys of a section over in one call. Passwords
 * never go through the ini functions: TPasswordSource looks them up by an entry name built from
 * login name and host, with the protocol in front for incoming mail. Its methods share two
 * records, the run's passwords and the entries a server refused, and both must stay in step for a
 * stale stored password not to be offered again.
 */
#include "MailAccount.h"

#include "platform/core/CodePage.h"
#include "platform/core/IniFile.h"
#include "smtp/Zenksmtp.h"

namespace {
const char* const SenderSection = "Levelkuldo";
const char* const IncomingSection = "Levelolvaso";

// One row ties a protocol to its stored name and its two usual ports, so a new protocol needs one
// more row here and no change to the lookups below.
struct TProtocolNames {
    TIncomingProtocol Protocol;
    const char* Stored;
    int PlainPort;
    int TlsPort;
};

// IMAP has to stay the first row, because NamesOf falls back to it.
constexpr TProtocolNames Protocols[] = {
    {TIncomingProtocol::Imap, "imap", 143, 993},
    {TIncomingProtocol::Pop3, "pop3", 110, 995},
};

const TProtocolNames& NamesOf(TIncomingProtocol Protocol) {
    for (const TProtocolNames& names : Protocols)
        if (names.Protocol == Protocol)
            return names;
    return Protocols[0];
}

// Blanks around the number are dropped, and text that is no whole number or lies outside 1 to
// 65535 gives nothing: " 993 " gives 993, while "0", "70000" and "imap" leave the default to the
// caller.
std::optional<int> PortFrom(const std::string& Text) {
    bool ok = false;
    const int port = QString::fromLatin1(Text).trimmed().toInt(&ok);
    if (ok && port > 0 && port <= 65535)
        return port;
    return std::nullopt;
}
} // namespace

int UsualPort(TSecurityMode Security) {
    switch (Security) {
    case smStartTLS:
        return 587;
    case smTLS:
        return 465;
    case smNone:
        break;
    }
    return 25;
}

std::string ProtocolName(TIncomingProtocol Protocol) {
    return NamesOf(Protocol).Stored;
}

// Only the text read is lowercased, so the names in the table must themselves be lower case to be
// found.
std::optional<TIncomingProtocol> ProtocolFromName(const std::string& Name) {
    const QString name = QString::fromLatin1(Name).trimmed().toLower();
    for (const TProtocolNames& names : Protocols)
        if (name == QLatin1String(names.Stored))
            return names.Protocol;
    return std::nullopt;
}

int UsualIncomingPort(TIncomingProtocol Protocol, TSecurityMode Security) {
    const TProtocolNames& names = NamesOf(Protocol);
    // STARTTLS begins on the plain port and turns to encryption there, so only smTLS takes the
    // other one: IMAP with STARTTLS gives 143.
    return Security == smTLS ? names.TlsPort : names.PlainPort;
}

bool IncomingSecurityAllowed(TSecurityMode Security, const std::string& Host) {
    if (Security != smNone)
        return true;
    const QString host = QString::fromLatin1(Host).trimmed().toLower();
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("::1") ||
           host == QLatin1String("[::1]") || host == QLatin1String("localhost");
}

void TMailAccount::HandTo(TZenkSMTP& Smtp) const {
    Smtp.PostMessage().FromAddress = Identity.SenderAddress;
    Smtp.PostMessage().FromName = Identity.SenderName;
    Smtp.PostMessage().ReplyTo = Identity.SenderAddress;
    Smtp.Host = Outgoing.Host;
    Smtp.UserID = Identity.SenderUserID;
    Smtp.Port = static_cast<decltype(Smtp.Port)>(Outgoing.Port);
    Smtp.Security = Outgoing.Security;
    Smtp.UserName = Outgoing.LoginName;
}

bool ReadSenderKeys(const TIniFile& Ini, TMailAccount& Account) {
    // The address decides for the whole group: without it Account keeps the values it came with,
    // which lets a caller fill in earlier ones first.
    if (Ini.ReadString(SenderSection, "cim", "").empty())
        return false;
    Account.Identity.SenderAddress = Ini.ReadString(SenderSection, "cim", "");
    Account.Identity.SenderName = Ini.ReadString(SenderSection, "nev", "");
    Account.Outgoing.Host = Ini.ReadString(SenderSection, "host", "");
    Account.Identity.SenderUserID = Ini.ReadString(SenderSection, "UID", "");
    return true;
}

void ReadOutgoingConnectionKeys(const TIniFile& Ini, TServerEndpoint& Outgoing) {
    Outgoing.Port = PortFrom(Ini.ReadString(SenderSection, "port", "25")).value_or(25);
    Outgoing.Security =
        SecurityFromName(Ini.ReadString(SenderSection, "biztonsag", "nincs")).value_or(smNone);
    Outgoing.LoginName = Ini.ReadString(SenderSection, "felhasznalo", "");
}

void WriteSenderKeys(TIniFile& Ini, const TMailAccount& Account) {
    Ini.WriteStrings(SenderSection, {{"cim", Account.Identity.SenderAddress},
                                     {"nev", Account.Identity.SenderName},
                                     {"host", Account.Outgoing.Host},
                                     {"UID", Account.Identity.SenderUserID}});
}

void WriteSenderAndOutgoingConnectionKeys(TIniFile& Ini, const TMailAccount& Account) {
    Ini.WriteStrings(SenderSection, {{"cim", Account.Identity.SenderAddress},
                                     {"nev", Account.Identity.SenderName},
                                     {"host", Account.Outgoing.Host},
                                     {"UID", Account.Identity.SenderUserID},
                                     {"port", std::to_string(Account.Outgoing.Port)},
                                     {"biztonsag", SecurityName(Account.Outgoing.Security)},
                                     {"felhasznalo", Account.Outgoing.LoginName}});
}

// The header's extern declaration gives this constant external linkage; a const at namespace scope
// would otherwise be private to this unit.
const char* const SaveSentKey = "elkuldott_mentese";

void ReadIncomingKeys(const TIniFile& Ini, TIncomingAccount& Incoming) {
    Incoming.Protocol = ProtocolFromName(Ini.ReadString(IncomingSection, "protokoll", "imap"))
                            .value_or(TIncomingProtocol::Imap);
    Incoming.Server.Host = Ini.ReadString(IncomingSection, "host", "");
    // Mail is read only over an encrypted connection, so an unknown mode is not taken for none.
    Incoming.Server.Security =
        SecurityFromName(Ini.ReadString(IncomingSection, "biztonsag", "tls")).value_or(smTLS);
    // Protocol and security must be read before the port, since they choose its default: "pop3"
    // with "tls" and no valid port gives 995.
    Incoming.Server.Port = PortFrom(Ini.ReadString(IncomingSection, "port", ""))
                               .value_or(UsualIncomingPort(Incoming.Protocol, Incoming.Server.Security));
    Incoming.Server.LoginName = Ini.ReadString(IncomingSection, "felhasznalo", "");
    const QString saveSent = QString::fromLatin1(Ini.ReadString(IncomingSection, SaveSentKey, "igen"));
    // Only "nem", in any case and with blanks around it, turns the copy off; a misspelt value
    // leaves it on.
    Incoming.SaveSent = saveSent.trimmed().toLower() != QLatin1String("nem");
}

void WriteIncomingKeys(TIniFile& Ini, const TIncomingAccount& Incoming) {
    Ini.WriteStrings(IncomingSection, {{"protokoll", ProtocolName(Incoming.Protocol)},
                                       {"host", Incoming.Server.Host},
                                       {"port", std::to_string(Incoming.Server.Port)},
                                       {"biztonsag", SecurityName(Incoming.Server.Security)},
                                       {"felhasznalo", Incoming.Server.LoginName},
                                       {SaveSentKey, Incoming.SaveSent ? "igen" : "nem"}});
}

bool HasIncomingKeys(const TIniFile& Ini) {
    // One key is enough, so a section that is only partly filled in counts as present.
    for (const char* key : {"protokoll", "host", "port", "biztonsag", "felhasznalo", SaveSentKey})
        if (Ini.ValueExists(IncomingSection, key))
            return true;
    return false;
}

// Login name and host are both part of the entry, so changing either one points to another
// password.
std::string PasswordAccount(const std::string& LoginName, const std::string& Host) {
    return LoginName + "@" + Host;
}

std::string IncomingPasswordPrefix(const TIncomingAccount& Incoming) {
    return ProtocolName(Incoming.Protocol) + ":";
}

std::string IncomingPasswordAccount(const TIncomingAccount& Incoming) {
    return IncomingPasswordPrefix(Incoming) +
           PasswordAccount(Incoming.Server.LoginName, Incoming.Server.Host);
}

std::optional<TLoginAnswer> TPasswordSource::PasswordFor(const std::string& UserName, const std::string& Host,
                                                         const TAskPassword& AskPassword,
                                                         const std::string& Prefix) {
    const std::string account = Prefix + PasswordAccount(UserName, Host);
    // This needs no look at FRefused: Refused takes the entry out of FRun, so a password found
    // here was given after the refusal.
    if (const auto known = FRun.find(account); known != FRun.end())
        return TLoginAnswer{UserName, known->second};
    if (FStore && !FRefused.count(account)) {
        const TSecretStore::TResult stored = FStore->Read(FromCodePage(account));
        // An empty stored password counts as none, and the search goes on to the user.
        if (stored.Ok && !stored.Password.isEmpty()) {
            const std::string password = ToCodePage(stored.Password);
            FRun[account] = password;
            return TLoginAnswer{UserName, password};
        }
    }
    // A caller that cannot ask passes an empty function and gets nothing once memory and store
    // have failed.
    if (!AskPassword)
        return std::nullopt;
    std::optional<TLoginAnswer> answer = AskPassword(UserName);
    if (!answer)
        return std::nullopt;
    if (answer->UserName.empty())
        answer->UserName = UserName;
    // The entry is built again from the name answered. If "anna" was asked for and "anna2" came
    // back, the password is kept for "anna2" and a later call with "anna" does not find it here.
    // The caller should therefore pass the answered name to Refused. The store is not written;
    // that takes a call to Save.
    FRun[Prefix + PasswordAccount(answer->UserName, Host)] = answer->Password;
    return answer;
}

void TPasswordSource::Refused(const std::string& UserName, const std::string& Host,
                              const std::string& Prefix) {
    const std::string account = Prefix + PasswordAccount(UserName, Host);
    // Both steps are needed: erasing alone would let PasswordFor fetch the same password from the
    // store again, and marking alone would leave it in FRun, which is looked at first.
    FRun.erase(account);
    FRefused.insert(account);
}

TPasswordSource::TKnown TPasswordSource::Known(const std::string& Account) {
    TKnown known;
    if (FStore) {
        // The store is read even when the run has a password, because Stored reports on the store
        // alone. A refused entry still counts as stored, but its password is held back.
        const TSecretStore::TResult stored = FStore->Read(FromCodePage(Account));
        known.Stored = stored.Ok && !stored.Password.isEmpty();
        if (known.Stored && !FRefused.count(Account))
            known.Password = ToCodePage(stored.Password);
    }
    if (const auto run = FRun.find(Account); run != FRun.end())
        known.Password = run->second;
    return known;
}

QString TPasswordSource::Save(const std::string& Account, const std::string& Password, bool Remember) {
    // The run's memory is updated before the store is tried, so the new password serves this run
    // even if the write below fails.
    if (Password.empty())
        FRun.erase(Account);
    else
        FRun[Account] = Password;
    if (!FStore)
        return QString();
    if (Remember && !Password.empty()) {
        const TSecretStore::TResult written = FStore->Write(FromCodePage(Account), FromCodePage(Password));
        // On failure the refusal mark stays, so an older copy still in the store is not taken up
        // again.
        if (!written.Ok)
            return written.Error.isEmpty() ? QStringLiteral("secret store error") : written.Error;
        FRefused.erase(Account);
        return QString();
    }
    // An empty password ends here too, even with Remember set, as there is nothing to keep.
    FStore->Remove(FromCodePage(Account));
    FRefused.erase(Account);
    return QString();
}

void TPasswordSource::Forget(const std::string& Account) {
    FRun.erase(Account);
    if (FStore)
        FStore->Remove(FromCodePage(Account));
}
