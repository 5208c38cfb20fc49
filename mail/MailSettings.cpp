/*
 * Shows the mail account for editing and saves it. Opening the window reads the settings file over
 * a copy of the session's account and adds the known passwords; the session itself changes only on
 * saving. Until the user types a port, each port field follows its security box, and the incoming
 * one its protocol box as well. Saving checks everything first, then writes the file, updates the
 * session and moves the passwords to the entries of the new login names and hosts, in that order.
 */
#include "MailSettings.h"

#include "ui_MailSettings.h"

#include "mail/SendFailures.h"
#include "platform/core/CodePage.h"
#include "platform/core/IniFile.h"
#include "platform/core/SysUtils.h"
#include "platform/gui/Accessibility.h"
#include "platform/gui/Application.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/Keyboard.h"

#include <QIntValidator>

namespace {
// The boxes list the modes in the order of the enum, the protocols in the order of theirs.
int SecurityIndex(TSecurityMode Security) {
    return static_cast<int>(Security);
}

// An index of -1, which a combo box gives when nothing is chosen, falls to smNone, as does any
// other index outside the two encrypted modes.
TSecurityMode SecurityAt(int Index) {
    return Index == smStartTLS || Index == smTLS ? static_cast<TSecurityMode>(Index) : smNone;
}

TIncomingProtocol ProtocolAt(int Index) {
    return Index == 1 ? TIncomingProtocol::Pop3 : TIncomingProtocol::Imap;
}

// The validators on the port fields limit typing but still let a field be left empty, so the text
// is checked again before it is used.
std::optional<int> TypedPort(const QLineEdit* Edit) {
    bool ok = false;
    const int port = Edit->text().trimmed().toInt(&ok);
    if (!ok || port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

// The cut to 255 counts characters before the conversion to the code page, not the bytes after it.
// Passwords do not pass through here and are kept at full length.
std::string Typed(const QLineEdit* Edit) {
    return ToCodePage(Edit->text().left(255));
}
} // namespace

// FAccount is a copy, so an abandoned edit leaves the session alone. TMailSession cannot be
// copied, so FSession refers to the caller's object, which must outlive the window.
TMailSettingsForm::TMailSettingsForm(TMailSession& Session, QWidget* Parent)
    : QDialog(Parent), ui(std::make_unique<Ui::TMailSettingsForm>()), FSession(Session),
      FAccount(Session.Account) {
    UseComboBoxNames();
    ui->setupUi(this);
    NameComboBoxLists(this);
    // The edit field is the validator's parent and deletes it.
    ui->PortEdit->setValidator(new QIntValidator(1, 65535, ui->PortEdit));
    ui->IncomingPortEdit->setValidator(new QIntValidator(1, 65535, ui->IncomingPortEdit));
    // The signals activated and textEdited come only from the user's own actions. FormShow and the
    // handlers can therefore set boxes and fields without setting off each other or marking a port
    // as typed.
    GuardedConnect(ui->SecurityBox, qOverload<int>(&QComboBox::activated), this,
                   [this] { SecurityBoxChange(); });
    GuardedConnect(ui->PortEdit, &QLineEdit::textEdited, this, [this] { PortEditChange(); });
    GuardedConnect(ui->ProtocolBox, qOverload<int>(&QComboBox::activated), this,
                   [this] { IncomingChange(); });
    GuardedConnect(ui->IncomingSecurityBox, qOverload<int>(&QComboBox::activated), this,
                   [this] { IncomingChange(); });
    GuardedConnect(ui->IncomingPortEdit, &QLineEdit::textEdited, this, [this] { IncomingPortEditChange(); });
    GuardedConnect(ui->SaveButton, &QPushButton::clicked, this, [this] { SaveButtonClick(); });
    connect(ui->CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // The fields are filled once, at construction, and not each time the window is shown.
    Guarded([this] { FormShow(); });
}

// Defined here because the unique_ptr needs the complete Ui class to delete it, and
// ui_MailSettings.h provides that.
TMailSettingsForm::~TMailSettingsForm() = default;

void TMailSettingsForm::FormShow() {
    const TIniFile ini(FSession.SettingsFile());
    ReadOutgoingConnectionKeys(ini, FAccount.Outgoing);
    // When the file has no sender address this reads nothing, and the fields show what the
    // session's account held.
    ReadSenderKeys(ini, FAccount);
    ReadIncomingKeys(ini, FAccount.Incoming);
    ui->AddressEdit->setText(FromCodePage(FAccount.Identity.SenderAddress));
    ui->NameEdit->setText(FromCodePage(FAccount.Identity.SenderName));
    ui->HostEdit->setText(FromCodePage(FAccount.Outgoing.Host));
    ui->UserIDEdit->setText(FromCodePage(FAccount.Identity.SenderUserID));
    ui->PortEdit->setText(QString::number(FAccount.Outgoing.Port));
    ui->SecurityBox->setCurrentIndex(SecurityIndex(FAccount.Outgoing.Security));
    // A port other than the mode's usual one was chosen on purpose.
    FPortTyped = FAccount.Outgoing.Port != UsualPort(FAccount.Outgoing.Security);
    ui->UserEdit->setText(FromCodePage(FAccount.Outgoing.LoginName));

    const TIncomingAccount& incoming = FAccount.Incoming;
    ui->ProtocolBox->setCurrentIndex(incoming.Protocol == TIncomingProtocol::Pop3 ? 1 : 0);
    ui->IncomingHostEdit->setText(FromCodePage(incoming.Server.Host));
    ui->IncomingPortEdit->setText(QString::number(incoming.Server.Port));
    ui->IncomingSecurityBox->setCurrentIndex(SecurityIndex(incoming.Server.Security));
    // The pair is judged as a whole: 143 with TLS counts as typed, since IMAP's usual port there
    // is 993, and a later change of mode leaves it alone.
    FIncomingPortTyped =
        incoming.Server.Port != UsualIncomingPort(incoming.Protocol, incoming.Server.Security);
    ui->IncomingUserEdit->setText(FromCodePage(incoming.Server.LoginName));
    ui->SaveSentBox->setChecked(incoming.SaveSent);
    // Setting the protocol box above does not run IncomingChange, so the check box has to be
    // matched to the protocol here.
    ui->SaveSentBox->setEnabled(incoming.Protocol == TIncomingProtocol::Imap);

    // Without a login name there is no password entry to look up.
    if (!FAccount.Outgoing.LoginName.empty()) {
        const TPasswordSource::TKnown known =
            FSession.Passwords().Known(PasswordAccount(FAccount.Outgoing.LoginName, FAccount.Outgoing.Host));
        ui->PasswordEdit->setText(FromCodePage(known.Password));
        ui->RememberBox->setChecked(known.Stored);
    }
    if (!incoming.Server.LoginName.empty()) {
        const TPasswordSource::TKnown known = FSession.Passwords().Known(IncomingPasswordAccount(incoming));
        ui->IncomingPasswordEdit->setText(FromCodePage(known.Password));
        ui->IncomingRememberBox->setChecked(known.Stored);
    }
}

void TMailSettingsForm::SecurityBoxChange() {
    // Going from no security to TLS turns 25 into 465, while a typed 2525 stays.
    if (!FPortTyped)
        ui->PortEdit->setText(QString::number(UsualPort(SecurityAt(ui->SecurityBox->currentIndex()))));
}

void TMailSettingsForm::PortEditChange() {
    // Emptying the field hands the port back to the mode.
    FPortTyped = !ui->PortEdit->text().trimmed().isEmpty();
}

// Protocol and security share this handler because the usual port depends on both: with TLS, going
// from IMAP to POP3 turns 993 into 995.
void TMailSettingsForm::IncomingChange() {
    const TIncomingProtocol protocol = ProtocolAt(ui->ProtocolBox->currentIndex());
    if (!FIncomingPortTyped)
        ui->IncomingPortEdit->setText(QString::number(
            UsualIncomingPort(protocol, SecurityAt(ui->IncomingSecurityBox->currentIndex()))));
    // POP3 has no folders to keep sent mail in; the choice stays for when IMAP is chosen again.
    ui->SaveSentBox->setEnabled(protocol == TIncomingProtocol::Imap);
}

void TMailSettingsForm::IncomingPortEditChange() {
    FIncomingPortTyped = !ui->IncomingPortEdit->text().trimmed().isEmpty();
}

// Both checks come before anything is written, and a failed one returns with the window open and
// the typed values in place.
void TMailSettingsForm::SaveButtonClick() {
    const std::optional<int> port = TypedPort(ui->PortEdit);
    const std::optional<int> incomingPort = TypedPort(ui->IncomingPortEdit);
    if (!port || !incomingPort) {
        CurrentDialogs().Message(this, windowTitle(),
                                 QStringLiteral("A port 1 és 65535 közötti szám legyen."), TMsgIcon::Warning);
        (port ? ui->IncomingPortEdit : ui->PortEdit)->setFocus();
        return;
    }

    // The values are collected in a copy, so that FAccount still describes the last saved state if
    // a check below turns them down.
    TMailAccount account = FAccount;
    account.Identity.SenderAddress = Typed(ui->AddressEdit);
    account.Identity.SenderName = Typed(ui->NameEdit);
    account.Outgoing.Host = Typed(ui->HostEdit);
    account.Identity.SenderUserID = Typed(ui->UserIDEdit);
    account.Outgoing.Port = *port;
    account.Outgoing.Security = SecurityAt(ui->SecurityBox->currentIndex());
    account.Outgoing.LoginName = Typed(ui->UserEdit);
    TIncomingAccount& incoming = account.Incoming;
    incoming.Protocol = ProtocolAt(ui->ProtocolBox->currentIndex());
    incoming.Server.Host = Typed(ui->IncomingHostEdit);
    incoming.Server.Port = *incomingPort;
    incoming.Server.Security = SecurityAt(ui->IncomingSecurityBox->currentIndex());
    incoming.Server.LoginName = Typed(ui->IncomingUserEdit);
    incoming.SaveSent = ui->SaveSentBox->isChecked();

    // Without an incoming host there is nothing to connect to, so the mode is not checked and an
    // account that only sends can be saved.
    if (incoming.Configured() && !IncomingSecurityAllowed(incoming.Server.Security, incoming.Server.Host)) {
        CurrentDialogs().Message(
            this, windowTitle(),
            QStringLiteral("A leveleket csak titkosított kapcsolaton lehet olvasni: válasszon STARTTLS vagy "
                           "TLS biztonságot a bejövő levelek kiszolgálójához."),
            TMsgIcon::Warning);
        ui->IncomingSecurityBox->setFocus();
        return;
    }

    TIniFile ini(FSession.SettingsFile());
    // The file is written before the session is touched: if writing throws, FAccount and the
    // session keep their former values and no password is moved.
    WriteSenderAndOutgoingConnectionKeys(ini, account);
    // A file without an incoming account stays so until one is given.
    if (incoming.Configured() || !incoming.Server.LoginName.empty() || HasIncomingKeys(ini))
        WriteIncomingKeys(ini, incoming);
    // The former account is needed below to find the password entries that the new one no longer
    // uses.
    const TMailAccount old = FAccount;
    FAccount = account;
    FSession.Account = account;

    // An empty entry name stands for "no login" and tells SavePassword that there is nothing to
    // forget or to save on that side.
    auto outgoingEntry = [](const TMailAccount& A) {
        return A.Outgoing.LoginName.empty() ? std::string()
                                            : PasswordAccount(A.Outgoing.LoginName, A.Outgoing.Host);
    };
    // The protocol is part of this entry, so going from IMAP to POP3 moves the password as well,
    // even with the same user and host.
    auto incomingEntry = [](const TMailAccount& A) {
        return A.Incoming.Server.LoginName.empty() ? std::string() : IncomingPasswordAccount(A.Incoming);
    };
    SavePassword(outgoingEntry(old), outgoingEntry(account), ui->PasswordEdit->text(),
                 ui->RememberBox->isChecked(), QStringLiteral("küldéskor"));
    SavePassword(incomingEntry(old), incomingEntry(account), ui->IncomingPasswordEdit->text(),
                 ui->IncomingRememberBox->isChecked(), QStringLiteral("a levelek olvasásakor"));
    // The window closes even if a password could not be stored: the settings are saved by then,
    // and the password is held for the run.
    accept();
}

void TMailSettingsForm::SavePassword(const std::string& OldAccount, const std::string& Account,
                                     const QString& Password, bool Remember, const QString& AskedAgain) {
    // A changed login name or host leaves the old entry without a user, so it is removed: going
    // from "anna@a" to "anna@b" forgets the first and saves the second.
    if (!OldAccount.empty() && OldAccount != Account)
        FSession.Passwords().Forget(OldAccount);
    // This comes after the removal, so clearing the login name still drops the old password.
    if (Account.empty())
        return;
    const QString error = FSession.Passwords().Save(Account, ToCodePage(Password), Remember);
    // The message takes both texts in one arg call, which fills %1 and %2 in a single pass, so a
    // "%2" inside the store's error is left as it is.
    if (!error.isEmpty())
        CurrentDialogs().Message(this, windowTitle(),
                                 QStringLiteral("A jelszót nem sikerült a jelszótárolóba menteni (%1). "
                                                "A program a futás végéig megjegyzi, azután %2 újra kéri.")
                                     .arg(PrintableText(error), AskedAgain),
                                 TMsgIcon::Warning);
}

TMailSettingsForm* ShowMailSettings(QWidget* Parent, TMailSession& Session) {
    auto* form = new TMailSettingsForm(Session, Parent);
    // The window deletes itself when closed, so a caller must not use the returned pointer after
    // that.
    form->setAttribute(Qt::WA_DeleteOnClose);
    // With a parent only that window and its ancestors are blocked; without one, the whole
    // application is.
    form->setWindowModality(Parent ? Qt::WindowModal : Qt::ApplicationModal);
    ActivateNewWindow(form);
    return form;
}
