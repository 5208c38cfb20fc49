#pragma once
// POP3 mail in the reader's cache: the messages of the account's local Maildir (TPop3Maildir) as
// the rows of the cache's folder "INBOX". Each UIDL gets a UID of its own once, in the order its
// mail was fetched; the cache keeps the pairs, so a UID survives runs and is never given again.
// A row's data comes from its file's header block alone; the body stays in the Maildir file and
// is read when the message is opened. Flags are the cache's alone (POP3 keeps none).

#include "mailstore/MailStore.h"

#include <cstdint>
#include <string>
#include <vector>

class TPop3Maildir;

class TPop3Inbox {
public:
    static constexpr const char* Folder = "INBOX";

    TPop3Inbox(TPop3Maildir& Maildir, TMailStore& Store) : FMaildir(Maildir), FStore(Store) {}

    struct TSyncResult {
        std::vector<TMessageRow> Added; // oldest first
        std::size_t Dropped = 0;        // rows whose file had vanished
        bool First = false;             // the cache had never listed a message before
    };
    // Brings the cache in line with the Maildir: the rows of vanished files dropped, the files
    // not yet listed added. Fetched: the paths FetchNew returned, in its order; they get their
    // UIDs in that order, after files that came otherwise (an earlier run cut short, mailrecv).
    TSyncResult Sync(const std::vector<std::string>& Fetched = {});

    // The file of Uid's message, or empty.
    std::string FileOf(std::uint32_t Uid) const;
    std::string UidlOf(std::uint32_t Uid) const;
    // Uid's local copy removed (once the server has deleted it): its file, its UIDL, its row.
    void Remove(std::uint32_t Uid);

    // The list row of one message file, from its header block alone (Uid and Flags left empty).
    static TMessageRow RowOfFile(const std::string& Path);

private:
    TPop3Maildir& FMaildir;
    TMailStore& FStore;
};
