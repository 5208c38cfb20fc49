/*
 * Completes the account's sender details, from the settings file when it has them and otherwise
 * through a row of input dialogs, and asks for a login when one is needed. Dialog texts are
 * QString and account fields are code page strings, so values are converted on each crossing.
 */
#include "SenderSettings.h"

#include "platform/core/CodePage.h"
#include "platform/core/IniFile.h"
#include "platform/gui/Application.h"
#include "platform/gui/Dialogs.h"

#include <QString>

void AskSenderDetails(TMailAccount& Account, QWidget* Parent) {
    CurrentDialogs().Message(Parent, FromCodePage(Application->Title),
                             QStringLiteral("Meg kell adnia néhány adatot a levélküldő elindításához!"),
                             TMsgIcon::None);
    const QString caption = QStringLiteral("Adat felvétel:");
    // A cancelled prompt leaves the value as it was. The cut to 255 comes before the conversion
    // and so counts characters, not bytes: 255 times "é" become 510 bytes in UTF-8.
    auto ask = [&](const QString& Prompt, std::string& Value) {
        if (const std::optional<QString> typed =
                CurrentDialogs().Input(Parent, caption, Prompt, FromCodePage(Value)))
            Value = ToCodePage(typed->left(255));
    };
    ask(QStringLiteral("Az ön e-mail címe:"), Account.Identity.SenderAddress);
    ask(QStringLiteral("Az ön neve:"), Account.Identity.SenderName);
    ask(QStringLiteral("A szerver host-ja:"), Account.Outgoing.Host);
    ask(QStringLiteral("Az ön azonosítója (User ID):"), Account.Identity.SenderUserID);
}

void LoadOrAskSenderDetails(TMailSession& Session, QWidget* Parent) {
    TIniFile ini(Session.SettingsFile());
    // Read before the early return below, so the connection keys are loaded whether or not the
    // user is asked.
    ReadOutgoingConnectionKeys(ini, Session.Account.Outgoing);
    if (ReadSenderKeys(ini, Session.Account))
        return;
    AskSenderDetails(Session.Account, Parent);
    WriteSenderKeys(ini, Session.Account);
}

std::optional<TLoginAnswer> AskPassword(QWidget* Parent, const std::string& Host,
                                        const std::string& UserName) {
    const std::optional<TLogin> typed = CurrentDialogs().Login(
        Parent, QStringLiteral("Bejelentkezés"),
        QStringLiteral("Jelszó a(z) %1 kiszolgálóhoz:").arg(FromCodePage(Host)), FromCodePage(UserName));
    // Cancelling gives nothing, which differs from an empty password that was confirmed.
    if (!typed)
        return std::nullopt;
    return TLoginAnswer{ToCodePage(typed->User), ToCodePage(typed->Password)};
}
