#pragma once
// The mail account: who sends (identity), the server mail goes out through and the server it is
// read from, as adat.ini keeps them (sections "Levelkuldo" and "Levelolvaso"), and where a
// password comes from (the run's memory, then the desktop's secret store, then the user). The
// windows and the command-line tools only show and collect; the rules live here, free of any
// protocol's client.

#include "net/SecurityMode.h"

#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

class TIniFile;
class TZenkSMTP;

// The usual port of an outgoing server in each mode: 25, 587, 465.
int UsualPort(TSecurityMode Security);

enum class TIncomingProtocol : uint8_t { Imap, Pop3 };

// The name adat.ini stores: "imap", "pop3".
std::string ProtocolName(TIncomingProtocol Protocol);
// That name in any case, blanks around allowed; nothing for an unknown one.
std::optional<TIncomingProtocol> ProtocolFromName(const std::string& Name);
// IMAP: 993 with TLS, else 143; POP3: 995 with TLS, else 110.
int UsualIncomingPort(TIncomingProtocol Protocol, TSecurityMode Security);

// Mail is read only over an encrypted connection, save from this machine itself: a plain one is
// allowed only to 127.0.0.1, ::1 or localhost.
bool IncomingSecurityAllowed(TSecurityMode Security, const std::string& Host);

// Who the mail is from.
struct TMailIdentity {
    std::string SenderAddress; // "cim"
    std::string SenderName;    // "nev"
    std::string SenderUserID;  // "UID": the name the client announces to the server (HELO)
};

// One server of the account.
struct TServerEndpoint {
    std::string Host;
    int Port = 0;
    TSecurityMode Security = smNone;
    std::string LoginName; // empty: no login
};

// The server mail is read from, and what is done with mail the composer sent.
struct TIncomingAccount {
    TIncomingProtocol Protocol = TIncomingProtocol::Imap;
    TServerEndpoint Server{std::string(), 993, smTLS, std::string()};
    // A copy of each sent mail goes to the server's Sent folder.
    bool SaveSent = true;

    // Set up at all: a server is named.
    bool Configured() const { return !Server.Host.empty(); }
};

struct TMailAccount {
    TMailIdentity Identity;
    // "host" ("ServerHost"), "port", "biztonsag", "felhasznalo" of "Levelkuldo".
    TServerEndpoint Outgoing{std::string(), 25, smNone, std::string()};
    TIncomingAccount Incoming;

    // Sender address (also as reply address), name, server, user ID, port, security and user name
    // to the component; the password is handed at the send.
    void HandTo(TZenkSMTP& Smtp) const;
};

// ---- Section "Levelkuldo" ----

// "cim", "nev", "host", "UID", in this order, when "cim" holds an address: true; otherwise false
// and nothing read.
bool ReadSenderKeys(const TIniFile& Ini, TMailAccount& Account);
// "port" (a missing or invalid one gives 25), "biztonsag" (an unknown one gives none),
// "felhasznalo".
void ReadOutgoingConnectionKeys(const TIniFile& Ini, TServerEndpoint& Outgoing);
// "cim", "nev", "host", "UID" in this order, in one save; raises the INI layer's write error,
// naming the file.
void WriteSenderKeys(TIniFile& Ini, const TMailAccount& Account);
// The four sender keys, then "port", "biztonsag", "felhasznalo", in one save.
void WriteSenderAndOutgoingConnectionKeys(TIniFile& Ini, const TMailAccount& Account);

// ---- Section "Levelolvaso" ----

// The key of "copy sent mail to the Sent folder": "igen" or "nem".
extern const char* const SaveSentKey;

// "protokoll" (unknown: imap), "host", "biztonsag" (unknown: tls), "port" (missing or invalid:
// the protocol's usual one for the security), "felhasznalo", SaveSentKey (anything but "nem":
// on). A missing section reads as an incoming account not set up.
void ReadIncomingKeys(const TIniFile& Ini, TIncomingAccount& Incoming);
// "protokoll", "host", "port", "biztonsag", "felhasznalo", SaveSentKey, in one save.
void WriteIncomingKeys(TIniFile& Ini, const TIncomingAccount& Incoming);
// The section is in the file.
bool HasIncomingKeys(const TIniFile& Ini);

// ---- Passwords ----

// The entry the sender's password is kept under: "user@server".
std::string PasswordAccount(const std::string& LoginName, const std::string& Host);
// The incoming server's own entry, apart from the sender's even for the same user and host:
// "imap:user@server", "pop3:user@server"; its prefix alone.
std::string IncomingPasswordAccount(const TIncomingAccount& Incoming);
std::string IncomingPasswordPrefix(const TIncomingAccount& Incoming);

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

    // Asks the user for the password of UserName (who may correct the name); nothing: cancelled.
    using TAskPassword = std::function<std::optional<TLoginAnswer>(const std::string& UserName)>;
    // The run's memory, else the store (unless the server refused the stored one in this run),
    // else AskPassword. What the store or the user gave is kept for the run, under the name answered.
    // The entry is Prefix + PasswordAccount(UserName, Host): no prefix for the sender's, the
    // incoming server's prefix for its own.
    std::optional<TLoginAnswer> PasswordFor(const std::string& UserName, const std::string& Host,
                                            const TAskPassword& AskPassword, const std::string& Prefix = {});
    // The server refused the password of UserName at Host: forgotten for the run, and the store's
    // copy is passed over until a new one is saved.
    void Refused(const std::string& UserName, const std::string& Host, const std::string& Prefix = {});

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
