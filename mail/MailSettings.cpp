#include "MailSettings.h"

#include "ui_MailSettings.h"

#include "mail/PasswordStore.h"
#include "platform/core/CodePage.h"
#include "platform/core/IniFile.h"
#include "platform/core/SysUtils.h"
#include "platform/gui/Accessibility.h"
#include "platform/gui/Application.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/Keyboard.h"

#include <QIntValidator>

namespace {
// The box lists the modes in the order of the enum.
int SecurityIndex(TSecurityMode Security) {
    return static_cast<int>(Security);
}

TSecurityMode SecurityAt(int Index) {
    return Index == smStartTLS || Index == smTLS ? static_cast<TSecurityMode>(Index) : smNone;
}
} // namespace

TMailSettingsForm::TMailSettingsForm(QWidget* Parent)
    : QDialog(Parent), ui(std::make_unique<Ui::TMailSettingsForm>()), FSettings(ProgramSenderSettings) {
    UseComboBoxNames();
    ui->setupUi(this);
    NameComboBoxLists(this);
    ui->PortEdit->setValidator(new QIntValidator(1, 65535, ui->PortEdit));
    GuardedConnect(ui->SecurityBox, qOverload<int>(&QComboBox::activated), this,
                   [this] { SecurityBoxChange(); });
    GuardedConnect(ui->PortEdit, &QLineEdit::textEdited, this, [this] { PortEditChange(); });
    GuardedConnect(ui->SaveButton, &QPushButton::clicked, this, [this] { SaveButtonClick(); });
    connect(ui->CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    Guarded([this] { FormShow(); });
}

TMailSettingsForm::~TMailSettingsForm() = default;

void TMailSettingsForm::FormShow() {
    const TIniFile ini(SenderSettingsFile());
    FSettings.ReadConnection(ini);
    FSettings.Read(ini);
    ui->AddressEdit->setText(FromCodePage(FSettings.Address));
    ui->NameEdit->setText(FromCodePage(FSettings.Name));
    ui->HostEdit->setText(FromCodePage(FSettings.Host));
    ui->UserIDEdit->setText(FromCodePage(FSettings.UserID));
    ui->PortEdit->setText(QString::number(FSettings.Port));
    ui->SecurityBox->setCurrentIndex(SecurityIndex(FSettings.Security));
    // A port other than the mode's usual one was chosen on purpose.
    FPortTyped = FSettings.Port != UsualPort(FSettings.Security);
    ui->UserEdit->setText(FromCodePage(FSettings.LoginName));

    if (FSettings.LoginName.empty())
        return;
    const TPasswordSource::TKnown known =
        ProgramPasswords().Known(PasswordAccount(FSettings.LoginName, FSettings.Host));
    ui->PasswordEdit->setText(FromCodePage(known.Password));
    ui->RememberBox->setChecked(known.Stored);
}

void TMailSettingsForm::SecurityBoxChange() {
    if (!FPortTyped)
        ui->PortEdit->setText(QString::number(UsualPort(SecurityAt(ui->SecurityBox->currentIndex()))));
}

void TMailSettingsForm::PortEditChange() {
    // Emptying the field hands the port back to the mode.
    FPortTyped = !ui->PortEdit->text().trimmed().isEmpty();
}

void TMailSettingsForm::SaveButtonClick() {
    bool portOk = false;
    const int port = ui->PortEdit->text().trimmed().toInt(&portOk);
    if (!portOk || port < 1 || port > 65535) {
        CurrentDialogs().Message(this, windowTitle(),
                                 QStringLiteral("A port 1 és 65535 közötti szám legyen."), TMsgIcon::Warning);
        ui->PortEdit->setFocus();
        return;
    }

    const std::string oldAccount =
        FSettings.LoginName.empty() ? std::string() : PasswordAccount(FSettings.LoginName, FSettings.Host);
    TSenderSettings settings = FSettings;
    settings.Address = ToCodePage(ui->AddressEdit->text().left(255));
    settings.Name = ToCodePage(ui->NameEdit->text().left(255));
    settings.Host = ToCodePage(ui->HostEdit->text().left(255));
    settings.UserID = ToCodePage(ui->UserIDEdit->text().left(255));
    settings.Port = port;
    settings.Security = SecurityAt(ui->SecurityBox->currentIndex());
    settings.LoginName = ToCodePage(ui->UserEdit->text().left(255));

    TIniFile ini(SenderSettingsFile());
    settings.WriteAll(ini);
    FSettings = settings;
    ProgramSenderSettings = settings;

    const std::string account =
        settings.LoginName.empty() ? std::string() : PasswordAccount(settings.LoginName, settings.Host);
    if (!oldAccount.empty() && oldAccount != account)
        ProgramPasswords().Forget(oldAccount);
    if (!account.empty()) {
        const QString error = ProgramPasswords().Save(account, ToCodePage(ui->PasswordEdit->text()),
                                                      ui->RememberBox->isChecked());
        if (!error.isEmpty())
            CurrentDialogs().Message(
                this, windowTitle(),
                QStringLiteral("A jelszót nem sikerült a jelszótárolóba menteni (%1). "
                               "A program a futás végéig megjegyzi, azután küldéskor újra kéri.")
                    .arg(error),
                TMsgIcon::Warning);
    }
    accept();
}

TMailSettingsForm* ShowMailSettings(QWidget* Parent) {
    auto* form = new TMailSettingsForm(Parent);
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->setWindowModality(Parent ? Qt::WindowModal : Qt::ApplicationModal);
    ActivateNewWindow(form);
    return form;
}
