#pragma once
// The incoming account the mail reader uses: adat.ini's section "Levelolvaso" (keys protokoll,
// host, port, biztonsag, felhasznalo); the password comes from the run or the secret store.

#include <string>

struct TReaderAccount {
    std::string Protocol = "imap"; // "imap" or "pop3"
    std::string Host;
    int Port = 993;
    int Security = 2; // 0 none, 1 STARTTLS, 2 TLS (the values of TImapSecurity)
    std::string User;
    std::string Password;
    std::string Address;   // the user's own mail address (the sender's, section Levelkuldo)
    std::string CAFile;    // empty: the system's certificates
    std::string CacheFile; // empty: the account's cache in the state folders
    std::string Maildir;   // POP3: empty: the account's Maildir in the state folders
    int TimeOut = 60000;

    bool Set() const { return !Host.empty(); }
    // "user@host", the key of the cache and of the secret store.
    std::string Key() const { return User + "@" + Host; }
    // A POP3 account's cache and Maildir: "pop3:user@host:port", as mailrecv names its Maildir.
    std::string Pop3Key() const { return "pop3:" + User + "@" + Host + ":" + std::to_string(Port); }
};

// The account of the settings file FileName (missing keys: the defaults).
TReaderAccount ReadReaderAccount(const std::string& FileName);
