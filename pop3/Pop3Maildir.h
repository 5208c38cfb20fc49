#pragma once
// POP3 mail kept on this machine: a Maildir (tmp/, new/, cur/) private to the user, and the
// UIDLs of what has been fetched, so that nothing comes twice.

#include <functional>
#include <map>
#include <string>
#include <vector>

class TPop3Maildir {
public:
    // Makes Root and its tmp/, new/ and cur/ (0700). A link, a file or another user's folder in
    // their place is refused with EPop3Error ekStore.
    explicit TPop3Maildir(std::string Root);

    // The Maildir of an account in the user's state folders ("levelek/<account>.maildir").
    static std::string PathFor(const std::string& AccountKey);

    const std::string& Root() const { return FRoot; }
    bool Known(const std::string& Uidl) const { return FFiles.count(Uidl) != 0; }
    // The file that holds the message of Uidl; empty when not fetched.
    std::string FileOf(const std::string& Uidl) const;
    // Every fetched UIDL with its file, in UIDL order.
    const std::map<std::string, std::string>& Fetched() const { return FFiles; }

    // Writes one message through Write (given a new file's descriptor, 0600, in tmp/), then moves
    // it into new/ and remembers Uidl with it. A failure leaves neither the file nor the UIDL.
    std::string Deliver(const std::string& Uidl, const std::function<void(int Fd)>& Write);

    // Reads the UIDL list again (another program, mailrecv, may have fetched meanwhile).
    void Reload();

    // Removes the message of Uidl from this folder: its file, then its UIDL (so that it comes
    // again should the server still have it). A file already gone is no failure.
    void Remove(const std::string& Uidl);

private:
    void Load();
    void Save() const;
    std::string UniqueName();

    std::string FRoot;
    std::map<std::string, std::string> FFiles; // UIDL -> path relative to FRoot
    unsigned FCounter = 0;
};
