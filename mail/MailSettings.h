#pragma once
// The window "Levelezési beállítások": every sender setting in one form. Saving writes adat.ini
// (the password never), puts the password into the desktop's secret store when it is to be
// remembered and into the run's memory otherwise.

#include "mail/SenderSettings.h"

#include <QDialog>
#include <memory>
#include <string>

namespace Ui {
class TMailSettingsForm;
}

class TMailSettingsForm : public QDialog {
    Q_OBJECT
public:
    // Loads the settings file of the application directory over the run's settings.
    explicit TMailSettingsForm(QWidget* Parent = nullptr);
    ~TMailSettingsForm() override;

    // What the form was loaded with or, after a save, what it saved.
    const TSenderSettings& Settings() const { return FSettings; }

    void FormShow();
    void SecurityBoxChange();
    void PortEditChange();
    void SaveButtonClick();

private:
    std::unique_ptr<Ui::TMailSettingsForm> ui;
    TSenderSettings FSettings;
    // The user typed a port of their own: changing the mode leaves it alone.
    bool FPortTyped = false;
};

// Opens the settings window over Parent without blocking; it releases itself when closed.
TMailSettingsForm* ShowMailSettings(QWidget* Parent);
