/*
 * Speaks the client side of POP3: greeting, capabilities, STLS, login, listing, fetching and
 * deleting. Command sends one line and gets its status from ReadReply; a multi-line answer is then
 * read with ReadDataLine, which rests on ReadPiece, until the lone dot. Such an answer must be
 * read to its end before the next Command, which takes waiting bytes for a protocol error. Connect
 * fills FCapabilities and Login chooses its method from them. FetchNew ties List and Retrieve to a
 * TPop3Maildir.
 */
#include "pop3/Zenkpop3.h"

#include "codec/ZenkUUE.h"
#include "pop3/Pop3Maildir.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

std::string WithoutLineEnd(std::string Line) {
    while (!Line.empty() && (Line.back() == '\n' || Line.back() == '\r'))
        Line.pop_back();
    return Line;
}

// Changes ASCII letters only, whatever the locale, so keywords compare the same everywhere.
std::string Upper(std::string Text) {
    for (char& c : Text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return Text;
}

bool StartsWith(const std::string& Text, const char* Prefix) {
    return Text.rfind(Prefix, 0) == 0;
}

// The first word of a command, for messages: never a password.
std::string CommandName(const std::string& Line) {
    return Line.substr(0, Line.find(' '));
}

// A number of a reply: digits only, at most 19 of them.
bool ParseNumber(const std::string& Text, std::uint64_t& Value) {
    // The largest 19-digit number, 9999999999999999999, is below 2^64, so the sum cannot overflow.
    if (Text.empty() || Text.size() > 19)
        return false;
    Value = 0;
    for (const char c : Text) {
        if (c < '0' || c > '9')
            return false;
        Value = Value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

// Runs of spaces yield no empty words: "+OK  2 320" gives "+OK", "2" and "320".
std::vector<std::string> Words(const std::string& Line) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < Line.size()) {
        while (i < Line.size() && Line[i] == ' ')
            ++i;
        const std::size_t start = i;
        while (i < Line.size() && Line[i] != ' ')
            ++i;
        if (i > start)
            words.push_back(Line.substr(start, i - start));
    }
    return words;
}

// A UIDL is 1 to 70 characters from 0x21 to 0x7E (RFC 1939); a little more length is taken.
bool IsUidl(const std::string& Text) {
    if (Text.empty() || Text.size() > 512)
        return false;
    for (const unsigned char c : Text)
        if (c < 0x21 || c > 0x7E)
            return false;
    return true;
}

// Bounds the memory and time a server can use up with a LIST or UIDL answer that never ends.
constexpr std::size_t MaxListEntries = 1000000;

} // namespace

TZenkPOP3::TZenkPOP3(TComponent* AOwner) : TWirelet(AOwner) {
    // 995 is the port for POP3 with TLS from the first byte; a caller using STLS normally sets
    // 110.
    Port = 995;
}

TZenkPOP3::~TZenkPOP3() {
    BeforeDestruction();
}

bool TZenkPOP3::Offers(const std::string& Keyword) const {
    return FCapabilities.count(Keyword) != 0;
}

std::string TZenkPOP3::ReadReply(const std::string& Name) {
    const std::string reply = WithoutLineEnd(ReadLnBy(ReplyDeadline()));
    // A bare line end is empty here as well and counts as closed.
    if (reply.empty())
        throw EPop3Error(EPop3Error::ekClosed, "The server closed the connection without answering " + Name);
    if (StartsWith(reply, "+OK"))
        return reply;
    if (StartsWith(reply, "-ERR"))
        throw EPop3Error(EPop3Error::ekReply, "The server refused " + Name + ": " + reply, reply);
    throw EPop3Error(EPop3Error::ekProtocol, "The server's answer to " + Name + " is no POP3 reply: " + reply,
                     reply);
}

std::string TZenkPOP3::Command(const std::string& Line, const std::string& Shown) {
    // Shown names the command in error texts where the first word is not enough: "AUTH PLAIN"
    // instead of "AUTH".
    const std::string name = Shown.empty() ? CommandName(Line) : Shown;
    // A reply that nobody asked for would put every later answer one behind: never guess.
    char byte = 0;
    // The peek leaves the byte in place. A negative result means nothing is waiting, the normal
    // case; 0 means the peer has closed, which is left for ReadReply to report.
    if (winsock::recv(Socket, &byte, 1, winsock::MSG_PEEK) > 0)
        throw EPop3Error(EPop3Error::ekProtocol,
                         "Protocol error: the server sent a reply before it was asked");
    Writeln(Line);
    return ReadReply(name);
}

// Returns at most about BufferSize bytes of one line, its LF included. It peeks first and then
// takes exactly the bytes it wants, so what follows the LF stays for the next read. Ended is not
// touched when the peer closes, so the caller sets it to false beforehand.
std::string TZenkPOP3::ReadPiece(bool& Ended) {
    std::string piece;
    for (;;) {
        const int n = winsock::recv(Socket, Buffer, BufferSize, winsock::MSG_PEEK);
        if (n == 0)
            return piece; // the peer has closed
        if (n < 0) {
            // Nothing has come yet: one byte, within the time-out, the way every read waits.
            const std::string first = ReadBytes(1);
            if (first.empty())
                return piece;
            piece += first;
            if (first[0] == '\n') {
                Ended = true;
                return piece;
            }
            // The wait is over; the rest of what arrived is peeked at on the next round.
            continue;
        }
        if (const void* lf = std::memchr(Buffer, '\n', static_cast<std::size_t>(n))) {
            // The 1 counts the LF itself: an LF at index 4 takes 5 bytes.
            piece += ReadBytes(static_cast<std::size_t>(static_cast<const char*>(lf) - Buffer) + 1);
            Ended = true;
            return piece;
        }
        // The piece would be full without an LF. Were BufferSize 100, with 60 bytes held and 50
        // peeked, take would be 40 and the other 10 would wait for the next call.
        if (piece.size() + static_cast<std::size_t>(n) >= static_cast<std::size_t>(BufferSize)) {
            // A CR at the piece's end stays with its LF.
            std::size_t take =
                static_cast<std::size_t>(BufferSize) - std::min<std::size_t>(piece.size(), BufferSize);
            take = std::min<std::size_t>(take, static_cast<std::size_t>(n));
            // ReadDataLine strips the line end only from the piece that holds the LF, so a CR cut
            // off from it would end up in the message.
            if (take > 1 && Buffer[take - 1] == '\r')
                --take;
            piece += ReadBytes(take);
            Ended = false;
            return piece;
        }
        piece += ReadBytes(static_cast<std::size_t>(n));
    }
}

// Returns false at the closing dot. Without Whole a line must fit into one piece. With Whole a
// long line comes in several: on entry it tells whether the previous piece ended its line, on
// return whether this one did. Start with it true.
bool TZenkPOP3::ReadDataLine(std::string& Line, bool* Whole) {
    // Taken before *Whole is overwritten. A dot has a special meaning at the start of a line only,
    // not where a long line happened to be cut.
    const bool lineStart = !Whole || *Whole;
    bool ended = false;
    Line = ReadPiece(ended);
    // A blank line still has its LF at this point, so an empty piece can only mean that no more
    // data came.
    if (Line.empty())
        throw EPop3Error(EPop3Error::ekClosed, "The server closed the connection in the middle of an answer");
    if (!ended && !Whole)
        throw EPop3Error(EPop3Error::ekTooLarge, "A line of the server's answer is longer than 64 KiB");
    if (ended)
        Line = WithoutLineEnd(std::move(Line));
    if (Whole)
        *Whole = ended;
    if (!lineStart)
        return true;
    if (ended && Line == ".")
        return false;
    // The server doubles a leading dot so that text is not taken for the end: "..x" becomes ".x".
    if (!Line.empty() && Line[0] == '.')
        Line.erase(0, 1);
    return true;
}

void TZenkPOP3::AskCapabilities() {
    // Cleared because Connect asks a second time after STLS, and the earlier answers must not
    // survive that.
    FCapabilities.clear();
    FHasCapa = false;
    try {
        Command("CAPA");
    } catch (const EPop3Error& e) {
        // FHasCapa stays false, by which Login knows that USER was never ruled out.
        if (e.Kind == EPop3Error::ekReply)
            return; // a server of RFC 1939 alone: no capabilities known
        throw;
    }
    FHasCapa = true;
    std::string line;
    std::size_t count = 0;
    while (ReadDataLine(line)) {
        if (++count > 1000)
            throw EPop3Error(EPop3Error::ekTooLarge, "The server's CAPA answer does not end");
        const std::vector<std::string> words = Words(Upper(line));
        if (words.empty())
            continue;
        // "SASL PLAIN LOGIN" is stored as "SASL", "SASL PLAIN" and "SASL LOGIN". Everything is in
        // upper case, so Offers must be asked in upper case.
        FCapabilities.insert(words[0]);
        if (words[0] == "SASL")
            for (std::size_t i = 1; i < words.size(); ++i)
                FCapabilities.insert("SASL " + words[i]);
    }
}

void TZenkPOP3::Login() {
    if (!TlsActive())
        throw EPop3Error(EPop3Error::ekNotEncrypted,
                         "The connection is not encrypted, so the password was not sent: choose STLS or TLS");
    // A line break would end the command and turn the rest into another one; a NUL would shift the
    // fields of AUTH PLAIN. The length 3 is needed because the literal would otherwise end before
    // its NUL.
    for (const std::string* value : {&UserName, &Password})
        if (value->find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
            throw EPop3Error(EPop3Error::ekValue,
                             "The user name or password holds a line break or NUL; nothing was sent");
    // Call it only inside a catch block: the bare throw passes on the exception being handled. A
    // -ERR becomes ekLoginRefused, while a lost connection or protocol error keeps its kind.
    auto refused = [](const EPop3Error& e) {
        if (e.Kind != EPop3Error::ekReply)
            throw;
        return EPop3Error(EPop3Error::ekLoginRefused, "The server refused the login: " + e.Line, e.Line);
    };
    if (Offers("SASL PLAIN")) {
        ReportStatus(4, "AUTH PLAIN ****");
        try {
            // PLAIN is an empty authorization identity, NUL, user, NUL, password: "bob" with "pw"
            // gives NUL, "bob", NUL, "pw" before Base64.
            Command("AUTH PLAIN " + Base64Text(std::string(1, '\0') + UserName + '\0' + Password),
                    "AUTH PLAIN");
        } catch (const EPop3Error& e) {
            throw refused(e);
        }
        return;
    }
    // A server that did not answer CAPA has not said what it offers, so USER is tried there.
    if (FHasCapa && !Offers("USER"))
        throw EPop3Error(EPop3Error::ekNoLoginMethod,
                         "The server offers no login this program knows (USER or SASL PLAIN)");
    ReportStatus(4, "USER/PASS ****");
    try {
        // PASS goes out only after +OK to USER, since Command throws on anything else.
        Command("USER " + UserName, "USER");
        Command("PASS " + Password, "PASS");
    } catch (const EPop3Error& e) {
        throw refused(e);
    }
}

// Runs while another exception is being handled, so nothing may escape from it. It calls the base
// Disconnect because this class's own would send QUIT again and could throw its reply.
void TZenkPOP3::CloseAfterFailure(bool SayQuit) {
    try {
        if (SayQuit && IsConnected()) {
            Writeln("QUIT");
            ReadLnBy(ReplyDeadline());
        }
    } catch (...) {
        // The first failure is the one to report.
    }
    try {
        TWirelet::Disconnect();
    } catch (...) {
    }
}

void TZenkPOP3::Connect() {
    FCapabilities.clear();
    FHasCapa = false;
    TWirelet::Connect();
    try {
        // With psTLS the handshake comes before the greeting; with psStartTLS it has to wait for
        // the plain greeting and CAPA.
        if (Security == psTLS)
            StartTLS(Host, CAFile);
        ReadReply("the greeting");
        AskCapabilities();
        if (Security == psStartTLS) {
            // There is no falling back to an unencrypted session when STLS was asked for.
            if (!Offers("STLS"))
                throw EPop3Error(EPop3Error::ekNoStls, "Server does not offer STLS");
            Command("STLS");
            // Bytes sent together with the go-ahead would be read later as if they had come
            // over TLS: such a server is not talked to any further.
            char byte = 0;
            if (winsock::recv(Socket, &byte, 1, winsock::MSG_PEEK) > 0)
                throw EPop3Error(EPop3Error::ekProtocol,
                                 "Protocol error: the server sent data after agreeing to start TLS");
            StartTLS(Host, CAFile);
            // What was said before TLS may have been forged: asked again.
            AskCapabilities();
        }
        // An empty user name leaves the session connected but not logged in.
        if (!UserName.empty())
            Login();
    } catch (const ESockError&) {
        // A broken TLS session or socket takes no QUIT.
        CloseAfterFailure(false);
        throw;
    } catch (const EPop3Error& e) {
        // After injected bytes nothing more is said.
        CloseAfterFailure(e.Kind != EPop3Error::ekProtocol && e.Kind != EPop3Error::ekClosed);
        throw;
    } catch (...) {
        CloseAfterFailure(true);
        throw;
    }
}

void TZenkPOP3::Disconnect() {
    // With no connection there is nobody to send QUIT to, but the base class still gets its call.
    if (!IsConnected()) {
        TWirelet::Disconnect();
        return;
    }
    // By RFC 1939 the server removes the deleted messages at QUIT, so a refusal matters to the
    // caller. It is held back until the socket is closed and then thrown.
    std::exception_ptr failure;
    try {
        Command("QUIT");
    } catch (...) {
        failure = std::current_exception();
    }
    TWirelet::Disconnect();
    if (failure)
        std::rethrow_exception(failure);
}

void TZenkPOP3::Stat(int& Count, std::uint64_t& Size) {
    const std::string reply = Command("STAT");
    const std::vector<std::string> words = Words(reply);
    std::uint64_t count = 0;
    // "+OK 2 320" gives 2 messages and 320 bytes; words after these are ignored. The upper bound
    // makes the cast to int below exact.
    if (words.size() < 3 || !ParseNumber(words[1], count) || !ParseNumber(words[2], Size) ||
        count > 0x7FFFFFFF)
        throw EPop3Error(EPop3Error::ekProtocol, "The server's answer to STAT is no count: " + reply, reply);
    Count = static_cast<int>(count);
}

// LIST supplies numbers and sizes, then UIDL adds the ids to the same entries. An entry that UIDL
// does not mention keeps an empty Uidl, which FetchNew skips.
std::vector<TPop3Entry> TZenkPOP3::List() {
    std::vector<TPop3Entry> entries;
    auto readList = [this](const char* Name, auto&& Take) {
        Command(Name);
        std::string line;
        std::size_t count = 0;
        while (ReadDataLine(line)) {
            if (++count > MaxListEntries)
                throw EPop3Error(EPop3Error::ekTooLarge,
                                 std::string("The server's ") + Name + " answer does not end");
            const std::vector<std::string> words = Words(line);
            std::uint64_t number = 0;
            // Message numbers start at 1, and the upper bound lets them fit an int.
            if (words.size() < 2 || !ParseNumber(words[0], number) || number == 0 || number > 0x7FFFFFFF)
                throw EPop3Error(EPop3Error::ekProtocol,
                                 std::string("A line of ") + Name + " is not understood: " + line, line);
            Take(static_cast<int>(number), words[1], line);
        }
    };
    readList("LIST", [&](int Number, const std::string& Value, const std::string& Line) {
        TPop3Entry entry;
        entry.Number = Number;
        if (!ParseNumber(Value, entry.Size))
            throw EPop3Error(EPop3Error::ekProtocol, "A line of LIST is not understood: " + Line, Line);
        entries.push_back(entry);
    });
    try {
        // Moves forward only, through both lists at once. With LIST giving 1, 3, 4 and UIDL giving
        // 2, 3, the 2 stops at entry 3 without a match and the 3 then fills it.
        std::size_t next = 0;
        readList("UIDL", [&](int Number, const std::string& Value, const std::string& Line) {
            if (!IsUidl(Value))
                throw EPop3Error(EPop3Error::ekProtocol, "A line of UIDL is not understood: " + Line, Line);
            // Both lists come in number order; a number LIST did not give is not taken.
            while (next < entries.size() && entries[next].Number < Number)
                ++next;
            if (next < entries.size() && entries[next].Number == Number)
                entries[next].Uidl = Value;
        });
    } catch (const EPop3Error& e) {
        // Only a -ERR means that UIDL is missing; a broken or endless answer is passed on as it
        // is.
        if (e.Kind != EPop3Error::ekReply)
            throw;
        throw EPop3Error(EPop3Error::ekNoUidl,
                         "The server does not tell lasting message ids (UIDL): " + e.Line, e.Line);
    }
    return entries;
}

std::string TZenkPOP3::Top(int Number, int Lines) {
    Command("TOP " + std::to_string(Number) + " " + std::to_string(Lines));
    std::string out, line;
    while (ReadDataLine(line)) {
        // Tested before appending, with 1 for the LF, so out never grows past MaxMessageSize.
        if (out.size() + line.size() + 1 > MaxMessageSize)
            throw EPop3Error(EPop3Error::ekTooLarge, "The message's header is larger than the limit");
        out += line;
        out += '\n';
    }
    return out;
}

// Hands the message to Sink in blocks, so it is never held in memory whole. Line ends become LF
// and doubled dots are undone. Sink may already have had data when this throws, so the receiver
// must be able to discard it, as Deliver does.
void TZenkPOP3::Retrieve(int Number, const std::function<void(const char* Data, std::size_t Size)>& Sink) {
    Command("RETR " + std::to_string(Number));
    std::string block, line;
    block.reserve(BufferSize + 1024);
    std::uint64_t total = 0;
    // Whole: the piece read ended its line (the next piece starts a line).
    bool whole = true;
    while (ReadDataLine(line, &whole)) {
        // Counts 1 for a line end with each piece, also where a long line goes on, so the total
        // can run slightly high but never low.
        total += line.size() + 1;
        if (total > MaxMessageSize)
            throw EPop3Error(EPop3Error::ekTooLarge, "The message is larger than the limit");
        block += line;
        // A piece from the middle of a long line gets no LF, so the line comes out joined again.
        if (whole)
            block += '\n';
        if (block.size() >= static_cast<std::size_t>(BufferSize)) {
            Sink(block.data(), block.size());
            block.clear();
        }
    }
    // The last block is usually shorter; an empty message never reaches Sink.
    if (!block.empty())
        Sink(block.data(), block.size());
}

// Only marks the message: by RFC 1939 it goes when the session ends with QUIT, so Disconnect has
// to follow.
void TZenkPOP3::Delete(int Number) {
    Command("DELE " + std::to_string(Number));
}

// Messages stored before a failure stay in Store, and the next call passes over them.
std::vector<std::string> TZenkPOP3::FetchNew(TPop3Maildir& Store,
                                             const std::function<void(const std::string& Path)>& Fetched) {
    std::vector<std::string> files;
    // List has read both answers to their end before the first RETR is sent.
    for (const TPop3Entry& entry : List()) {
        // Known is asked afresh for each entry, so a second message with the same UIDL in one
        // listing is skipped once the first is stored.
        if (entry.Uidl.empty() || Store.Known(entry.Uidl))
            continue;
        // Refuses by the announced size before anything is transferred; Retrieve counts the real
        // bytes because the two may differ.
        if (entry.Size > MaxMessageSize)
            throw EPop3Error(EPop3Error::ekTooLarge, "A message is larger than the limit");
        // Retrieve runs inside Deliver, so an exception from the network or from write makes
        // Deliver remove the temporary file, and the UIDL stays unknown.
        files.push_back(Store.Root() + "/" + Store.Deliver(entry.Uidl, [&](int Fd) {
            Retrieve(entry.Number, [Fd](const char* Data, std::size_t Size) {
                while (Size > 0) {
                    // write may take only part of the block: 4096 of 10000 bytes leaves 5904 for
                    // the next round.
                    const ssize_t n = ::write(Fd, Data, Size);
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n <= 0)
                        throw EPop3Error(EPop3Error::ekStore, std::string("Cannot write the mail folder: ") +
                                                                  std::strerror(errno));
                    Data += n;
                    Size -= static_cast<std::size_t>(n);
                }
            });
        }));
        // Called once the file and its index entry are saved and the RETR answer is fully read, so
        // the callback can send commands of its own.
        if (Fetched)
            Fetched(files.back());
    }
    return files;
}
