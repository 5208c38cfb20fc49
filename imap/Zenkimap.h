#pragma once
// The IMAP client (RFC 3501 with the extensions a reader needs), in the family of TZenkSMTP on
// the socket engine: one connection, one command at a time, UIDs everywhere. Untagged data
// reaches the caller through events as it arrives: FETCH results one message at a time.

#include "imap/ImapErrors.h"
#include "imap/ImapResponse.h"
#include "net/Wirelet.h"
#include "platform/core/Streams.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

// How the connection is protected; the values are those of the SMTP client's TSecurityMode.
enum TImapSecurity : std::uint8_t { isNone = 0, isStartTLS = 1, isTLS = 2 };

struct TImapFolder {
    std::string Name;               // UTF-8, printable
    std::string RawName;            // as on the wire (modified UTF-7): what commands take
    char Delimiter = 0;             // 0: NIL
    std::vector<std::string> Flags; // "\HasNoChildren", "\Sent", ...
    std::string SpecialUse;         // "\Sent", "\Trash", ... or empty
    bool Selectable = true;
};

struct TImapStatus {
    std::uint32_t Messages = 0, Unseen = 0, UidNext = 0, UidValidity = 0;
    std::uint64_t HighestModSeq = 0;
};

struct TImapSelected {
    std::string RawName;
    bool ReadOnly = false;
    std::uint32_t Exists = 0, UidValidity = 0, UidNext = 0;
    std::uint64_t HighestModSeq = 0; // 0: NOMODSEQ or no CONDSTORE
    std::vector<std::string> Flags, PermanentFlags;
};

struct TImapAddress {
    std::string Name, Mailbox, Host; // as sent (RFC 2047 words undecoded)
    std::string Address() const { return Host.empty() ? Mailbox : Mailbox + "@" + Host; }
};

struct TImapEnvelope {
    std::string Date, Subject, InReplyTo, MessageId;
    std::vector<TImapAddress> From, Sender, ReplyTo, To, Cc, Bcc;
};

// One message of a FETCH: what the response held (Has... says which items came).
struct TImapMessage {
    std::uint32_t Sequence = 0;
    std::uint32_t Uid = 0;
    bool HasFlags = false, HasEnvelope = false;
    std::vector<std::string> Flags;
    TImapEnvelope Envelope;
    TImapValue BodyStructure; // the list as sent, vtNil when not asked
    std::uint64_t Size = 0;   // RFC822.SIZE
    std::string InternalDate;
    std::uint64_t ModSeq = 0;
    std::string References; // the References header field's lines, as sent
};

using TImapMessageEvent = std::function<void(TObject* Sender, const TImapMessage& Message)>;
using TImapNumberEvent = std::function<void(TObject* Sender, std::uint32_t Number)>;
using TImapTextEvent = std::function<void(TObject* Sender, const std::string& Text)>;
using TImapDataEvent = std::function<void(TObject* Sender, const char* Data, std::size_t Size)>;

class TZenkIMAP : public TWirelet {
public:
    explicit TZenkIMAP(TComponent* AOwner = nullptr);
    ~TZenkIMAP() override;

    // Connects, reads the greeting, secures the connection as Security says (never a fall-back
    // to plain text), logs in when UserName is set (only over TLS), enables CONDSTORE/QRESYNC
    // where offered. Closes the connection before a failure propagates.
    void Connect() override;
    // LOGOUT, then closes in every case.
    void Disconnect() override;
    void Abort() override;

    TImapSecurity Security = isTLS;
    std::string UserName;
    std::string Password;
    std::string CAFile;

    // What the server announced last (upper case), and whether it offers Name.
    const std::set<std::string>& Capabilities() const { return FCapabilities; }
    bool HasCapability(const std::string& Name) const;
    bool CondStoreEnabled() const { return FCondStore; }
    bool QResyncEnabled() const { return FQResync; }

    // Folders with their special use.
    std::vector<TImapFolder> ListFolders();
    TImapStatus Status(const std::string& RawName);
    void CreateFolder(const std::string& RawName);
    // SELECT (EXAMINE when ReadOnly). With QResyncValidity and QResyncModSeq (QRESYNC enabled),
    // the server reports what changed since: VANISHED to OnVanished, flags to OnFetch.
    TImapSelected Select(const std::string& RawName, bool ReadOnly = false, std::uint32_t QResyncValidity = 0,
                         std::uint64_t QResyncModSeq = 0);
    const TImapSelected& Selected() const { return FSelected; }
    // UIDs of the selected folder's messages matching Criteria ("ALL", "UNSEEN", ...).
    std::vector<std::uint32_t> UidSearch(const std::string& Criteria = "ALL");
    // The list items (UID FLAGS ENVELOPE BODYSTRUCTURE RFC822.SIZE INTERNALDATE References) of
    // Uids, each message to OnFetch as it arrives. ChangedSince (CONDSTORE): only those changed.
    void FetchList(const std::vector<std::uint32_t>& Uids, std::uint64_t ChangedSince = 0);
    // The same for a UID set as text ("1:*").
    void FetchList(const std::string& UidSet, std::uint64_t ChangedSince = 0);
    // UID and FLAGS (and MODSEQ) only: a resync of what the cache has.
    void FetchFlags(const std::string& UidSet, std::uint64_t ChangedSince = 0);
    // One body section ("1.2", "TEXT", "" for the whole message) of Uid, in pieces to OnPartData
    // (to Target when given). Returns the bytes received; the \Seen flag is not set.
    std::uint64_t FetchPart(std::uint32_t Uid, const std::string& Section, TStream* Target = nullptr);
    // Changes flags: Mode "+FLAGS", "-FLAGS" or "FLAGS"; Flags like "\\Seen \\Flagged".
    void Store(const std::vector<std::uint32_t>& Uids, const std::string& Mode, const std::string& Flags);
    void Copy(const std::vector<std::uint32_t>& Uids, const std::string& TargetRawName);
    // MOVE, or COPY + \Deleted + UID EXPUNGE where MOVE is missing (without UIDPLUS the originals
    // stay marked \Deleted: a plain EXPUNGE would remove other messages too).
    void Move(const std::vector<std::uint32_t>& Uids, const std::string& TargetRawName);
    // Removes Uids for good: \Deleted and UID EXPUNGE.
    void Delete(const std::vector<std::uint32_t>& Uids);
    // Adds Message (from position 0) to a folder; returns the new UID when the server tells it
    // (UIDPLUS), else 0.
    std::uint32_t Append(const std::string& RawName, TStream& Message, const std::string& Flags = {},
                         const std::string& InternalDate = {});
    // Returns how many changes of the selected folder (EXISTS, EXPUNGE, FETCH, VANISHED) it heard.
    std::size_t Noop();
    // IDLE for a caller that watches the socket itself (its FD_READ and close notifications):
    // IdleBegin sends IDLE and waits for the go-ahead; IdleTake hands the whole responses that
    // have arrived to the events without waiting for more; IdleEnd sends DONE and reads to the
    // answer. Each returns the changes heard; after a server's own end of the IDLE, Idling() is
    // false. A command run while idling ends the IDLE first.
    std::size_t IdleBegin();
    std::size_t IdleTake();
    std::size_t IdleEnd();
    bool Idling() const { return !FIdleTag.empty(); }
    // IDLE for at most MaxMs (and never longer than IdleLimitMs), or until StopIdle() is called
    // by a handler; then DONE. Changes reach the events meanwhile.
    void Idle(std::int64_t MaxMs);
    void StopIdle() { FStopIdle = true; }
    std::int64_t IdleLimitMs = 25 * 60 * 1000;
    // Every UID command's line stays below this many bytes; longer sets go in several commands.
    std::size_t MaxCommandLength = 8000;

    // The limits of the response reader.
    TImapReader& Reader() { return *FReader; }

    TImapMessageEvent OnFetch;
    TImapNumberEvent OnExists;
    TImapNumberEvent OnExpunge; // a sequence number
    TImapTextEvent OnVanished;  // a UID set
    TImapTextEvent OnAlert;     // an [ALERT] text, printable: to be shown to the user
    TImapDataEvent OnPartData;  // FetchPart's bytes
    TNotifyEvent OnLogin;
    // Hears each command as it is sent, without its tag; a login's arguments are left out.
    TImapTextEvent OnCommand;
    // Bytes taken from the connection (after TLS), for measuring what a sync costs.
    std::uint64_t BytesReceived = 0;

    // The UID sets of Uids (sorted, ranges joined), each fitting a command of MaxLength bytes
    // around Overhead bytes.
    static std::vector<std::string> UidSets(std::vector<std::uint32_t> Uids, std::size_t MaxLength);
    // A folder name or a string as a command argument: atom, quoted string or literal ({n+}).
    static std::string Quoted(const std::string& Text);

private:
    class TSocketSource;

    std::string NextTag();
    // Sends Line (with a new tag) and reads until its tagged answer; untagged responses go to the
    // handlers and then to Untagged. A NO or BAD raises EImapError; OnContinue answers "+".
    TImapResponse Run(const std::string& Line, const std::function<void(const TImapResponse&)>& Untagged = {},
                      const std::function<void(const TImapResponse&)>& OnContinue = {});
    void SendLine(const std::string& Line);
    // A FETCH's values are handed on to OnFetch, not kept in Response.
    void HandleUntagged(TImapResponse& Response);
    static bool IsChange(const TImapResponse& Response);
    // One response during IDLE, its change counted into Changes; false once the tagged answer
    // ended the IDLE.
    bool ReadIdleResponse(std::size_t& Changes);
    void TakeCapabilities(const std::vector<TImapValue>& Values);
    void TakeCapabilities(const std::string& Text);
    void AskCapabilities();
    void Login();
    [[noreturn]] void Refused(const TImapResponse& Response, const std::string& Command);
    // Closes without LOGOUT after the dialogue broke (time-out, protocol error, BYE).
    void Drop();
    TImapMessage MessageOf(TImapResponse& Response) const;
    void FetchItems(const std::string& UidSet, const std::string& Items, std::uint64_t ChangedSince);
    template <class F> void Guarded(F&& Body);

    std::unique_ptr<TSocketSource> FSource;
    std::unique_ptr<TImapReader> FReader;
    std::set<std::string> FCapabilities;
    TImapSelected FSelected;
    std::uint32_t FTagNumber = 0;
    bool FCondStore = false, FQResync = false;
    bool FLoggingOut = false;
    bool FStopIdle = false;
    std::string FIdleTag;       // the IDLE command in progress (IdleBegin), or empty
    std::int64_t FDeadline = 0; // the moment the current command's answer must be whole by
};
