#pragma once
// The sender's settings in adat.ini (section "Levelkuldo"): read them, ask the user for them
// when no sender address is stored, write them back, hand them to an SMTP component. The
// password is never written here: it lives in memory for the run or in the desktop's secret store.

#include <map>
#include <string>

class QWidget;
class TIniFile;
class TZenkSMTP;

enum class TMailSecurity { msNone, msStartTLS, msTLS };

// "nincs", "starttls", "tls"; an unknown text reads as msNone.
std::string SecurityName(TMailSecurity Security);
TMailSecurity SecurityFromName(const std::string& Name);
// The usual port of each mode: 25, 587, 465.
int UsualPort(TMailSecurity Security);

struct TSenderSettings {
    std::string Address;                            // "cim"
    std::string Name;                               // "nev"
    std::string Host;                               // "host"
    std::string UserID;                             // "UID"
    int Port = 25;                                  // "port"
    TMailSecurity Security = TMailSecurity::msNone; // "biztonsag"
    std::string LoginName;                          // "felhasznalo"; empty: no login

    // Reads all four when "cim" holds an address; false (and nothing read) otherwise.
    bool Read(const TIniFile& Ini);
    // The connection keys: port (a missing or invalid one gives 25), security, user name.
    void ReadConnection(const TIniFile& Ini);
    // Tells the user that settings are needed, then asks for each of the four, preset with its
    // present value; Cancel keeps that value. The boxes come from the Dialogs in use.
    void Ask(QWidget* Parent);
    // Writes the four keys in order in one save; raises the INI layer's write error, naming the file.
    void Write(TIniFile& Ini) const;
    // Writes the four keys and the connection keys in one save.
    void WriteAll(TIniFile& Ini) const;
    // Read, or else Ask and Write, on the settings file FileName.
    void LoadOrAsk(const std::string& FileName, QWidget* Parent = nullptr);
    // Sender address (also as reply address), name, server, user ID, port, security and user name
    // to the component; the password is handed at the send.
    void HandTo(TZenkSMTP& Smtp) const;
};

// The sender settings file, adat.ini, where the program keeps its settings.
std::string SenderSettingsFile();

// The settings shared by every composer window of the run, empty at start.
extern TSenderSettings ProgramSenderSettings;

// Passwords known for this run (typed, or taken from the secret store), by "user@server"; they
// are never written anywhere and live until the program ends.
std::map<std::string, std::string>& RunPasswords();
std::string PasswordAccount(const std::string& LoginName, const std::string& Host);
