#pragma once
// The window "Levelezési beállítások": the account in one form, the sender and the outgoing
// server, the incoming server and what becomes of sent mail. Saving writes adat.ini (passwords
// never), puts each password into the desktop's secret store under its own entry when it is to
// be remembered and into the run's memory otherwise.

#include "mail/MailSession.h"

#include <QDialog>
#include <memory>
#include <string>

namespace Ui {
class TMailSettingsForm;
}

class TMailSettingsForm : public QDialog {
    Q_OBJECT
public:
    // Loads the session's settings file over the session's account; Session outlives the form.
    explicit TMailSettingsForm(TMailSession& Session, QWidget* Parent = nullptr);
    ~TMailSettingsForm() override;

    // What the form was loaded with or, after a save, what it saved.
    const TMailAccount& Account() const { return FAccount; }

    void FormShow();
    void SecurityBoxChange();
    void PortEditChange();
    void IncomingChange();
    void IncomingPortEditChange();
    void SaveButtonClick();

private:
    // Saves Password for Account (forgetting OldAccount's when it changed); a store that fails is
    // told, with when the password will be AskedAgain, and the password is kept for the run.
    void SavePassword(const std::string& OldAccount, const std::string& Account, const QString& Password,
                      bool Remember, const QString& AskedAgain);

    std::unique_ptr<Ui::TMailSettingsForm> ui;
    TMailSession& FSession;
    TMailAccount FAccount;
    // The user typed a port of their own: changing the mode leaves it alone.
    bool FPortTyped = false;
    bool FIncomingPortTyped = false;
};

// Opens the settings window over Parent without blocking; it releases itself when closed.
TMailSettingsForm* ShowMailSettings(QWidget* Parent, TMailSession& Session);
