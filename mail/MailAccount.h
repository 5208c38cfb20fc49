#pragma once
// The mail account: the sender's settings as adat.ini keeps them (section "Levelkuldo"), the
// connection's security with its usual port and names, and where the password comes from (the
// run's memory, then the desktop's secret store, then the user). The windows and the
// command-line sender only show and collect; the rules live here.

#include "smtp/Zenksmtp.h"

#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

class TIniFile;

// The usual port of each mode: 25, 587, 465.
int UsualPort(TSecurityMode Security);
// The name adat.ini stores: "nincs", "starttls", "tls".
std::string SecurityName(TSecurityMode Security);
// The name a command line takes: "none", "starttls", "tls".
std::string SecurityOptionName(TSecurityMode Security);
// Either name, in any case, blanks around allowed; nothing for an unknown one.
std::optional<TSecurityMode> SecurityFromName(const std::string& Name);

struct TMailAccount {
    std::string Address;             // "cim"
    std::string Name;                // "nev"
    std::string Host;                // "host"
    std::string UserID;              // "UID"
    int Port = 25;                   // "port"
    TSecurityMode Security = smNone; // "biztonsag"
    std::string LoginName;           // "felhasznalo"; empty: no login

    // Reads all four when "cim" holds an address; false (and nothing read) otherwise.
    bool Read(const TIniFile& Ini);
    // The connection keys: port (a missing or invalid one gives 25), security (an unknown one
    // gives none), user name.
    void ReadConnection(const TIniFile& Ini);
    // Writes the four keys in order in one save; raises the INI layer's write error, naming the file.
    void Write(TIniFile& Ini) const;
    // Writes the four keys and the connection keys in one save.
    void WriteAll(TIniFile& Ini) const;
    // Sender address (also as reply address), name, server, user ID, port, security and user name
    // to the component; the password is handed at the send.
    void HandTo(TZenkSMTP& Smtp) const;
};

// The key a password is kept under: "user@server".
std::string PasswordAccount(const std::string& LoginName, const std::string& Host);

// A place that keeps passwords between runs.
class TSecretStore {
public:
    struct TResult {
        bool Ok = false;
        // Read: the password found; empty when none is stored or the store failed.
        QString Password;
        // Why the store failed; empty for "none stored".
        QString Error;
    };
    virtual ~TSecretStore() = default;
    virtual TResult Read(const QString& Account) = 0;
    virtual TResult Write(const QString& Account, const QString& Password) = 0;
    // Removing an entry that is not there is no failure.
    virtual TResult Remove(const QString& Account) = 0;
};

struct TLoginAnswer {
    std::string UserName;
    std::string Password;
};

// Passwords for the run: asked for or read once, then kept in memory (never written anywhere but
// the secret store) until the program ends.
class TPasswordSource {
public:
    // Store: where remembered passwords live; none keeps them for the run only.
    explicit TPasswordSource(TSecretStore* Store = nullptr) : FStore(Store) {}

    // Asks for the password of UserName (the user may correct the name); nothing: cancelled.
    using TAsk = std::function<std::optional<TLoginAnswer>(const std::string& UserName)>;
    // The run's memory, else the store (unless the server refused the stored one in this run),
    // else Ask. What the store or the user gave is kept for the run, under the name answered.
    std::optional<TLoginAnswer> PasswordFor(const std::string& UserName, const std::string& Host,
                                            const TAsk& Ask);
    // The server refused the password of UserName at Host: forgotten for the run, and the store's
    // copy is passed over until a new one is saved.
    void Refused(const std::string& UserName, const std::string& Host);

    struct TKnown {
        std::string Password; // empty: none known
        bool Stored = false;  // the store holds one
    };
    // What the settings window shows for Account: the run's password, else the store's.
    TKnown Known(const std::string& Account);
    // Keeps Password for the run (an empty one is forgotten) and, with Remember, in the store;
    // otherwise takes it out of the store. The store's error, empty when it did its part.
    QString Save(const std::string& Account, const std::string& Password, bool Remember);
    // Out of the run and out of the store.
    void Forget(const std::string& Account);

    // The passwords of this run, by account.
    const std::map<std::string, std::string>& RunMemory() const { return FRun; }
    void ClearRun() {
        FRun.clear();
        FRefused.clear();
    }

private:
    TSecretStore* FStore;
    std::map<std::string, std::string> FRun;
    std::set<std::string> FRefused;
};
