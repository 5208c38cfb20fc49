#pragma once
// The sender's settings as the composer takes them at its creation: read from adat.ini, or asked
// for when no sender address is stored and written back. The password is never written here: it
// lives in the run's memory or in the desktop's secret store (ProgramPasswords).

#include "mail/MailAccount.h"

#include <string>

class QWidget;

struct TSenderSettings : TMailAccount {
    // Tells the user that settings are needed, then asks for each of the four, preset with its
    // present value; Cancel keeps that value. The boxes come from the Dialogs in use.
    void Ask(QWidget* Parent);
    // Read, or else Ask and Write, on the settings file FileName.
    void LoadOrAsk(const std::string& FileName, QWidget* Parent = nullptr);
};

// The sender settings file, adat.ini, where the program keeps its settings.
std::string SenderSettingsFile();

// The settings shared by every composer window of the run, empty at start.
extern TSenderSettings ProgramSenderSettings;
