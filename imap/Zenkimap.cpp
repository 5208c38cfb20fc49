/*
 * Drives an IMAP dialogue over the component's socket: a command goes out as a tagged line, and
 * answers are read until the line with the same tag arrives. Bytes pass from the socket through
 * TSocketSource's buffer into TImapReader; HandleUntagged then turns the responses into FSelected,
 * FCapabilities and events. Connect comes first, and the UID commands need a selected folder.
 * Guarded surrounds the exchanges and closes the connection when a failure may have left the two
 * sides out of step. IDLE is a state that outlives a call: FIdleTag holds its tag, and Run and
 * Append end it before they send.
 */
#include "imap/Zenkimap.h"

#include "codec/ZenkUUE.h"
#include "imap/MailboxNames.h"
#include "platform/core/Runtime.h"

#include <algorithm>
#include <cstring>

namespace {

// Changes ASCII letters alone, whatever the locale, so the bytes of UTF-8 text pass through
// intact.
std::string Upper(std::string Text) {
    for (char& c : Text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return Text;
}

// Prefix must be given in upper case, since only Text is raised. A Text shorter than Prefix
// compares unequal.
bool StartsWithNoCase(const std::string& Text, const char* Prefix) {
    return Upper(Text.substr(0, std::strlen(Prefix))) == Prefix;
}

// The command's name as a failure names it: "SELECT", "UID FETCH".
std::string CommandName(const std::string& Line) {
    std::string name = Line.substr(0, Line.find(' '));
    if (Upper(name) == "UID") {
        // The search starts after "UID ", so "UID FETCH 1:3 (FLAGS)" is cut at the second space
        // and gives "UID FETCH". With no second space, find returns npos and the whole line is the
        // name.
        const std::size_t end = Line.find(' ', 4);
        name = Line.substr(0, end);
    }
    return Upper(name);
}

bool HasLineBreakOrNul(const std::string& Text) {
    // The explicit length 3 keeps the NUL in the set; built from the bare literal, the string
    // would end before it.
    return Text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// A line break inside a value would end the command early, and the server would read the rest as
// another command. The message names the kind of value and leaves out its text, as the value may
// be a password.
void CheckValue(const char* What, const std::string& Value) {
    if (HasLineBreakOrNul(Value))
        throw EImapError(EImapError::ikCommand, std::string("The ") + What +
                                                    " holds a line break or NUL character; nothing was sent");
}

// The text of a value that is not looked at again.
std::string TakeText(TImapValue& Value) {
    // The text is moved out, so the value is spent afterwards. NIL and an empty string both come
    // back empty.
    return Value.IsNil() ? std::string() : std::move(Value.Text);
}

// An address is a list of name, route, mailbox and host; the route at index 1 is skipped. NIL in
// place of the list gives no addresses, and an entry with fewer than four fields is passed over.
std::vector<TImapAddress> TakeAddresses(TImapValue& Value) {
    std::vector<TImapAddress> result;
    if (!Value.IsList())
        return result;
    result.reserve(Value.Items.size());
    for (TImapValue& entry : Value.Items) {
        if (!entry.IsList() || entry.Items.size() < 4)
            continue;
        result.push_back({TakeText(entry.Items[0]), TakeText(entry.Items[2]), TakeText(entry.Items[3])});
    }
    return result;
}

// Copies the texts, because the caller's value is const. Nested lists are left out, and the
// spelling stays as the server sent it.
std::vector<std::string> AtomsOf(const TImapValue& Value) {
    std::vector<std::string> result;
    for (const TImapValue& item : Value.Items)
        if (!item.IsList())
            result.push_back(item.Text);
    return result;
}

// The numbers of a sequence set ("1:3,7"); at most Limit of them.
std::vector<std::uint32_t> ExpandSet(const std::string& Set, std::size_t Limit) {
    std::vector<std::uint32_t> result;
    std::size_t start = 0;
    // For "1:3,7" the first pass takes "1:3" and moves start to 4, the second takes "7" and moves
    // it to 6, past the size of 5. Because start may equal the size, an empty set or the end after
    // a trailing comma is still examined, as an empty part.
    while (start <= Set.size()) {
        std::size_t end = Set.find(',', start);
        if (end == std::string::npos)
            end = Set.size();
        const std::string part = Set.substr(start, end - start);
        const std::size_t colon = part.find(':');
        auto number = [&](const std::string& Text) -> std::uint32_t {
            TImapValue value;
            value.Text = Text;
            const std::uint64_t n = value.Number(0);
            // UIDs are 32-bit numbers that start at 1, so anything outside that range is refused
            // before the narrowing cast.
            if (n == 0 || n > UINT32_MAX)
                throw EImapError(EImapError::ikProtocol, "The server sent a malformed UID set");
            return static_cast<std::uint32_t>(n);
        };
        std::uint32_t low = number(part.substr(0, colon));
        std::uint32_t high = colon == std::string::npos ? low : number(part.substr(colon + 1));
        // IMAP lets a range name its ends in either order: "7:3" means the same as "3:7".
        if (low > high)
            std::swap(low, high);
        // Checked before the loop, so "1:4294967295" is refused without storing a number. With
        // Limit 10 and 4 numbers held, "20:25" passes, as 4 + 5 is below 10, and fills the result
        // to exactly 10.
        if (high - low >= Limit || result.size() + (high - low) >= Limit)
            throw EImapError(EImapError::ikTooLarge,
                             "The server's answer is too large: a UID set of too many messages");
        // The counter is 64 bits wide: with high at 4294967295 a 32-bit one would wrap to 0 and
        // the loop would not end.
        for (std::uint64_t n = low; n <= high; ++n)
            result.push_back(static_cast<std::uint32_t>(n));
        start = end + 1;
    }
    return result;
}

// Bounds what one search may collect, over all its responses together. At four bytes each, the
// numbers themselves take up to 40 MB.
constexpr std::size_t MaxSearchResults = 10'000'000;
// PEEK keeps the server from marking the messages as seen. MessageOf picks these items out of the
// answer, so the two must change together.
const char* const ListItems = "UID FLAGS ENVELOPE BODYSTRUCTURE RFC822.SIZE INTERNALDATE "
                              "BODY.PEEK[HEADER.FIELDS (References)]";

} // namespace

// ---- the reader's source: the socket, within the command's deadline ----

// Reads the socket in blocks of up to 64 KiB and hands out lines and literals from its own
// buffer: a FETCH of thousands of short lines costs one receive per block, not a peek per line.
// Its waits end as the engine's do: on data, on the deadline (TimeOut, or the command's), on an
// abort, on the peer's close.
class TZenkIMAP::TSocketSource : public TImapSource {
public:
    explicit TSocketSource(TZenkIMAP& Owner) : FOwner(Owner) {}

    // Hands out the next line with its LF. A result without one means that Max bytes held no LF or
    // that the peer has closed; after a close with nothing buffered it is empty.
    void ReadLine(std::string& Line, std::size_t Max) override {
        // Counts the bytes after FStart already searched, so a line that arrives in many blocks is
        // not scanned again from its beginning. It stays valid when Fill erases the consumed
        // front, because it is relative to FStart.
        std::size_t searched = 0;
        for (;;) {
            const std::size_t buffered = FBuffer.size() - FStart;
            // The LF is looked for within Max bytes only, so no line handed out is longer than
            // Max.
            const std::size_t window = std::min(buffered, Max);
            if (window > searched) {
                const void* lf = std::memchr(FBuffer.data() + FStart + searched, '\n', window - searched);
                if (lf) {
                    Take(Line,
                         static_cast<std::size_t>(static_cast<const char*>(lf) - (FBuffer.data() + FStart)) +
                             1);
                    return;
                }
                searched = window;
            }
            if (buffered >= Max || !Fill()) {
                // The window is still right after a failed Fill, which adds no bytes and only
                // moves the unread ones to the front.
                Take(Line, window);
                return;
            }
        }
    }

    // Waits until Count bytes are buffered. Fewer in the result mean that the peer closed first,
    // so the reader must compare the length.
    std::string ReadBytes(std::size_t Count) override {
        while (FBuffer.size() - FStart < Count && Fill()) {
        }
        std::string bytes;
        Take(bytes, std::min(Count, FBuffer.size() - FStart));
        return bytes;
    }

    bool Buffered() const { return FStart < FBuffer.size(); }
    // Whether a whole line waits in the buffer, or more than Max bytes of one (for the reader to
    // refuse: a line never ended must not grow the buffer for ever).
    bool HasLine(std::size_t Max) const {
        const std::size_t buffered = FBuffer.size() - FStart;
        return buffered > Max || (buffered > 0 && std::memchr(FBuffer.data() + FStart, '\n', buffered));
    }
    // Takes what the socket holds now, without waiting; false when the peer has closed.
    bool FillNow() {
        if (FStart > 0) {
            FBuffer.erase(0, FStart);
            FStart = 0;
        }
        // A single receive may return just part of what waits, so the loop goes on until the
        // socket reports that it would block. That needs a non-blocking socket; on a blocking one
        // the last receive would hang.
        for (;;) {
            const int n = ReceiveBlock();
            if (n > 0)
                continue;
            if (n == 0)
                return false;
            FOwner.LastErrorCode = winsock::WSAGetLastError();
            if (FOwner.LastErrorCode == winsock::WSAENOTCONN)
                return false;
            FOwner.CheckSocketError(winsock::WSAEWOULDBLOCK);
            return true;
        }
    }
    void Clear() {
        FBuffer.clear();
        FStart = 0;
    }

private:
    void Take(std::string& Bytes, std::size_t Length) {
        Bytes.assign(FBuffer, FStart, Length);
        // Only the index moves here. The consumed front is erased once per block, in Fill or
        // FillNow, so thousands of short lines do not each shift the rest of the buffer.
        FStart += Length;
        if (FStart == FBuffer.size())
            Clear();
    }

    // One more block; false when the peer has closed.
    bool Fill() {
        if (FStart > 0) {
            FBuffer.erase(0, FStart);
            FStart = 0;
        }
        // Each call measures TimeOut afresh, so it limits the silence between two blocks, whereas
        // FDeadline limits the response as a whole.
        const std::int64_t started = NowMs();
        for (;;) {
            const int n = ReceiveBlock();
            if (n > 0) {
                ServeNowAndThen();
                return true;
            }
            if (n == 0)
                return false;
            // Read at once, before another socket call can replace the code.
            FOwner.LastErrorCode = winsock::WSAGetLastError();
            if (FOwner.LastErrorCode == winsock::WSAENOTCONN)
                return false; // the peer's close has already replaced the socket
            FOwner.CheckSocketError(winsock::WSAEWOULDBLOCK);
            // Zero means no limit, and the earlier of the two limits counts. With TimeOut 30000, a
            // start at 1000 and FDeadline 20000, the wait ends at 20000 rather than 31000.
            std::int64_t deadline = FOwner.TimeOut > 0 ? started + FOwner.TimeOut : 0;
            if (FOwner.FDeadline != 0 && (deadline == 0 || FOwner.FDeadline < deadline))
                deadline = FOwner.FDeadline;
            if (FOwner.FAbortFlag || (deadline != 0 && NowMs() >= deadline)) {
                // The flag is copied and then cleared, so the exception can still tell an abort
                // from a time-out while the next command does not inherit the abort. When both
                // apply, it is reported as an abort.
                const bool aborted = FOwner.FAbortFlag;
                FOwner.FAbortFlag = false;
                throw EAbortError(aborted ? "Socket read aborted" : "Socket read timed out",
                                  aborted ? TSockFailure::sfAborted : TSockFailure::sfTimedOut,
                                  TSockWait::swReply);
            }
            // The wait may end for an event other than data on this socket, so the loop simply
            // tries to receive again. Without a deadline, -1 is passed in place of a time.
            WaitForMessages(deadline == 0 ? -1 : static_cast<int>(deadline - NowMs()));
            FServedMs = NowMs();
        }
    }

    // A long answer that keeps arriving never makes the reader wait; the events a wait would
    // have served are served between its blocks instead, every few milliseconds.
    void ServeNowAndThen() {
        const std::int64_t now = NowMs();
        if (now - FServedMs >= ServeEveryMs) {
            ProcessMessages();
            FServedMs = NowMs();
        }
    }

    // What the socket holds, up to a block, added to the buffer: the recv's result. Received
    // apart, so that the buffer is never grown by a whole block of zeros for a TLS record.
    int ReceiveBlock() {
        const int n = winsock::recv(FOwner.Socket, FReceived.get(), static_cast<int>(BlockSize), 0);
        if (n > 0) {
            FBuffer.append(FReceived.get(), static_cast<std::size_t>(n));
            FOwner.BytesReceived += static_cast<std::uint64_t>(n);
        }
        return n;
    }

    static constexpr std::size_t BlockSize = 65536;
    static constexpr std::int64_t ServeEveryMs = 10;
    std::int64_t FServedMs = NowMs();
    TZenkIMAP& FOwner;
    std::string FBuffer;
    // Index of the first unread byte in FBuffer, at most its size. Bytes before it have been
    // handed out and wait to be erased.
    std::size_t FStart = 0;
    // Left uninitialised on purpose: recv writes the bytes before ReceiveBlock copies them, and it
    // copies no more than recv reported.
    std::unique_ptr<char[]> FReceived = std::make_unique_for_overwrite<char[]>(BlockSize);
};

// ---- construction ----

TZenkIMAP::TZenkIMAP(TComponent* AOwner)
    : TWirelet(AOwner), FSource(std::make_unique<TSocketSource>(*this)),
      FReader(std::make_unique<TImapReader>(*FSource)) {
    // 993 is the port where TLS starts with the first byte. STARTTLS is customarily served on 143,
    // which the caller then has to set.
    Port = 993;
}

TZenkIMAP::~TZenkIMAP() {
    // Called from this body because FSource and FReader still exist here; they are destroyed after
    // it, and the base class after them.
    BeforeDestruction();
}

void TZenkIMAP::Abort() {
    TWirelet::Abort();
}

bool TZenkIMAP::HasCapability(const std::string& Name) const {
    // The set holds names in upper case, so the name asked for is raised too. Before the server
    // has listed anything, the answer is false.
    return FCapabilities.count(Upper(Name)) > 0;
}

std::string TZenkIMAP::NextTag() {
    char tag[16];
    // Tags run W0001, W0002 and so on to W99999, then W0000. Reuse after that is harmless, as one
    // command is finished before the next is sent. The longest tag takes seven bytes with its NUL.
    std::snprintf(tag, sizeof tag, "W%04u", ++FTagNumber % 100000);
    return tag;
}

void TZenkIMAP::SendLine(const std::string& Line) {
    CheckValue("command", Line);
    // The 2 stands for the line's CR and LF. Both checks come before the write, so a refused line
    // leaves nothing half-sent.
    if (Line.size() + 2 > static_cast<std::size_t>(BufferSize))
        throw EImapError(EImapError::ikCommand, "A command line is too long; nothing was sent");
    Writeln(Line);
}

// The abort flag, the IDLE tag and the unread bytes belong to the dialogue that is ending; left in
// place, they would disturb the next connection.
void TZenkIMAP::Drop() {
    FAbortFlag = false;
    FIdleTag.clear();
    FSource->Clear();
    try {
        if (IsConnected())
            TWirelet::Disconnect();
    } catch (...) {
        // The failure that broke the dialogue is the one to report.
    }
}

// Runs a stretch of dialogue and rethrows its failure. A refused login, a time-out or a failed
// stream write closes the connection, and so does an exception of another type from an event
// handler called inside Body, since answers may still be unread. Calls nest, as Connect's body
// calls Run; the outer Drop asks IsConnected again before it disconnects.
template <class F> void TZenkIMAP::Guarded(F&& Body) {
    try {
        Body();
    } catch (const EImapError& e) {
        // A refusal leaves the dialogue in step; anything else may not have.
        if (e.Kind != EImapError::ikRefused && e.Kind != EImapError::ikBad &&
            e.Kind != EImapError::ikNoMailbox && e.Kind != EImapError::ikCommand)
            Drop();
        throw;
    } catch (...) {
        Drop();
        throw;
    }
}

// Turns a NO or BAD answer into an exception and does not return. The order of the tests matters:
// BAD wins over everything, and a failed login stays a login failure whatever code it carries. A
// NO with TRYCREATE for "UID COPY" becomes ikNoMailbox, after which Guarded keeps the connection.
void TZenkIMAP::Refused(const TImapResponse& Response, const std::string& Command) {
    EImapError::TKind kind = EImapError::ikRefused;
    if (Response.Name == "BAD")
        kind = EImapError::ikBad;
    else if (Command == "LOGIN" || Command == "AUTHENTICATE")
        kind = EImapError::ikLoginRefused;
    else if (Response.Code == "NONEXISTENT" || Response.Code == "TRYCREATE")
        kind = EImapError::ikNoMailbox;
    else if (Response.Code.empty() && (Command == "SELECT" || Command == "EXAMINE" || Command == "STATUS"))
        kind = EImapError::ikNoMailbox; // as Dovecot 2.3 says it: no code, "Mailbox doesn't exist"
    const std::string text = ImapPrintable(Response.Text);
    EImapError failure(kind, kind == EImapError::ikLoginRefused ? "The server refused the login: " + text
                             : kind == EImapError::ikNoMailbox
                                 ? "The folder does not exist: " + text
                                 : "The server refused " + Command + ": " + text);
    failure.Command = Command;
    failure.Code = Response.Code;
    failure.Text = text;
    throw failure;
}

// Sends one command and reads until its tagged answer, which is returned only when it is OK;
// otherwise Refused throws. Line comes without a tag. Untagged sees each untagged response, and
// OnContinue answers each request for more.
TImapResponse TZenkIMAP::Run(const std::string& Line,
                             const std::function<void(const TImapResponse&)>& Untagged,
                             const std::function<void(const TImapResponse&)>& OnContinue) {
    if (!IsConnected())
        throw EImapError(EImapError::ikClosed, "Not connected to the IMAP server");
    // During IDLE the server expects nothing but DONE, so the IDLE is ended first. News that
    // arrives on the way still reaches the events.
    if (Idling())
        IdleEnd();
    const std::string name = CommandName(Line);
    TImapResponse result;
    Guarded([&] {
        const std::string tag = NextTag();
        SendLine(tag + " " + Line);
        // A login line holds the password or its encoded form, so the event gets just the
        // command's name.
        if (OnCommand)
            OnCommand(this, name == "LOGIN" || name == "AUTHENTICATE" ? name : Line);
        for (;;) {
            // Set anew for each response, so a long listing may take longer in total than one
            // time-out as long as its responses keep coming.
            FDeadline = ReplyDeadline();
            TImapResponse response = FReader->Read();
            if (response.Kind == TImapResponse::rkContinue) {
                // The server now waits for data this command does not have. Nothing sensible can
                // follow, and the protocol error makes Guarded close the connection.
                if (!OnContinue)
                    throw EImapError(EImapError::ikProtocol,
                                     "The server asked for more of " + name + " unasked");
                OnContinue(response);
                continue;
            }
            if (response.Kind == TImapResponse::rkTagged) {
                // Commands run one at a time, so a different tag means that the two sides are out
                // of step.
                if (response.Tag != tag)
                    throw EImapError(EImapError::ikProtocol,
                                     "The server answered a command that was not sent");
                // Codes are taken before the result is judged, so an ALERT that comes with a
                // refusal still reaches OnAlert.
                if (response.Code == "CAPABILITY")
                    TakeCapabilities(response.CodeArgs);
                if (response.Code == "ALERT" && OnAlert)
                    OnAlert(this, ImapPrintable(response.Text));
                if (response.Name != "OK")
                    Refused(response, name);
                result = std::move(response);
                return;
            }
            // Goes before the caller's handler: a BYE throws here, and FSelected is up to date
            // when the handler runs. With OnFetch set, the texts of a FETCH have been moved out by
            // then, so Untagged should not rely on them.
            HandleUntagged(response);
            if (Untagged)
                Untagged(response);
        }
    });
    return result;
}

void TZenkIMAP::HandleUntagged(TImapResponse& Response) {
    const std::string& name = Response.Name;
    if (Response.IsStatus()) {
        // A BYE is expected while logging out, where it comes before the tagged OK. At any other
        // time it ends the command with an exception that keeps the server's code and text.
        if (name == "BYE" && !FLoggingOut) {
            EImapError failure(EImapError::ikBye,
                               "The server ended the connection: " + ImapPrintable(Response.Text));
            failure.Code = Response.Code;
            failure.Text = ImapPrintable(Response.Text);
            throw failure;
        }
        const std::string& code = Response.Code;
        if (code == "ALERT" && OnAlert)
            OnAlert(this, ImapPrintable(Response.Text));
        else if (code == "CAPABILITY")
            TakeCapabilities(Response.CodeArgs);
        else if (code == "UIDVALIDITY" || code == "UIDNEXT" || code == "HIGHESTMODSEQ") {
            // The argument arrives as plain text, and wrapping it in a TImapValue reuses Number.
            // UIDVALIDITY and UIDNEXT are clamped to 32 bits: 5000000000 becomes 4294967295 and
            // does not wrap to 705032704.
            TImapValue value;
            value.Text = Response.CodeArgs;
            const std::uint64_t n = value.Number(0);
            if (code == "UIDVALIDITY")
                FSelected.UidValidity = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, UINT32_MAX));
            else if (code == "UIDNEXT")
                FSelected.UidNext = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, UINT32_MAX));
            else
                FSelected.HighestModSeq = n;
        } else if (code == "NOMODSEQ") {
            // The folder keeps no modification sequences. Zero stands for none: passed back later,
            // it makes Select leave out QRESYNC and FetchItems leave out CHANGEDSINCE.
            FSelected.HighestModSeq = 0;
        } else if (code == "PERMANENTFLAGS") {
            const std::vector<TImapValue> values = TImapReader::ParseValues(Response.CodeArgs);
            if (!values.empty() && values[0].IsList())
                FSelected.PermanentFlags = AtomsOf(values[0]);
        }
        return;
    }
    if (name == "CAPABILITY") {
        TakeCapabilities(Response.Values);
    } else if (name == "EXISTS" && Response.HasNumber) {
        FSelected.Exists = Response.Number;
        if (OnExists)
            OnExists(this, Response.Number);
    } else if (name == "EXPUNGE" && Response.HasNumber) {
        // An EXPUNGE removes one message, while EXISTS gives the new total. The test keeps the
        // unsigned count from wrapping below zero.
        if (FSelected.Exists > 0)
            --FSelected.Exists;
        if (OnExpunge)
            OnExpunge(this, Response.Number);
    } else if (name == "VANISHED") {
        // The UID set is handed on as text, unexpanded. The (EARLIER) that may come before it is a
        // list and is skipped.
        for (const TImapValue& value : Response.Values)
            if (!value.IsList() && OnVanished)
                OnVanished(this, value.Text);
    } else if (name == "FETCH" && Response.HasNumber) {
        // The message is built only when someone listens. MessageOf moves the texts out of
        // Response, so it can be called once for each response.
        if (OnFetch)
            OnFetch(this, MessageOf(Response));
    } else if (name == "FLAGS" && !Response.Values.empty() && Response.Values[0].IsList()) {
        FSelected.Flags = AtomsOf(Response.Values[0]);
    }
}

void TZenkIMAP::TakeCapabilities(const std::vector<TImapValue>& Values) {
    // A capability list is complete in itself, so it replaces the old one. Merging would keep
    // features the server no longer offers, for example after STARTTLS or a login.
    FCapabilities.clear();
    for (const TImapValue& value : Values)
        if (!value.IsList())
            FCapabilities.insert(Upper(value.Text));
}

void TZenkIMAP::TakeCapabilities(const std::string& Text) {
    TakeCapabilities(TImapReader::ParseValues(Text));
}

void TZenkIMAP::AskCapabilities() {
    // Emptied first, so that a server that answers without a list fails the check below and does
    // not pass on an old one. HandleUntagged fills the set while Run reads.
    FCapabilities.clear();
    Run("CAPABILITY");
    if (!HasCapability("IMAP4REV1") && !HasCapability("IMAP4REV2"))
        throw EImapError(EImapError::ikProtocol, "The server does not speak IMAP4rev1");
}

// ---- connection ----

void TZenkIMAP::Connect() {
    // State from an earlier connection is cleared before anything is sent. The settings are
    // checked next, so a bad one fails before a socket is opened.
    FIdleTag.clear();
    FCapabilities.clear();
    FCondStore = FQResync = false;
    FSelected = {};
    FLoggingOut = false;
    if (!UserName.empty() && Security == isNone)
        throw EImapError(
            EImapError::ikNotEncrypted,
            "The connection would not be encrypted, so the password is not sent: choose STARTTLS or TLS");
    CheckValue("user name", UserName);
    CheckValue("password", Password);
    FSource->Clear();
    TWirelet::Connect();
    // Commands are short lines, each waiting for its answer. Without this option TCP may hold back
    // a small packet until the one before it is acknowledged.
    const std::int32_t noDelay = 1;
    winsock::setsockopt(Socket, winsock::IPPROTO_TCP, winsock::TCP_NODELAY,
                        reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
    Guarded([&] {
        if (Security == isTLS)
            StartTLS(Host, CAFile);
        FDeadline = ReplyDeadline();
        TImapResponse greeting = FReader->Read();
        // NO and BAD are status responses too, but a session cannot open with them.
        if (greeting.Kind != TImapResponse::rkUntagged || !greeting.IsStatus() || greeting.Name == "NO" ||
            greeting.Name == "BAD")
            throw EImapError(EImapError::ikProtocol, "The server's greeting is no IMAP greeting");
        // FLoggingOut was cleared above, so HandleUntagged throws for this BYE and the code below
        // does not run.
        if (greeting.Name == "BYE")
            HandleUntagged(greeting);
        // PREAUTH means that the session is already logged in. STARTTLS is allowed only before
        // login, so the connection could no longer be encrypted.
        const bool preauth = greeting.Name == "PREAUTH";
        if (preauth && Security == isStartTLS)
            throw EImapError(
                EImapError::ikInsecure,
                "The server skipped the login before STARTTLS (PREAUTH): the connection is not encrypted");
        if (greeting.Code == "ALERT" && OnAlert)
            OnAlert(this, ImapPrintable(greeting.Text));
        // A list in the greeting saves a round trip; otherwise it is asked for.
        if (greeting.Code == "CAPABILITY")
            TakeCapabilities(greeting.CodeArgs);
        else
            AskCapabilities();
        if (Security == isStartTLS) {
            if (!HasCapability("STARTTLS"))
                throw EImapError(EImapError::ikNoTls, "Server does not offer STARTTLS");
            Run("STARTTLS");
            // Bytes sent with the go-ahead would be read later as if they came encrypted.
            char byte = 0;
            // Both places have to be looked at: the reader may already hold such bytes in its
            // buffer, or they may still wait in the socket. MSG_PEEK looks without taking them.
            if (FSource->Buffered() || winsock::recv(Socket, &byte, 1, winsock::MSG_PEEK) > 0)
                throw EImapError(
                    EImapError::ikInsecure,
                    "The server sent data after agreeing to STARTTLS: the connection was closed");
            StartTLS(Host, CAFile);
            // Nothing learnt before the encryption counts.
            AskCapabilities();
        }
        // With no user name the session stays as the greeting left it, without a login.
        if (!preauth && !UserName.empty())
            Login();
        // ENABLE is valid only once logged in, so it comes after Login, whose refreshed
        // capabilities it uses. QRESYNC includes CONDSTORE, so one of the two is enough to ask
        // for.
        if (HasCapability("ENABLE") && (HasCapability("QRESYNC") || HasCapability("CONDSTORE"))) {
            Run(HasCapability("QRESYNC") ? "ENABLE QRESYNC" : "ENABLE CONDSTORE",
                [this](const TImapResponse& r) {
                    // The flags follow what the server says it has enabled, not what it offered.
                    // "ENABLED QRESYNC" sets both, as the one includes the other.
                    if (r.Name != "ENABLED")
                        return;
                    for (const TImapValue& value : r.Values) {
                        if (value.Is("QRESYNC"))
                            FQResync = FCondStore = true;
                        if (value.Is("CONDSTORE"))
                            FCondStore = true;
                    }
                });
        }
    });
    // Raised outside Guarded, so an exception from the handler does not itself close the
    // connection. It also fires after PREAUTH and when no user name is set.
    if (OnLogin)
        OnLogin(this);
}

void TZenkIMAP::Login() {
    // Connect checked the setting; this checks the connection itself, just before the password
    // would be used.
    if (!TlsActive())
        throw EImapError(
            EImapError::ikNotEncrypted,
            "The connection is not encrypted, so the password was not sent: choose STARTTLS or TLS");
    TImapResponse answer;
    if (HasCapability("AUTH=PLAIN")) {
        ReportStatus(4, "AUTHENTICATE PLAIN ****");
        // PLAIN joins an empty authorisation identity, the user name and the password with NUL
        // characters. User "ab" and password "cd" give six bytes, NUL a b NUL c d, and the token
        // "AGFiAGNk". The first NUL is built by count, because a "\0" literal would make an empty
        // string.
        const std::string token = Base64Text(std::string(1, '\0') + UserName + '\0' + Password);
        if (HasCapability("SASL-IR")) {
            // With SASL-IR the token travels on the command line. If the server still asks for
            // more, "*" cancels the exchange and the tagged answer ends it.
            answer = Run("AUTHENTICATE PLAIN " + token, {}, [this](const TImapResponse&) { SendLine("*"); });
        } else {
            bool sent = false;
            answer = Run("AUTHENTICATE PLAIN", {}, [&](const TImapResponse&) {
                // A second request means the first answer was not taken: cancel.
                SendLine(sent ? "*" : token);
                sent = true;
            });
        }
    } else if (!HasCapability("LOGINDISABLED")) {
        // A quoted string carries 7-bit characters only. Others would need a literal, which this
        // one-line LOGIN does not send.
        const auto literalFree = [](const std::string& Text) {
            return std::all_of(Text.begin(), Text.end(),
                               [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        };
        if (!literalFree(UserName) || !literalFree(Password))
            throw EImapError(EImapError::ikNoLoginMethod,
                             "The server offers only LOGIN, which cannot carry this user name or password");
        ReportStatus(4, "LOGIN ****");
        answer = Run("LOGIN " + Quoted(UserName) + " " + Quoted(Password));
    } else {
        throw EImapError(EImapError::ikNoLoginMethod,
                         "The server offers no login this program may use (AUTHENTICATE PLAIN or LOGIN)");
    }
    // A server may offer more after the login; most say so in the login's answer.
    if (answer.Code != "CAPABILITY")
        AskCapabilities();
}

void TZenkIMAP::Disconnect() {
    // An abort left over from earlier would otherwise break off the LOGOUT at its first wait.
    FAbortFlag = false;
    if (!IsConnected()) {
        TWirelet::Disconnect();
        return;
    }
    // Lets HandleUntagged accept the BYE that a server sends before the tagged OK. Each way out
    // resets it, since a later BYE would otherwise go unnoticed.
    FLoggingOut = true;
    try {
        Run("LOGOUT");
    } catch (const EImapError& e) {
        FLoggingOut = false;
        Drop();
        // A server that closes right after its BYE has done what LOGOUT asks.
        if (e.Kind != EImapError::ikClosed)
            throw;
        return;
    } catch (...) {
        FLoggingOut = false;
        Drop();
        throw;
    }
    FLoggingOut = false;
    TWirelet::Disconnect();
}

// ---- commands ----

std::string TZenkIMAP::Quoted(const std::string& Text) {
    CheckValue("value", Text);
    std::string result = "\"";
    for (char c : Text) {
        // Quotes and backslashes get a backslash in front: a"b is sent as "a\"b". The result may
        // therefore be longer than Text, which Copy and Move allow for by measuring it.
        if (c == '"' || c == '\\')
            result += '\\';
        result += c;
    }
    return result + "\"";
}

// Builds compact sets of at most MaxLength characters, to keep each command within its line limit.
// The numbers 7, 3, 0, 2, 1, 7 become "1:3,7"; with MaxLength 4 they become "1:3" and "7", as 3 +
// 1 + 1 exceeds 4. An empty list gives no sets, so the callers that loop over them send nothing.
std::vector<std::string> TZenkIMAP::UidSets(std::vector<std::uint32_t> Uids, std::size_t MaxLength) {
    std::sort(Uids.begin(), Uids.end());
    Uids.erase(std::unique(Uids.begin(), Uids.end()), Uids.end());
    // Zero is no valid UID. After the two steps above at most one is left, at the front.
    Uids.erase(std::remove(Uids.begin(), Uids.end(), 0u), Uids.end());
    std::vector<std::string> sets;
    std::string current;
    for (std::size_t i = 0; i < Uids.size();) {
        std::size_t j = i;
        while (j + 1 < Uids.size() && Uids[j + 1] == Uids[j] + 1)
            ++j;
        std::string part = std::to_string(Uids[i]);
        if (j > i)
            part += ":" + std::to_string(Uids[j]);
        // The 1 is for the comma. A part on its own is never split, so a MaxLength below 21, the
        // length of the longest range, could be exceeded.
        if (!current.empty() && current.size() + 1 + part.size() > MaxLength) {
            sets.push_back(current);
            current.clear();
        }
        current += (current.empty() ? "" : ",") + part;
        i = j + 1;
    }
    if (!current.empty())
        sets.push_back(current);
    return sets;
}

std::vector<TImapFolder> TZenkIMAP::ListFolders() {
    std::string command = "LIST \"\" \"*\"";
    // The RETURN clause belongs to LIST-EXTENDED, so both capabilities are needed. Without them a
    // server may still send the special-use flags in its plain answer, and they are read all the
    // same.
    if (HasCapability("SPECIAL-USE") && HasCapability("LIST-EXTENDED"))
        command += " RETURN (SPECIAL-USE)";
    std::vector<TImapFolder> folders;
    Run(command, [&](const TImapResponse& r) {
        // A LIST response holds the flags, the delimiter and the name, in that order. Anything
        // shaped differently is passed over.
        if (r.Name != "LIST" || r.Values.size() < 3 || !r.Values[0].IsList() || r.Values[2].IsList())
            return;
        TImapFolder folder;
        folder.Flags = AtomsOf(r.Values[0]);
        for (const std::string& flag : folder.Flags) {
            const std::string upper = Upper(flag);
            if (upper == "\\NOSELECT" || upper == "\\NONEXISTENT")
                folder.Selectable = false;
            // Flags are compared in upper case but kept in the server's spelling. If a folder has
            // several uses, the last one listed stays.
            for (const char* use :
                 {"\\ALL", "\\ARCHIVE", "\\DRAFTS", "\\FLAGGED", "\\JUNK", "\\SENT", "\\TRASH"})
                if (upper == use)
                    folder.SpecialUse = flag;
        }
        // NIL means that the folder lies in no hierarchy; Delimiter then keeps its default.
        if (!r.Values[1].IsNil() && r.Values[1].Text.size() == 1)
            folder.Delimiter = r.Values[1].Text[0];
        // The name as sent is kept beside the decoded one, because the commands take the wire form
        // and must send back exactly what the server listed.
        folder.RawName = r.Values[2].Text;
        folder.Name = DecodeMailboxName(folder.RawName);
        folders.push_back(std::move(folder));
    });
    return folders;
}

TImapStatus TZenkIMAP::Status(const std::string& RawName) {
    TImapStatus status;
    std::string items = "MESSAGES UNSEEN UIDNEXT UIDVALIDITY";
    // Asked for only when the server knows the item; another server would refuse the whole
    // command.
    if (HasCapability("CONDSTORE") || FCondStore)
        items += " HIGHESTMODSEQ";
    Run("STATUS " + Quoted(RawName) + " (" + items + ")", [&](const TImapResponse& r) {
        if (r.Name != "STATUS" || r.Values.size() < 2 || !r.Values[1].IsList())
            return;
        const TImapValue& list = r.Values[1];
        auto number = [&](const char* Name) {
            // An item the server leaves out counts as 0, so the result alone does not tell zero
            // unseen messages from an unseen count that was not sent.
            const TImapValue* v = list.Find(Name);
            return v ? v->Number(0) : 0;
        };
        status.Messages = static_cast<std::uint32_t>(number("MESSAGES"));
        status.Unseen = static_cast<std::uint32_t>(number("UNSEEN"));
        status.UidNext = static_cast<std::uint32_t>(number("UIDNEXT"));
        status.UidValidity = static_cast<std::uint32_t>(number("UIDVALIDITY"));
        status.HighestModSeq = number("HIGHESTMODSEQ");
    });
    return status;
}

// RawName must already be in the wire form, as EncodeMailboxName or a listing's RawName gives it.
void TZenkIMAP::CreateFolder(const std::string& RawName) {
    Run("CREATE " + Quoted(RawName));
}

TImapSelected TZenkIMAP::Select(const std::string& RawName, bool ReadOnly, std::uint32_t QResyncValidity,
                                std::uint64_t QResyncModSeq) {
    std::string command = std::string(ReadOnly ? "EXAMINE " : "SELECT ") + Quoted(RawName);
    // Both values come from the last visit to the folder, and zero in either means there was none.
    // With them the server reports what has changed since, and those changes reach OnFetch and
    // OnVanished while the SELECT still runs.
    if (FQResync && QResyncValidity != 0 && QResyncModSeq != 0)
        command +=
            " (QRESYNC (" + std::to_string(QResyncValidity) + " " + std::to_string(QResyncModSeq) + "))";
    // A failed SELECT leaves no folder selected.
    FSelected = {};
    // The reset has to come before this call, because HandleUntagged fills FSelected while the
    // answers arrive. Name and mode are added after success.
    const TImapResponse done = Run(command);
    FSelected.RawName = RawName;
    // A server may open a folder read-only although SELECT was sent; the code in its tagged answer
    // says so.
    FSelected.ReadOnly = ReadOnly || done.Code == "READ-ONLY";
    return FSelected;
}

// Criteria is sent as it stands, so strings inside it must already be quoted. The UIDs come back
// in the order in which the server sent them.
std::vector<std::uint32_t> TZenkIMAP::UidSearch(const std::string& Criteria) {
    CheckValue("search", Criteria);
    std::vector<std::uint32_t> uids;
    // With ESEARCH the server answers with a set such as "1:3,7" rather than one number for each
    // message, which keeps large results short.
    const bool extended = HasCapability("ESEARCH");
    Run(std::string("UID SEARCH ") + (extended ? "RETURN (ALL) " : "") + Criteria,
        [&](const TImapResponse& r) {
            if (r.Name == "SEARCH") {
                for (const TImapValue& value : r.Values) {
                    const std::uint64_t n = value.Number(0);
                    if (n == 0 || n > UINT32_MAX)
                        throw EImapError(EImapError::ikProtocol, "The server sent a malformed search result");
                    if (uids.size() >= MaxSearchResults)
                        throw EImapError(EImapError::ikTooLarge,
                                         "The server's answer is too large: too many UIDs");
                    uids.push_back(static_cast<std::uint32_t>(n));
                }
            } else if (r.Name == "ESEARCH") {
                // The set is the value after the word ALL, so the loop stops one short of the end.
                // A search without matches carries no ALL and leaves the result empty.
                for (std::size_t i = 0; i + 1 < r.Values.size(); ++i)
                    if (r.Values[i].Is("ALL")) {
                        // The limit shrinks by what is already held, so the total stays within
                        // MaxSearchResults even over several responses.
                        const std::vector<std::uint32_t> more =
                            ExpandSet(r.Values[i + 1].Text, MaxSearchResults - uids.size());
                        uids.insert(uids.end(), more.begin(), more.end());
                    }
            }
        });
    return uids;
}

// Moves the texts and the body structure out of Response, which is spent afterwards. Items may
// come in any order and any may be absent; absent ones keep their defaults.
TImapMessage TZenkIMAP::MessageOf(TImapResponse& Response) const {
    TImapMessage message;
    message.Sequence = Response.Number;
    // NIL marks a structure the server did not send.
    message.BodyStructure.Type = TImapValue::vtNil;
    if (Response.Values.empty() || !Response.Values[0].IsList())
        throw EImapError(EImapError::ikProtocol, "The server sent a FETCH response without its list");
    TImapValue& list = Response.Values[0];
    // A flag change the server reports unasked may come without a UID. Uid then keeps its default,
    // and Sequence tells which message it is.
    if (TImapValue* v = list.Find("UID"))
        message.Uid = static_cast<std::uint32_t>(std::min<std::uint64_t>(v->Number(0), UINT32_MAX));
    if (TImapValue* v = list.Find("FLAGS"); v && v->IsList()) {
        // Tells a message without flags from a response that did not mention flags.
        message.HasFlags = true;
        message.Flags = AtomsOf(*v);
    }
    // An envelope has ten fields in a fixed order. A shorter list is ignored as a whole, so the
    // indexes below stay in range.
    if (TImapValue* v = list.Find("ENVELOPE"); v && v->IsList() && v->Items.size() >= 10) {
        auto& e = v->Items;
        message.HasEnvelope = true;
        message.Envelope.Date = TakeText(e[0]);
        message.Envelope.Subject = TakeText(e[1]);
        message.Envelope.From = TakeAddresses(e[2]);
        message.Envelope.Sender = TakeAddresses(e[3]);
        message.Envelope.ReplyTo = TakeAddresses(e[4]);
        message.Envelope.To = TakeAddresses(e[5]);
        message.Envelope.Cc = TakeAddresses(e[6]);
        message.Envelope.Bcc = TakeAddresses(e[7]);
        message.Envelope.InReplyTo = TakeText(e[8]);
        message.Envelope.MessageId = TakeText(e[9]);
    }
    if (TImapValue* v = list.Find("BODYSTRUCTURE"))
        message.BodyStructure = std::move(*v);
    if (TImapValue* v = list.Find("RFC822.SIZE"))
        message.Size = v->Number(0);
    if (TImapValue* v = list.Find("INTERNALDATE"))
        message.InternalDate = TakeText(*v);
    // The number comes wrapped in a list, as in MODSEQ (42).
    if (TImapValue* v = list.Find("MODSEQ"); v && v->IsList() && !v->Items.empty())
        message.ModSeq = v->Items[0].Number(0);
    // The list alternates names and values, hence the step of two. Only the start of the name is
    // compared, as servers may write the field list in their own way. The text kept is the header
    // as sent, field name included.
    for (std::size_t i = 0; i + 1 < list.Items.size(); i += 2)
        if (StartsWithNoCase(list.Items[i].Text, "BODY[HEADER.FIELDS"))
            message.References = TakeText(list.Items[i + 1]);
    return message;
}

void TZenkIMAP::FetchItems(const std::string& UidSet, const std::string& Items, std::uint64_t ChangedSince) {
    CheckValue("UID set", UidSet);
    std::string command = "UID FETCH " + UidSet + " (" + Items + (FCondStore ? " MODSEQ" : "") + ")";
    // ChangedSince takes effect only when CONDSTORE is on; otherwise the whole set is fetched, so
    // the caller gets more than the changes and not less. An example is "UID FETCH 1:3 (UID FLAGS
    // MODSEQ) (CHANGEDSINCE 42)".
    if (ChangedSince != 0 && FCondStore)
        command += " (CHANGEDSINCE " + std::to_string(ChangedSince) + ")";
    // No handler is needed: HandleUntagged passes each message to OnFetch.
    Run(command);
}

void TZenkIMAP::FetchList(const std::vector<std::uint32_t>& Uids, std::uint64_t ChangedSince) {
    // The 200 leaves room for the rest of the line: tag, command, ListItems, MODSEQ and
    // CHANGEDSINCE with a 20-digit number come to about 160 bytes.
    for (const std::string& set : UidSets(Uids, MaxCommandLength - 200))
        FetchItems(set, ListItems, ChangedSince);
}

void TZenkIMAP::FetchList(const std::string& UidSet, std::uint64_t ChangedSince) {
    FetchItems(UidSet, ListItems, ChangedSince);
}

void TZenkIMAP::FetchFlags(const std::string& UidSet, std::uint64_t ChangedSince) {
    FetchItems(UidSet, "UID FLAGS", ChangedSince);
}

std::uint64_t TZenkIMAP::FetchPart(std::uint32_t Uid, const std::string& Section, TStream* Target) {
    // Section is placed between brackets unquoted, so only letters, digits and dots may pass, as
    // in "1.2.MIME". An empty Section asks for the whole message.
    for (char c : Section)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.'))
            throw EImapError(EImapError::ikCommand, "A body section holds a character no section has");
    std::uint64_t received = 0;
    // Literal data goes piece by piece to the stream and the event while the command runs, so a
    // large part can be stored as it arrives. A failed write throws through Guarded, which closes
    // the connection, as the rest of the literal is still unread.
    FReader->OnLiteralData = [&](const char* Data, std::size_t Size) {
        received += Size;
        if (Target && Target->Write(Data, static_cast<std::int32_t>(Size)) != static_cast<std::int32_t>(Size))
            throw EWriteError("Stream write error");
        if (OnPartData)
            OnPartData(this, Data, Size);
        // A large part may take longer than one time-out: each piece must come in time.
        FDeadline = ReplyDeadline();
    };
    try {
        Run("UID FETCH " + std::to_string(Uid) + " (UID BODY.PEEK[" + Section + "])");
    } catch (...) {
        // The handler refers to this call's local variables, so it has to be removed on both ways
        // out; a later literal would otherwise write through dangling references.
        FReader->OnLiteralData = nullptr;
        throw;
    }
    FReader->OnLiteralData = nullptr;
    return received;
}

void TZenkIMAP::Store(const std::vector<std::uint32_t>& Uids, const std::string& Mode,
                      const std::string& Flags) {
    if (Mode != "+FLAGS" && Mode != "-FLAGS" && Mode != "FLAGS")
        throw EImapError(EImapError::ikCommand, "A flag change is +FLAGS, -FLAGS or FLAGS");
    // The flags stand unquoted between parentheses, where these characters would end the list or
    // start a string.
    if (Flags.find_first_of("()\"{") != std::string::npos)
        throw EImapError(EImapError::ikCommand, "A flag holds a character no flag has");
    CheckValue("flags", Flags);
    // .SILENT asks the server not to report the new flags back, so the caller updates its own
    // copy. Room is kept for the flags, which are repeated in each command.
    for (const std::string& set : UidSets(Uids, MaxCommandLength - 100 - Flags.size()))
        Run("UID STORE " + set + " " + Mode + ".SILENT (" + Flags + ")");
}

void TZenkIMAP::Copy(const std::vector<std::uint32_t>& Uids, const std::string& TargetRawName) {
    const std::string target = Quoted(TargetRawName);
    // Each set is a command of its own: if a later one fails, the messages of the earlier ones
    // stay copied.
    for (const std::string& set : UidSets(Uids, MaxCommandLength - 100 - target.size()))
        Run("UID COPY " + set + " " + target);
}

void TZenkIMAP::Move(const std::vector<std::uint32_t>& Uids, const std::string& TargetRawName) {
    const std::string target = Quoted(TargetRawName);
    if (HasCapability("MOVE")) {
        for (const std::string& set : UidSets(Uids, MaxCommandLength - 100 - target.size()))
            Run("UID MOVE " + set + " " + target);
        return;
    }
    // Copying comes first, so a refused copy throws before any message is marked for deletion.
    Copy(Uids, TargetRawName);
    Delete(Uids);
}

void TZenkIMAP::Delete(const std::vector<std::uint32_t>& Uids) {
    Store(Uids, "+FLAGS", "\\Deleted");
    // Without UIDPLUS the messages are only marked. A plain EXPUNGE would also remove messages
    // that someone else has marked in the folder.
    if (!HasCapability("UIDPLUS"))
        return;
    for (const std::string& set : UidSets(Uids, MaxCommandLength - 100))
        Run("UID EXPUNGE " + set);
}

std::uint32_t TZenkIMAP::Append(const std::string& RawName, TStream& Message, const std::string& Flags,
                                const std::string& InternalDate) {
    if (Flags.find_first_of("()\"{") != std::string::npos)
        throw EImapError(EImapError::ikCommand, "A flag holds a character no flag has");
    CheckValue("flags", Flags);
    CheckValue("date", InternalDate);
    // The size is announced before the data, and the server counts exactly that many bytes as the
    // message.
    const std::int32_t size = Message.Size();
    // A non-synchronising literal is sent without waiting for a go-ahead. LITERAL+ allows any
    // size, LITERAL- up to 4096 bytes: with it, 4096 bytes go as "{4096+}" at once, while 5000 go
    // as "{5000}" and wait.
    const bool nonSync = HasCapability("LITERAL+") || (HasCapability("LITERAL-") && size <= 4096);
    std::string command = "APPEND " + Quoted(RawName);
    if (!Flags.empty())
        command += " (" + Flags + ")";
    if (!InternalDate.empty())
        command += " " + Quoted(InternalDate);
    command += " {" + std::to_string(size) + (nonSync ? "+}" : "}");
    // Append keeps its own loop in place of Run, because the message has to follow the command
    // line. It therefore repeats Run's connection and IDLE checks.
    if (!IsConnected())
        throw EImapError(EImapError::ikClosed, "Not connected to the IMAP server");
    if (Idling())
        IdleEnd();
    TImapResponse done;
    Guarded([&] {
        const std::string tag = NextTag();
        SendLine(tag + " " + command);
        bool sent = false;
        auto sendMessage = [&] {
            SendStream(Message);
            // Ends the command after the literal; without this line break the server would keep
            // waiting for the rest.
            Write("\r\n");
            sent = true;
        };
        if (nonSync)
            sendMessage();
        for (;;) {
            FDeadline = ReplyDeadline();
            TImapResponse response = FReader->Read();
            if (response.Kind == TImapResponse::rkContinue) {
                // Also catches a request that follows a literal already sent unasked.
                if (sent)
                    throw EImapError(EImapError::ikProtocol, "The server asked for the message twice");
                sendMessage();
                continue;
            }
            if (response.Kind == TImapResponse::rkTagged) {
                if (response.Tag != tag)
                    throw EImapError(EImapError::ikProtocol,
                                     "The server answered a command that was not sent");
                if (response.Name != "OK") {
                    // A refusal before the go-ahead leaves the literal unsent: the dialogue is in step.
                    Refused(response, "APPEND");
                }
                done = std::move(response);
                return;
            }
            HandleUntagged(response);
        }
    });
    // The code holds the folder's UIDVALIDITY and the new UID: "APPENDUID 17 204" returns 204.
    // Zero means that the server did not say.
    if (done.Code == "APPENDUID") {
        const std::vector<TImapValue> values = TImapReader::ParseValues(done.CodeArgs);
        if (values.size() >= 2)
            return static_cast<std::uint32_t>(std::min<std::uint64_t>(values[1].Number(0), UINT32_MAX));
    }
    return 0;
}

bool TZenkIMAP::IsChange(const TImapResponse& Response) {
    const std::string& name = Response.Name;
    // Status responses are ruled out first. The result is a bool, which callers add to their
    // counters as 0 or 1.
    return !Response.IsStatus() &&
           (name == "EXISTS" || name == "EXPUNGE" || name == "FETCH" || name == "VANISHED");
}

std::size_t TZenkIMAP::Noop() {
    std::size_t changes = 0;
    // A NOOP gives the server a chance to report news. The events have already fired when a change
    // is counted here.
    Run("NOOP", [&](const TImapResponse& r) { changes += IsChange(r); });
    return changes;
}

std::size_t TZenkIMAP::IdleBegin() {
    if (Idling())
        return 0;
    if (!IsConnected())
        throw EImapError(EImapError::ikClosed, "Not connected to the IMAP server");
    std::size_t changes = 0;
    Guarded([&] {
        const std::string tag = NextTag();
        SendLine(tag + " IDLE");
        for (;;) {
            FDeadline = ReplyDeadline();
            TImapResponse response = FReader->Read();
            if (response.Kind == TImapResponse::rkContinue) {
                // Set only at the server's go-ahead, so a refused IDLE leaves no IDLE to end.
                FIdleTag = tag;
                return;
            }
            if (response.Kind == TImapResponse::rkTagged) {
                if (response.Tag != tag)
                    throw EImapError(EImapError::ikProtocol,
                                     "The server answered a command that was not sent");
                if (response.Name != "OK")
                    Refused(response, "IDLE");
                throw EImapError(EImapError::ikProtocol, "The server ended IDLE before it began");
            }
            HandleUntagged(response);
            changes += IsChange(response);
        }
    });
    return changes;
}

// Takes the news already received during an IDLE and returns how many changes it held. Without an
// IDLE it returns 0.
std::size_t TZenkIMAP::IdleTake() {
    if (!Idling())
        return 0;
    std::size_t changes = 0;
    Guarded([&] {
        // A close is only noted here: the complete lines that came before it are read first, and
        // the exception follows. A last BYE is thus reported with its own text.
        const bool open = IsConnected() && FSource->FillNow();
        // A literal's rest may still be on its way: the command's deadline bounds that wait.
        // A tagged answer here is the server ending the IDLE itself.
        while (Idling() && FSource->HasLine(FReader->MaxLineLength))
            if (!ReadIdleResponse(changes))
                return;
        if (!open)
            throw EImapError(EImapError::ikClosed, "The server closed the connection");
    });
    return changes;
}

std::size_t TZenkIMAP::IdleEnd() {
    if (!Idling())
        return 0;
    if (!IsConnected()) {
        // Cleared before the throw; otherwise the next command would try again to end an IDLE that
        // went with its connection.
        FIdleTag.clear();
        throw EImapError(EImapError::ikClosed, "The server closed the connection");
    }
    std::size_t changes = 0;
    Guarded([&] {
        // DONE goes without a tag. The server may still send changes before the tagged answer, so
        // reading goes on until that arrives.
        SendLine("DONE");
        while (ReadIdleResponse(changes)) {
        }
    });
    return changes;
}

// Reads one response of a running IDLE and returns false once its tagged answer has ended it. The
// answer is matched with FIdleTag, so it must still be set.
bool TZenkIMAP::ReadIdleResponse(std::size_t& Changes) {
    FDeadline = ReplyDeadline();
    TImapResponse response = FReader->Read();
    if (response.Kind == TImapResponse::rkContinue)
        throw EImapError(EImapError::ikProtocol, "The server asked for more of IDLE twice");
    if (response.Kind == TImapResponse::rkTagged) {
        if (response.Tag != FIdleTag)
            throw EImapError(EImapError::ikProtocol, "The server answered a command that was not sent");
        // Cleared before the result is judged: after a refusal Guarded keeps the connection, and a
        // tag left behind would make the next command send DONE.
        FIdleTag.clear();
        if (response.Name != "OK")
            Refused(response, "IDLE");
        return false;
    }
    HandleUntagged(response);
    Changes += IsChange(response);
    return true;
}

void TZenkIMAP::Idle(std::int64_t MaxMs) {
    if (Idling())
        IdleEnd();
    // A negative MaxMs counts as 0, and anything above IdleLimitMs is cut to it. FStopIdle is
    // cleared next, so only a stop requested after that ends the wait.
    const std::int64_t until = NowMs() + std::max<std::int64_t>(0, std::min(MaxMs, IdleLimitMs));
    FStopIdle = false;
    // Without IDLE nothing is sent while waiting; a single NOOP at the end collects what has
    // happened.
    if (!HasCapability("IDLE")) {
        while (!FStopIdle && !FAbortFlag && NowMs() < until)
            WaitForMessages(static_cast<int>(std::max<std::int64_t>(until - NowMs(), 0)));
        Noop();
        return;
    }
    IdleBegin();
    Guarded([&] {
        // Needed only as an argument, since the news itself reaches the caller through the events.
        std::size_t changes = 0;
        for (;;) {
            // Waiting for news: the wait ends on data, on the deadline, on a close or an abort.
            while (!FStopIdle && NowMs() < until && !FSource->Buffered() && !DataAvailable()) {
                if (FAbortFlag) {
                    const bool timedOut = TimedOut();
                    // Cleared so that it does not reach a later command. The exception then passes
                    // Guarded, which closes the connection.
                    FAbortFlag = false;
                    throw EAbortError("IDLE aborted",
                                      timedOut ? TSockFailure::sfTimedOut : TSockFailure::sfAborted,
                                      TSockWait::swReply);
                }
                if (!IsConnected())
                    throw EImapError(EImapError::ikClosed, "The server closed the connection");
                // May return for an unrelated event, so the conditions above are tested again each
                // time.
                WaitForMessages(static_cast<int>(std::max<std::int64_t>(until - NowMs(), 0)));
            }
            if (FStopIdle || NowMs() >= until)
                break;
            if (!ReadIdleResponse(changes))
                return; // the server ended the IDLE itself
        }
    });
    // Does nothing if the server has ended the IDLE itself, as FIdleTag is then already empty.
    IdleEnd();
}
