#pragma once
// What one program's mail windows share for its run: the account as last read or saved, and the
// passwords (the run's memory with the secret store behind it). The program makes one and hands
// it to each composer and settings window, as the browser's profile is handed to each browser;
// a test makes its own.

#include "mail/MailAccount.h"

#include <memory>
#include <string>

class TMailSession {
public:
    // Store: the secret store behind the passwords; none keeps them for the run only.
    // SettingsFile: the adat.ini read and written; empty: the program's own, found at each use.
    explicit TMailSession(std::unique_ptr<TSecretStore> Store = nullptr, std::string SettingsFile = {});
    TMailSession(const TMailSession&) = delete;
    TMailSession& operator=(const TMailSession&) = delete;

    std::string SettingsFile() const;

    // The account of the run, empty at start; each composer's creation and each save of the
    // settings window brings it up to date.
    TMailAccount Account;
    TPasswordSource& Passwords() { return FPasswords; }

private:
    std::unique_ptr<TSecretStore> FStore;
    TPasswordSource FPasswords;
    std::string FSettingsFile;
};

// The program's settings file, adat.ini, among its state files.
std::string ProgramSettingsFile();
