#pragma once
// The mail reader's local cache of one account: per folder its UIDVALIDITY, UIDNEXT and
// HIGHESTMODSEQ, per message its UID, flags, modseq and list data, and the bodies once opened.
// One SQLite file (Qt SQL), private to the user, kept between runs. Rows are read a page at a
// time: nothing holds a whole folder.

#include "platform/core/SysUtils.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The cache cannot be opened or written; Kind says which.
class EMailStoreError : public Exception {
public:
    enum TKind { skOpen, skWrite, skRead };
    EMailStoreError(TKind AKind, std::string Msg) : Exception(std::move(Msg)), Kind(AKind) {}
    TKind Kind;
};

struct TFolderState {
    std::uint32_t UidValidity = 0; // 0: not known yet
    std::uint32_t UidNext = 0;
    std::uint64_t HighestModSeq = 0; // 0: the server has no CONDSTORE for it
};

// One message's list data. Texts are UTF-8, decoded.
struct TMessageRow {
    std::uint32_t Uid = 0;
    std::string Flags; // the IMAP flags, blank-separated ("\\Seen \\Flagged")
    std::uint64_t ModSeq = 0;
    std::string Sender;
    std::string Subject;
    std::int64_t Date = 0; // seconds since 1970, UTC
    std::uint64_t Size = 0;
    bool HasAttachment = false;
    std::string MessageId;
    std::string InReplyTo;
    std::string References; // blank-separated ids

    bool operator==(const TMessageRow&) const = default;
};

class TMailStore {
public:
    // Opens (or makes) the cache file: its folder 0700, the file 0600.
    explicit TMailStore(const std::string& FileName);
    ~TMailStore();
    TMailStore(const TMailStore&) = delete;
    TMailStore& operator=(const TMailStore&) = delete;

    // The cache of an account in the user's state folders ("levelek/<account>.sqlite"); the
    // account key (user and server) is kept to letters, digits and ".-_@" in the name.
    static std::string PathFor(const std::string& AccountKey);

    std::optional<TFolderState> Folder(const std::string& Name) const;
    std::vector<std::string> Folders() const;
    // Keeps State for the folder. A UIDVALIDITY other than the one kept empties the folder's
    // messages and bodies first (the UIDs no longer name the same messages): true then.
    bool SetFolder(const std::string& Name, const TFolderState& State);
    void RemoveFolder(const std::string& Name);

    // Adds or replaces the rows, all in one transaction.
    void PutMessages(const std::string& Folder, const std::vector<TMessageRow>& Rows);
    // New flags and modseq of messages that are kept (a CONDSTORE or flag resync); ModSeq 0
    // keeps the one stored. Returns whether anything stored changed.
    bool SetFlags(const std::string& Folder, std::uint32_t Uid, const std::string& Flags,
                  std::uint64_t ModSeq);
    void RemoveMessages(const std::string& Folder, const std::vector<std::uint32_t>& Uids);

    std::size_t MessageCount(const std::string& Folder) const;
    // At most Count rows, newest (highest UID) first, after skipping Offset of them.
    std::vector<TMessageRow> Messages(const std::string& Folder, std::size_t Offset, std::size_t Count) const;
    std::optional<TMessageRow> Message(const std::string& Folder, std::uint32_t Uid) const;
    // Every UID kept for the folder, ascending (for a resync: what the server no longer has).
    std::vector<std::uint32_t> Uids(const std::string& Folder) const;

    // Messages known by a lasting name of their own (a POP3 UIDL) instead of a server's UID: each
    // name not yet known gets the folder's next UID, in the order given, and a UID once given is
    // never given again (the folder's UIDNEXT only grows; the folder is made when missing, with
    // UIDVALIDITY 1). Returns the UIDs of Names. RemoveMessages forgets the names of its UIDs.
    std::vector<std::uint32_t> LocalUids(const std::string& Folder, const std::vector<std::string>& Names);
    // Every name kept for the folder with its UID.
    std::map<std::string, std::uint32_t> LocalNames(const std::string& Folder) const;
    // The name of Uid; empty when it has none.
    std::string LocalName(const std::string& Folder, std::uint32_t Uid) const;

    // A whole message's bytes once opened.
    void PutBody(const std::string& Folder, std::uint32_t Uid, const std::string& Bytes);
    std::optional<std::string> Body(const std::string& Folder, std::uint32_t Uid) const;

    // Several changes as one: all of them kept, or (on a failure before Commit) none.
    class TTransaction {
    public:
        explicit TTransaction(TMailStore& Store);
        ~TTransaction();
        void Commit();

    private:
        TMailStore& FStore;
        bool FOpen = false;
    };

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};
