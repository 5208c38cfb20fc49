#include "SenderSettings.h"

#include "platform/core/CodePage.h"
#include "platform/core/IniFile.h"
#include "platform/core/StateFiles.h"
#include "platform/gui/Application.h"
#include "platform/gui/Dialogs.h"

#include <QString>
#include <optional>

TSenderSettings ProgramSenderSettings;

std::string SenderSettingsFile() {
    return StateFilePath("adat.ini", TStateKind::Config);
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

void TSenderSettings::LoadOrAsk(const std::string& FileName, QWidget* Parent) {
    TIniFile ini(FileName);
    ReadConnection(ini);
    if (Read(ini))
        return;
    Ask(Parent);
    Write(ini);
}
