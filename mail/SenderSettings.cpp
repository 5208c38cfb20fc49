#include "SenderSettings.h"

#include "platform/core/CodePage.h"
#include "platform/core/IniFile.h"
#include "platform/core/StateFiles.h"
#include "platform/gui/Application.h"
#include "platform/gui/Dialogs.h"
#include "smtp/Zenksmtp.h"

#include <QString>
#include <optional>

TSenderSettings ProgramSenderSettings;

std::string SenderSettingsFile() {
    return StateFilePath("adat.ini", TStateKind::Config);
}

namespace {
const char* const Section = "Levelkuldo";
} // namespace

std::string SecurityName(TMailSecurity Security) {
    switch (Security) {
    case TMailSecurity::msStartTLS:
        return "starttls";
    case TMailSecurity::msTLS:
        return "tls";
    case TMailSecurity::msNone:
        break;
    }
    return "nincs";
}

TMailSecurity SecurityFromName(const std::string& Name) {
    const QString name = QString::fromLatin1(Name).trimmed().toLower();
    if (name == QLatin1String("starttls"))
        return TMailSecurity::msStartTLS;
    if (name == QLatin1String("tls"))
        return TMailSecurity::msTLS;
    return TMailSecurity::msNone;
}

int UsualPort(TMailSecurity Security) {
    switch (Security) {
    case TMailSecurity::msStartTLS:
        return 587;
    case TMailSecurity::msTLS:
        return 465;
    case TMailSecurity::msNone:
        break;
    }
    return 25;
}

bool TSenderSettings::Read(const TIniFile& Ini) {
    if (Ini.ReadString(Section, "cim", "").empty())
        return false;
    Address = Ini.ReadString(Section, "cim", "");
    Name = Ini.ReadString(Section, "nev", "");
    Host = Ini.ReadString(Section, "host", "");
    UserID = Ini.ReadString(Section, "UID", "");
    return true;
}

void TSenderSettings::ReadConnection(const TIniFile& Ini) {
    bool ok = false;
    const int port = QString::fromLatin1(Ini.ReadString(Section, "port", "25")).trimmed().toInt(&ok);
    Port = ok && port > 0 && port <= 65535 ? port : 25;
    Security = SecurityFromName(Ini.ReadString(Section, "biztonsag", "nincs"));
    LoginName = Ini.ReadString(Section, "felhasznalo", "");
}

void TSenderSettings::Ask(QWidget* Parent) {
    CurrentDialogs().Message(Parent, FromCodePage(Application->Title),
                             QStringLiteral("Meg kell adnia néhány adatot a levélküldő elindításához!"),
                             TMsgIcon::None);
    const QString caption = QStringLiteral("Adat felvétel:");
    auto ask = [&](const QString& Prompt, std::string& Value) {
        if (const std::optional<QString> typed =
                CurrentDialogs().Input(Parent, caption, Prompt, FromCodePage(Value)))
            Value = ToCodePage(typed->left(255));
    };
    ask(QStringLiteral("Az ön e-mail címe:"), Address);
    ask(QStringLiteral("Az ön neve:"), Name);
    ask(QStringLiteral("A szerver host-ja:"), Host);
    ask(QStringLiteral("Az ön azonosítója (User ID):"), UserID);
}

void TSenderSettings::Write(TIniFile& Ini) const {
    Ini.WriteStrings(Section, {{"cim", Address}, {"nev", Name}, {"host", Host}, {"UID", UserID}});
}

void TSenderSettings::WriteAll(TIniFile& Ini) const {
    Ini.WriteStrings(Section, {{"cim", Address},
                               {"nev", Name},
                               {"host", Host},
                               {"UID", UserID},
                               {"port", std::to_string(Port)},
                               {"biztonsag", SecurityName(Security)},
                               {"felhasznalo", LoginName}});
}

void TSenderSettings::LoadOrAsk(const std::string& FileName, QWidget* Parent) {
    TIniFile ini(FileName);
    ReadConnection(ini);
    if (Read(ini))
        return;
    Ask(Parent);
    Write(ini);
}

void TSenderSettings::HandTo(TZenkSMTP& Smtp) const {
    Smtp.PostMessage().FromAddress = Address;
    Smtp.PostMessage().FromName = Name;
    Smtp.PostMessage().ReplyTo = Address;
    Smtp.Host = Host;
    Smtp.UserID = UserID;
    Smtp.Port = static_cast<decltype(Smtp.Port)>(Port);
    switch (Security) {
    case TMailSecurity::msNone:
        Smtp.Security = smNone;
        break;
    case TMailSecurity::msStartTLS:
        Smtp.Security = smStartTLS;
        break;
    case TMailSecurity::msTLS:
        Smtp.Security = smTLS;
        break;
    }
    Smtp.UserName = LoginName;
}

std::map<std::string, std::string>& RunPasswords() {
    static std::map<std::string, std::string> passwords;
    return passwords;
}

std::string PasswordAccount(const std::string& LoginName, const std::string& Host) {
    return LoginName + "@" + Host;
}
