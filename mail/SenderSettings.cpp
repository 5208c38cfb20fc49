#include "SenderSettings.h"

#include "platform/Application.h"
#include "platform/CodePage.h"
#include "platform/Dialogs.h"
#include "platform/IniFile.h"
#include "smtp/Zenksmtp.h"

#include <optional>

TSenderSettings ProgramSenderSettings;
std::string& SenderAddress = ProgramSenderSettings.Address;
std::string& SenderName = ProgramSenderSettings.Name;
std::string& ServerHost = ProgramSenderSettings.Host;
std::string& SenderUserID = ProgramSenderSettings.UserID;

namespace {
const char* const Section = "Levelkuldo";
} // namespace

bool TSenderSettings::Read(const TIniFile& Ini) {
    if (Ini.ReadString(Section, "cim", "").empty())
        return false;
    Address = Ini.ReadString(Section, "cim", "");
    Name = Ini.ReadString(Section, "nev", "");
    Host = Ini.ReadString(Section, "host", "");
    UserID = Ini.ReadString(Section, "UID", "");
    return true;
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
    Ini.WriteString(Section, "cim", Address);
    Ini.WriteString(Section, "nev", Name);
    Ini.WriteString(Section, "host", Host);
    Ini.WriteString(Section, "UID", UserID);
}

void TSenderSettings::LoadOrAsk(const std::string& FileName, QWidget* Parent) {
    TIniFile ini(FileName);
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
}
