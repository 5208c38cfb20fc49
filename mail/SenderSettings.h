#pragma once
// The sender's settings in adat.ini (section "Levelkuldo"): read them, ask the user for them
// when no sender address is stored, write them back, hand them to an SMTP component.

#include <string>

class QWidget;
class TIniFile;
class TZenkSMTP;

struct TSenderSettings {
    std::string Address; // "cim"
    std::string Name;    // "nev"
    std::string Host;    // "host"
    std::string UserID;  // "UID"

    // Reads all four when "cim" holds an address; false (and nothing read) otherwise.
    bool Read(const TIniFile& Ini);
    // Tells the user that settings are needed, then asks for each of the four, preset with its
    // present value; Cancel keeps that value. The boxes come from the Dialogs in use.
    void Ask(QWidget* Parent);
    // Writes the four keys in order; raises the INI layer's write error, naming the file.
    void Write(TIniFile& Ini) const;
    // Read, or else Ask and Write, on the settings file FileName.
    void LoadOrAsk(const std::string& FileName, QWidget* Parent = nullptr);
    // Sender address (also as reply address), name, server and user ID to the component.
    void HandTo(TZenkSMTP& Smtp) const;
};

// The settings shared by every composer window of the run, empty at start.
extern TSenderSettings ProgramSenderSettings;
// Its four values by the names the composer gives them.
extern std::string& SenderAddress;
extern std::string& SenderName;
extern std::string& ServerHost;
extern std::string& SenderUserID;
