#include "MailAccount.h"

#include "platform/core/CodePage.h"
#include "platform/core/IniFile.h"

namespace {
const char* const Section = "Levelkuldo";

struct TSecurityNames {
    TSecurityMode Mode;
    const char* Stored;
    const char* Option;
    int Port;
};

constexpr TSecurityNames SecurityModes[] = {
    {smNone, "nincs", "none", 25},
    {smStartTLS, "starttls", "starttls", 587},
    {smTLS, "tls", "tls", 465},
};

const TSecurityNames& NamesOf(TSecurityMode Security) {
    for (const TSecurityNames& names : SecurityModes)
        if (names.Mode == Security)
            return names;
    return SecurityModes[0];
}
} // namespace

int UsualPort(TSecurityMode Security) {
    return NamesOf(Security).Port;
}

std::string SecurityName(TSecurityMode Security) {
    return NamesOf(Security).Stored;
}

std::string SecurityOptionName(TSecurityMode Security) {
    return NamesOf(Security).Option;
}

std::optional<TSecurityMode> SecurityFromName(const std::string& Name) {
    const QString name = QString::fromLatin1(Name).trimmed().toLower();
    for (const TSecurityNames& names : SecurityModes)
        if (name == QLatin1String(names.Stored) || name == QLatin1String(names.Option))
            return names.Mode;
    return std::nullopt;
}

bool TMailAccount::Read(const TIniFile& Ini) {
    if (Ini.ReadString(Section, "cim", "").empty())
        return false;
    Address = Ini.ReadString(Section, "cim", "");
    Name = Ini.ReadString(Section, "nev", "");
    Host = Ini.ReadString(Section, "host", "");
    UserID = Ini.ReadString(Section, "UID", "");
    return true;
}

void TMailAccount::ReadConnection(const TIniFile& Ini) {
    bool ok = false;
    const int port = QString::fromLatin1(Ini.ReadString(Section, "port", "25")).trimmed().toInt(&ok);
    Port = ok && port > 0 && port <= 65535 ? port : 25;
    Security = SecurityFromName(Ini.ReadString(Section, "biztonsag", "nincs")).value_or(smNone);
    LoginName = Ini.ReadString(Section, "felhasznalo", "");
}

void TMailAccount::Write(TIniFile& Ini) const {
    Ini.WriteStrings(Section, {{"cim", Address}, {"nev", Name}, {"host", Host}, {"UID", UserID}});
}

void TMailAccount::WriteAll(TIniFile& Ini) const {
    Ini.WriteStrings(Section, {{"cim", Address},
                               {"nev", Name},
                               {"host", Host},
                               {"UID", UserID},
                               {"port", std::to_string(Port)},
                               {"biztonsag", SecurityName(Security)},
                               {"felhasznalo", LoginName}});
}

void TMailAccount::HandTo(TZenkSMTP& Smtp) const {
    Smtp.PostMessage().FromAddress = Address;
    Smtp.PostMessage().FromName = Name;
    Smtp.PostMessage().ReplyTo = Address;
    Smtp.Host = Host;
    Smtp.UserID = UserID;
    Smtp.Port = static_cast<decltype(Smtp.Port)>(Port);
    Smtp.Security = Security;
    Smtp.UserName = LoginName;
}

std::string PasswordAccount(const std::string& LoginName, const std::string& Host) {
    return LoginName + "@" + Host;
}

std::optional<TLoginAnswer> TPasswordSource::PasswordFor(const std::string& UserName, const std::string& Host,
                                                         const TAsk& Ask) {
    const std::string account = PasswordAccount(UserName, Host);
    if (const auto known = FRun.find(account); known != FRun.end())
        return TLoginAnswer{UserName, known->second};
    if (FStore && !FRefused.count(account)) {
        const TSecretStore::TResult stored = FStore->Read(FromCodePage(account));
        if (stored.Ok && !stored.Password.isEmpty()) {
            const std::string password = ToCodePage(stored.Password);
            FRun[account] = password;
            return TLoginAnswer{UserName, password};
        }
    }
    if (!Ask)
        return std::nullopt;
    std::optional<TLoginAnswer> answer = Ask(UserName);
    if (!answer)
        return std::nullopt;
    if (answer->UserName.empty())
        answer->UserName = UserName;
    FRun[PasswordAccount(answer->UserName, Host)] = answer->Password;
    return answer;
}

void TPasswordSource::Refused(const std::string& UserName, const std::string& Host) {
    const std::string account = PasswordAccount(UserName, Host);
    FRun.erase(account);
    FRefused.insert(account);
}

TPasswordSource::TKnown TPasswordSource::Known(const std::string& Account) {
    TKnown known;
    if (FStore) {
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
    if (Password.empty())
        FRun.erase(Account);
    else
        FRun[Account] = Password;
    if (!FStore)
        return QString();
    if (Remember && !Password.empty()) {
        const TSecretStore::TResult written = FStore->Write(FromCodePage(Account), FromCodePage(Password));
        if (!written.Ok)
            return written.Error.isEmpty() ? QStringLiteral("secret store error") : written.Error;
        FRefused.erase(Account);
        return QString();
    }
    FStore->Remove(FromCodePage(Account));
    FRefused.erase(Account);
    return QString();
}

void TPasswordSource::Forget(const std::string& Account) {
    FRun.erase(Account);
    if (FStore)
        FStore->Remove(FromCodePage(Account));
}
