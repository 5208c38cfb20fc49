#include "Zenksmtp.h"

#include "BodyText.h"
#include "ContentTypes.h"
#include "LocalNames.h"
#include "SmtpErrors.h"
#include "SmtpReply.h"
#include "codec/EncodedWords.h"
#include "codec/HeaderFolding.h"
#include "codec/QuotedPrintable.h"
#include "platform/core/SysUtils.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <sys/stat.h>

namespace {

const char* const CRLF = "\r\n";

// The longest text one Write of the socket engine can send.
constexpr size_t MaxWriteLength = 65535;
// The longest command one Writeln can send.
constexpr size_t MaxCommandLength = 65533;

bool HasLineBreakOrNul(const std::string& Text) {
    return Text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

void CheckHeaderValue(const char* What, const std::string& Value) {
    if (HasLineBreakOrNul(Value))
        throw ESmtpError(ESmtpError::ekMessage,
                         std::string("The ") + What +
                             " holds a line break or NUL character; the message was not sent");
}

void CheckCommandValue(const char* What, const std::string& Value) {
    if (HasLineBreakOrNul(Value))
        throw ESmtpError(ESmtpError::ekMessage, std::string("The ") + What +
                                                    " holds a line break or NUL character; nothing was sent");
}

// A mailbox as readers expect it: "name <address>", the name quoted or encoded as it needs.
std::string Mailbox(const std::string& Name, const std::string& Address, const std::string& Charset) {
    const std::string name = Trimmed(Name);
    if (name.empty())
        return "<" + Address + ">";
    return DisplayName(name, Charset) + " <" + Address + ">";
}

// A recipient entry for a header line: a display form gets its name quoted or encoded, a
// prefixed form shows the address it is sent to, a bare address stays as written.
std::string HeaderEntry(const std::string& Entry, const std::string& Charset) {
    const std::string address = TZenkSMTP::ExtractAddress(Entry);
    if (Trimmed(address).empty())
        return {};
    if (Entry.find('<') != std::string::npos)
        return Mailbox(Entry.substr(0, Entry.find('<')), address, Charset);
    return Trimmed(address);
}

// The entries of an address header, apart by ", "; entries that name no address are left out.
std::string JoinEntries(const TStringList& List, const std::string& Charset) {
    std::string result;
    for (const std::string& entry : List) {
        const std::string text = HeaderEntry(entry, Charset);
        if (text.empty())
            continue;
        if (!result.empty())
            result += ", ";
        result += text;
    }
    return result;
}

bool IsSevenBitCharset(const std::string& Charset) {
    std::string lower;
    for (char c : Charset)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.empty() || lower == "us-ascii" || lower == "ascii";
}

// Whether the text lines may go as they are: 7-bit, no NUL, no line over 998 octets, and no
// line that a mailbox would mark because it starts with "From ".
bool IsPlainSevenBit(const std::string& Text) {
    size_t lineLength = 0;
    for (size_t i = 0; i < Text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(Text[i]);
        if (c >= 0x80 || c == 0)
            return false;
        if (c == '\n') {
            lineLength = 0;
            continue;
        }
        if (lineLength == 0 && Text.compare(i, 5, "From ") == 0)
            return false;
        if (++lineLength > 999) // the CR of the line end counts here
            return false;
    }
    return true;
}

// The file-name part of an attachment path: after the last "/" (":" and "\" are part of a name).
std::string FileNamePart(const std::string& Path) {
    const size_t cut = Path.rfind('/');
    return cut == std::string::npos ? Path : Path.substr(cut + 1);
}

// "Field: value; parameter", the parameter on a folded line when the whole would pass 78 octets.
std::string WithParameter(const std::string& Field, const std::string& Parameter) {
    const std::string joined = Field + "; " + Parameter;
    return joined.size() <= 78 ? joined : Field + ";" + CRLF + " " + Parameter;
}

std::string PartHeader(const std::string& Boundary, const std::string& Name, const std::string& Type,
                       const std::string& Encoding, const std::string& Charset) {
    return "--" + Boundary + CRLF + WithParameter("Content-Type: " + Type, MimeParameter("name", Name, Charset)) +
           CRLF + "Content-Transfer-Encoding: " + Encoding + CRLF +
           WithParameter("Content-Disposition: attachment", MimeParameter("filename", Name, Charset)) + CRLF +
           CRLF;
}

// Whether a message file may go inside the mail as it stands (an attached message may only be
// 7bit, 8bit or binary): CR LF line ends only, no NUL, no line over 998 octets.
struct TMessageFileScan {
    bool Verbatim = true;
    bool SevenBit = true;
    int64_t Dots = 0; // lines that start with "." (one more octet each when stuffed)
};

TMessageFileScan ScanMessageFile(TStream& File) {
    TMessageFileScan scan;
    constexpr int32_t ReadSize = 1 << 16;
    const auto block = std::make_unique<unsigned char[]>(ReadSize);
    int64_t line = 0;
    bool afterCR = false;
    for (;;) {
        const int32_t got = File.Read(block.get(), ReadSize);
        if (got <= 0)
            break;
        for (int32_t i = 0; i < got; ++i) {
            const unsigned char c = block[i];
            if (afterCR != (c == '\n') || c == 0)
                scan.Verbatim = false;
            if (c >= 0x80)
                scan.SevenBit = false;
            if (line == 0 && c == '.')
                ++scan.Dots;
            afterCR = c == '\r';
            if (c == '\n')
                line = 0;
            else if (c != '\r' && ++line > 998)
                scan.Verbatim = false;
        }
    }
    if (afterCR)
        scan.Verbatim = false;
    File.SetPosition(0);
    return scan;
}

// The name on a uuencoded part's "begin" line: printable 7-bit octets only.
std::string UuBeginLine(const std::string& Name) {
    std::string safe;
    for (unsigned char c : Name)
        safe += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '_';
    return "begin 644 " + (safe.empty() ? std::string("attachment") : safe) + CRLF;
}

std::string WithoutLineEnd(std::string Line) {
    while (!Line.empty() && (Line.back() == '\n' || Line.back() == '\r'))
        Line.pop_back();
    return Line;
}

// The command word(s) a failure names: "MAIL FROM", "RCPT TO", "end of data".
std::string CommandName(const std::string& Command) {
    if (Command == ".")
        return "the end of data";
    const size_t colon = Command.find(':');
    return colon == std::string::npos ? Command : Command.substr(0, colon);
}

// Writes Bytes to Copy unless it has failed already; a failure is kept, never raised.
void WriteCopy(TStream& Copy, std::exception_ptr& Failure, const char* Bytes, std::size_t Size) {
    if (Failure || Size == 0)
        return;
    try {
        if (Copy.Write(Bytes, static_cast<int32_t>(Size)) != static_cast<int32_t>(Size))
            throw EWriteError("The copy of the message could not be written whole");
    } catch (...) {
        Failure = std::current_exception();
    }
}

// The body as the socket reads it; each byte read for the first time also goes to the copy,
// without the dot that stuffing put at the start of a line.
class TCopyingBody : public TStream {
public:
    TCopyingBody(TStream& Body, TStream& Copy, std::exception_ptr& Failure)
        : FBody(Body), FCopy(Copy), FFailure(Failure) {}

    int32_t Read(void* Buffer, int32_t Count) override {
        const int64_t at = FBody.Position();
        const int32_t got = FBody.Read(Buffer, Count);
        // Only bytes past those copied: a read from an earlier place copies nothing twice.
        const int64_t end = at + std::max<int32_t>(got, 0);
        if (at <= FCopied && end > FCopied) {
            const char* bytes = static_cast<const char*>(Buffer) + (FCopied - at);
            const std::size_t size = static_cast<std::size_t>(end - FCopied);
            std::string unstuffed;
            unstuffed.reserve(size);
            for (std::size_t i = 0; i < size; ++i) {
                const char c = bytes[i];
                if (!(FLineStart && c == '.'))
                    unstuffed += c;
                FLineStart = c == '\n';
            }
            FCopied = end;
            WriteCopy(FCopy, FFailure, unstuffed.data(), unstuffed.size());
        }
        return got;
    }
    int32_t Write(const void*, int32_t) override { return 0; }
    int32_t Seek(int32_t Offset, uint16_t Origin) override { return FBody.Seek(Offset, Origin); }

private:
    TStream& FBody;
    TStream& FCopy;
    std::exception_ptr& FFailure;
    int64_t FCopied = 0;
    bool FLineStart = true;
};

} // namespace

// ---- TPostMessage ----

TPostMessage::TPostMessage()
    : FAttachments(std::make_unique<TStringList>()), FToAddress(std::make_unique<TStringList>()),
      FToCarbonCopy(std::make_unique<TStringList>()), FToBlindCarbonCopy(std::make_unique<TStringList>()),
      FBody(std::make_unique<TStringList>()) {}

TPostMessage::~TPostMessage() = default;

// ---- TZenkSMTP ----

TZenkSMTP::TZenkSMTP(TComponent* AOwner)
    : TWirelet(AOwner), FPostMessage(std::make_unique<TPostMessage>()),
      FBodyStream(std::make_unique<TMessageBodyStream>()), FFinalHeader(std::make_unique<TExStringList>()),
      FRandom(std::random_device{}()) {
    Port = 25;
    OnAborted = [this](TObject* Sender) { AbortCleanup(Sender); };
    FBodyStream->OnEncoding = [this](const std::string& Entry, bool Started) {
        const TFileItem& handler = Started ? OnEncodeStart : OnEncodeEnd;
        if (handler)
            handler(Entry);
    };
    // A server answers before the end of data only to refuse the message: the send stops, and
    // the answer is read instead of being lost with the connection.
    OnDataArrival = [this](TObject*) {
        if (FInData && !FAnsweredInData && DataAvailable()) {
            FAnsweredInData = true;
            Cancel();
        }
    };
}

TZenkSMTP::~TZenkSMTP() {
    BeforeDestruction();
}

void TZenkSMTP::Abort() {
    TWirelet::Abort();
}

std::string TZenkSMTP::Transaction(const std::string& Command) {
    ReplyCode = 0;
    ReplyText = TWirelet::Transaction(Command);
    if (!ReplyText.empty())
        ReplyCode = ReplyCodeOf(ReplyText);
    return ReplyText;
}

void TZenkSMTP::AbortCleanup(TObject*) {
    if (FAnsweredInData)
        return; // the answer is read first; the delivery closes afterwards
    TWirelet::Disconnect();
    ClearInput();
}

void TZenkSMTP::ClearMessageLists() {
    FPostMessage->ToAddress().Clear();
    FPostMessage->ToCarbonCopy().Clear();
    FPostMessage->ToBlindCarbonCopy().Clear();
    FPostMessage->Attachments().Clear();
}

std::string TZenkSMTP::ExtractAddress(const std::string& Entry) {
    const size_t lt = Entry.find('<');
    if (lt != std::string::npos) {
        std::string inner = Entry.substr(lt + 1);
        inner = inner.substr(0, inner.find('<'));
        return inner.substr(0, inner.find('>'));
    }
    const size_t colon = Entry.find(':');
    if (colon != std::string::npos) {
        const std::string rest = Entry.substr(colon + 1);
        return rest.substr(0, rest.find(':'));
    }
    return Entry;
}

void TZenkSMTP::SkipContinuationLines(std::string& Reply) {
    // The whole reply must come within TimeOut, however many lines it has.
    while (!Reply.empty() && (Reply[0] == ' ' || (Reply.size() >= 4 && Reply[3] == '-')))
        Reply = ReadLnBy(FReplyDeadline);
}

std::string TZenkSMTP::Command(const std::string& Line) {
    // A reply that nobody asked for would put every later answer one behind: never guess.
    if (DataAvailable())
        throw ESmtpError(ESmtpError::ekProtocol,
                         "Protocol error: the server sent a reply before it was asked");
    FReplyDeadline = ReplyDeadline();
    return Transaction(Line);
}

// ---- Composition ----

std::string TZenkSMTP::NewBoundary() {
    std::string result(20, '=');
    result += "54535";
    std::uniform_int_distribution<int> letter(0, 24);
    for (int i = 0; i < 6; ++i)
        result += static_cast<char>('a' + letter(FRandom));
    result += "====";
    return result;
}

void TZenkSMTP::AppendBytes(const std::string& Bytes) {
    FBodyStream->AppendText(Bytes);
}

std::string TZenkSMTP::EightBitCharset() const {
    return IsSevenBitCharset(Charset) ? std::string("utf-8") : Charset;
}

// The Body entries as CR LF lines; an entry holding line breaks becomes several lines.
std::string TZenkSMTP::BodyText() const {
    std::string text;
    for (const std::string& entry : FPostMessage->Body()) {
        size_t start = 0;
        for (;;) {
            const size_t cut = entry.find_first_of("\r\n", start);
            const size_t end = cut == std::string::npos ? entry.size() : cut;
            text.append(entry, start, end - start);
            text += CRLF;
            if (cut == std::string::npos)
                break;
            start = cut + (entry[cut] == '\r' && cut + 1 < entry.size() && entry[cut + 1] == '\n' ? 2 : 1);
        }
    }
    return text;
}

// The text in its transfer encoding, dot-stuffed, into BodyStream.
void TZenkSMTP::AppendBodyText(const std::string& Text, bool QuotedPrintable) {
    std::string encoded;
    if (QuotedPrintable) {
        encoded.reserve(Text.size() + Text.size() / 2);
        for (size_t start = 0; start < Text.size();) {
            const size_t end = Text.find(CRLF, start);
            AppendQuotedPrintableLine(Text.data() + start, end - start, encoded);
            start = end + 2;
        }
    }
    const std::string& lines = QuotedPrintable ? encoded : Text;
    std::string stuffed;
    stuffed.reserve(lines.size() + 16);
    for (size_t start = 0; start < lines.size();) {
        const size_t end = lines.find('\n', start) + 1;
        if (lines[start] == '.')
            stuffed += '.';
        stuffed.append(lines, start, end - start);
        start = end;
    }
    AppendBytes(stuffed);
}

void TZenkSMTP::ComposeMessage() {
    const TPostMessage& m = *FPostMessage;

    // Nothing a header value holds may end its line or start another header.
    CheckHeaderValue("sender name", m.FromName);
    CheckHeaderValue("sender address", m.FromAddress);
    for (const std::string& entry : m.ToAddress())
        CheckHeaderValue("recipient", entry);
    for (const std::string& entry : m.ToCarbonCopy())
        CheckHeaderValue("copy recipient", entry);
    CheckHeaderValue("subject", m.Subject);
    CheckHeaderValue("mailer name", m.LocalProgram);
    CheckHeaderValue("reply address", m.ReplyTo);
    CheckHeaderValue("date", m.Date);
    CheckHeaderValue("answered message id", m.InReplyTo);
    CheckHeaderValue("thread's message ids", m.References);
    for (const std::string& path : m.Attachments())
        CheckHeaderValue("attachment's file name", FileNamePart(path));

    const std::string charset = EightBitCharset();
    TExStringList& header = *FFinalHeader;
    header.Clear();
    header.Add("From: " + Mailbox(m.FromName, m.FromAddress, charset));
    const std::string to = JoinEntries(m.ToAddress(), charset);
    if (!to.empty())
        header.Add("To: " + to);
    const std::string cc = JoinEntries(m.ToCarbonCopy(), charset);
    if (!cc.empty())
        header.Add("CC: " + cc);
    header.SetHeaderValue("Subject", UnstructuredValue(m.Subject, charset));
    header.SetHeaderValue("X-Mailer", UnstructuredValue(m.LocalProgram, charset));
    if (!m.ReplyTo.empty())
        header.SetHeaderValue("Reply-To", HeaderEntry(m.ReplyTo, charset));
    if (!m.Date.empty())
        header.SetHeaderValue("Date", UnstructuredValue(m.Date, charset));
    std::string domain = DomainOfAddress(ExtractAddress(m.FromAddress));
    if (domain.empty())
        domain = FHeloName.empty() ? HeloNameFor(UserID, 0) : FHeloName;
    header.SetHeaderValue("Message-ID", NewMessageId(domain));
    if (!m.InReplyTo.empty())
        header.SetHeaderValue("In-Reply-To", m.InReplyTo);
    if (!m.References.empty())
        header.SetHeaderValue("References", m.References);
    header.Add("Mime-Version: 1.0");

    const std::string text = BodyText();
    TBodyTextScan fileScan;
    std::unique_ptr<TFileStream> bodyFile;
    if (!m.BodyFile.empty()) {
        bodyFile = std::make_unique<TFileStream>(m.BodyFile, fmOpenRead | fmShareDenyWrite);
        fileScan = ScanBodyText(*bodyFile);
    }
    const std::string textCharset =
        IsSevenBit(text) && fileScan.SevenBit ? std::string("us-ascii") : charset;
    const bool plain = IsPlainSevenBit(text) && fileScan.Plain;
    const std::string transfer = plain ? "7bit" : "quoted-printable";
    const auto appendText = [&] {
        AppendBodyText(text, !plain);
        if (bodyFile)
            FBodyStream->AppendTextFile(std::move(bodyFile),
                                        plain ? fileScan.PlainSize : fileScan.QuotedPrintableSize, !plain);
    };
    const bool multipart = m.Attachments().Count() > 0;
    if (multipart) {
        FBoundary = NewBoundary();
        header.Add("Content-Type: multipart/mixed; boundary=\"" + FBoundary + "\"");
    } else {
        static const char* const types[] = {"text/plain", "text/enriched", "text/sgml",
                                            "text/tab-separated-values", "text/html"};
        const int index = SubType <= mtHtml ? SubType : mtPlain;
        header.Add(std::string("Content-Type: ") + types[index] + "; charset=" + textCharset);
        header.Add("Content-Transfer-Encoding: " + transfer);
    }

    FNeeds8BitMime = false;
    FBodyStream->Clear();
    if (!multipart) {
        appendText();
        return;
    }
    AppendBytes("--" + FBoundary + CRLF + "Content-Type: text/plain; charset=" + textCharset + CRLF +
                "Content-Transfer-Encoding: " + transfer + CRLF + CRLF);
    appendText();
    FNeeds8BitMime = false;
    for (int i = 1; i <= m.Attachments().Count(); ++i)
        EncodeAttachment(i);
    if (FNeeds8BitMime)
        header.Add("Content-Transfer-Encoding: 8bit");
    AppendBytes("--" + FBoundary + "--" + CRLF);
    // Stream positions are 32-bit: a longer body could not be sent whole.
    if (FBodyStream->TotalSize() > INT32_MAX)
        throw ESmtpError(ESmtpError::ekMessage, "The message is " + std::to_string(FBodyStream->TotalSize()) +
                                                    " bytes when encoded, more than the " +
                                                    std::to_string(INT32_MAX) +
                                                    " bytes one message can have; nothing was sent");
}

void TZenkSMTP::EncodeAttachment(int Number) {
    const std::string entry = FPostMessage->Attachments()[Number - 1];
    const std::string name = FileNamePart(entry);
    const std::string type = ContentTypeOfFile(name);

    // A pipe would hold the open for ever, a device would give no end or no bytes. (A folder
    // fails to open as a file.)
    struct stat status {};
    if (::stat(entry.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode))
        throw ESmtpError(ESmtpError::ekMessage,
                         "The attachment is not a regular file: " + entry + "; nothing was sent");
    std::unique_ptr<TFileStream> file;
    try {
        file = OpenAttachment ? OpenAttachment(entry)
                              : std::make_unique<TFileStream>(entry, fmOpenRead | fmShareDenyWrite);
    } catch (const EFOpenError&) {
        if (OnAttachmentNotFound)
            OnAttachmentNotFound(entry);
        throw;
    }
    if (::stat(entry.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        throw EReadError("Cannot read file " + ExpandFileName(entry) + ": not a regular file");
    if (type == "message/rfc822" && EncodeType == uuMime) {
        // An attached message keeps its bytes: 7bit, or 8bit where the server takes 8BITMIME.
        // No other encoding is allowed for message/rfc822, so one that cannot go so (bare line
        // ends, NUL, long lines, 8-bit octets without 8BITMIME) goes as a base64 file of its bytes.
        const TMessageFileScan scan = ScanMessageFile(*file);
        if (scan.Verbatim && (scan.SevenBit || FOffers8BitMime)) {
            FNeeds8BitMime = FNeeds8BitMime || !scan.SevenBit;
            AppendBytes(PartHeader(FBoundary, name, type, scan.SevenBit ? "7bit" : "8bit", EightBitCharset()));
            const int64_t size = static_cast<int64_t>(status.st_size);
            FBodyStream->AppendMessageFile(std::move(file), size, size + scan.Dots, entry);
            // The line end before the boundary belongs to the boundary, not to the message.
            AppendBytes(CRLF);
            return;
        }
    }
    AppendBytes(PartHeader(FBoundary, name,
                           type == "message/rfc822" ? "application/octet-stream" : type,
                           EncodeType == uuCode ? "x-uuencode" : "base64", EightBitCharset()));
    // Readers find uuencoded lines between "begin" and "end".
    if (EncodeType == uuCode)
        AppendBytes(UuBeginLine(name));
    // The file is encoded and dot-stuffed as the body is sent, a block at a time; its size now is
    // the size sent. OnEncodeStart and OnEncodeEnd come when the encoder really gets there.
    FBodyStream->AppendAttachment(std::move(file), static_cast<int64_t>(status.st_size), EncodeType, entry);
    if (EncodeType == uuCode)
        AppendBytes("end\r\n");
}

// ---- Dialogue ----

std::string TZenkSMTP::HeloNameFor(const std::string& Name, uint32_t LocalAddress) {
    if (IsQualifiedHeloName(Name))
        return Name;
    const std::string machine = MachineDomainName();
    if (!machine.empty())
        return machine;
    if (LocalAddress != 0)
        return AddressLiteral(LocalAddress);
    return "localhost";
}

void TZenkSMTP::SayHelo(std::string& Reply) {
    AskOnceThenRetry<ESmtpError>(
        [&] {
            CheckCommandValue("HELO name", UserID);
            FHeloName = HeloNameFor(UserID, LocalAddress());
            Reply = Command("HELO " + FHeloName);
            if (Reply.empty())
                throw ESmtpError(ESmtpError::ekClosed,
                                 "The server closed the connection instead of answering HELO");
            SkipContinuationLines(Reply);
            if (Reply.empty())
                throw ESmtpError(ESmtpError::ekClosed,
                                 "The server closed the connection while answering HELO");
            return ReplyCodeOf(Reply) < 300;
        },
        OnAuthenticationFailed,
        [&] {
            return ESmtpError::Refusal(Reply, ESmtpError::ekReply,
                                       "Authentication failed: " + WithoutLineEnd(Reply));
        });
}

bool TZenkSMTP::SayEhlo(std::string& Reply) {
    CheckCommandValue("HELO name", UserID);
    FHeloName = HeloNameFor(UserID, LocalAddress());
    Reply = Command("EHLO " + FHeloName);
    if (Reply.empty())
        throw ESmtpError(ESmtpError::ekClosed, "The server closed the connection instead of answering EHLO");
    FSizeLimit = 0;
    FOffersStartTls = false;
    FOffersSmtpUtf8 = false;
    FOffers8BitMime = false;
    FAuthMechanisms.clear();
    // Every line but the first names an extension.
    bool first = true;
    for (;;) {
        std::string line = WithoutLineEnd(Reply);
        if (!first && line.size() > 4) {
            std::string keywords = line.substr(4);
            std::transform(keywords.begin(), keywords.end(), keywords.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
            if (keywords == "STARTTLS")
                FOffersStartTls = true;
            else if (keywords == "SMTPUTF8")
                FOffersSmtpUtf8 = true;
            else if (keywords == "8BITMIME")
                FOffers8BitMime = true;
            else if (keywords.rfind("SIZE", 0) == 0 && keywords.size() > 5)
                FSizeLimit = std::strtoll(keywords.c_str() + 5, nullptr, 10);
            else if (keywords.rfind("AUTH", 0) == 0 && keywords.size() > 5)
                FAuthMechanisms += " " + keywords.substr(5) + " ";
        }
        first = false;
        if (!(Reply.size() >= 4 && Reply[3] == '-'))
            break;
        Reply = ReadLnBy(FReplyDeadline);
        if (Reply.empty())
            throw ESmtpError(ESmtpError::ekClosed, "The server closed the connection while answering EHLO");
    }
    return ReplyCodeOf(Reply) >= 200 && ReplyCodeOf(Reply) < 300;
}

namespace {
// The failure of a login whose answer was Reply instead of the go-ahead or the acceptance.
ESmtpError LoginFailure(const std::string& Reply) {
    ESmtpError failure = ESmtpError::Refusal(Reply);
    if (failure.Code == 535 || failure.Code == 534 || failure.EnhancedCode == "5.7.8")
        failure.Kind = ESmtpError::ekLoginRefused;
    else if (failure.Code < 400)
        // A further challenge, or an acceptance where a challenge belonged: no login this client
        // can finish.
        return ESmtpError::Refusal(Reply, ESmtpError::ekProtocol,
                                   "The server did not finish the login as expected: " +
                                       WithoutLineEnd(Reply));
    return failure;
}
} // namespace

void TZenkSMTP::Authenticate() {
    if (!TlsActive())
        throw ESmtpError(
            ESmtpError::ekNotEncrypted,
            "The connection is not encrypted, so the password was not sent: choose STARTTLS or TLS");
    auto offers = [this](const char* Mechanism) {
        return FAuthMechanisms.find(std::string(" ") + Mechanism + " ") != std::string::npos;
    };
    std::string reply;
    if (offers("PLAIN")) {
        ReportStatus(4, "AUTH PLAIN ****");
        if (Exchange("AUTH PLAIN " + Base64Text(std::string(1, '\0') + UserName + '\0' + Password), reply,
                     "AUTH PLAIN") != 235)
            throw LoginFailure(reply);
    } else if (offers("LOGIN")) {
        ReportStatus(4, "AUTH LOGIN ****");
        if (Exchange("AUTH LOGIN", reply) != 334 ||
            Exchange(Base64Text(UserName), reply, "AUTH LOGIN") != 334 ||
            Exchange(Base64Text(Password), reply, "AUTH LOGIN") != 235)
            throw LoginFailure(reply);
    } else {
        throw ESmtpError(ESmtpError::ekNoLoginMethod,
                         "The server offers no login this program knows (PLAIN or LOGIN)");
    }
}

void TZenkSMTP::Connect() {
    const bool setBusy = !FBusy;
    FBusy = true;
    bool accepted = false;
    // An address outside ASCII needs the server's SMTPUTF8, which only EHLO tells.
    bool utf8Address = !IsSevenBit(FPostMessage->FromAddress);
    for (const TStringList* list :
         {&FPostMessage->ToAddress(), &FPostMessage->ToCarbonCopy(), &FPostMessage->ToBlindCarbonCopy()})
        for (const std::string& entry : *list)
            utf8Address = utf8Address || !IsSevenBit(ExtractAddress(entry));
    // So does an attached message that may go as 8bit (8BITMIME).
    bool attachedMessage = false;
    for (const std::string& entry : FPostMessage->Attachments())
        attachedMessage = attachedMessage || ContentTypeOfFile(FileNamePart(entry)) == "message/rfc822";
    const bool extended = Security != smNone || !UserName.empty() || utf8Address || attachedMessage;
    FSizeLimit = 0;
    FOffersStartTls = false;
    FOffersSmtpUtf8 = false;
    FOffers8BitMime = false;
    FAuthMechanisms.clear();
    try {
        CheckCommandValue("HELO name", UserID);
        TWirelet::Connect();
        // Commands and the end-of-data line are small writes: they must not wait for the peer's
        // delayed acknowledgement of the previous one.
        SetNoDelay(true);
        try {
            if (Security == smTLS)
                StartTLS(Host, CAFile);
            FReplyDeadline = ReplyDeadline();
            std::string reply = ReadLn();
            if (reply.empty())
                throw ESmtpError(ESmtpError::ekClosed,
                                 "The server closed the connection instead of greeting");
            SkipContinuationLines(reply);
            if (reply.empty())
                throw ESmtpError(ESmtpError::ekClosed,
                                 "The server closed the connection during its greeting");
            if (ReplyCodeOf(reply) >= 400)
                throw ESmtpError::Refusal(reply);
            if (!extended) {
                SayHelo(reply);
            } else if (!SayEhlo(reply)) {
                // Without EHLO there is no STARTTLS and no login.
                if (Security == smStartTLS || !UserName.empty())
                    throw ESmtpError::Refusal(reply);
                SayHelo(reply);
            } else {
                if (Security == smStartTLS) {
                    if (!FOffersStartTls)
                        throw ESmtpError(ESmtpError::ekNoStartTls, "Server does not offer STARTTLS");
                    if (Exchange("STARTTLS", reply) != 220)
                        throw ESmtpError::Refusal(reply);
                    StartTLS(Host, CAFile);
                    if (!SayEhlo(reply))
                        throw ESmtpError::Refusal(reply);
                }
                if (!UserName.empty())
                    Authenticate();
            }
            accepted = true;
        } catch (const ESockError&) {
            // A broken TLS session or socket takes no QUIT.
            CloseAfterFailure(!extended);
            throw;
        } catch (...) {
            CloseAfterFailure(true);
            throw;
        }
    } catch (...) {
        if (setBusy)
            FBusy = false;
        throw;
    }
    if (setBusy)
        FBusy = false;
    if (accepted && OnConnect)
        OnConnect(this);
}

void TZenkSMTP::CloseAfterFailure(bool SayQuit) {
    // The failure that ended the dialogue is the one to report: after a time-out or an abort the
    // socket is already closed, and the QUIT attempt's own failure would only hide why.
    try {
        if (SayQuit)
            Disconnect();
        else if (IsConnected())
            TWirelet::Disconnect();
    } catch (...) {
    }
}

void TZenkSMTP::Disconnect() {
    // QUIT goes out even after an abort.
    FAbortFlag = false;
    std::string reply;
    int code = 0;
    try {
        FReplyDeadline = ReplyDeadline();
        reply = Transaction("QUIT");
        SkipContinuationLines(reply);
        code = ReplyCodeOf(reply);
    } catch (...) {
        TWirelet::Disconnect();
        throw;
    }
    TWirelet::Disconnect();
    if (code > 339)
        throw ESmtpError::Refusal(reply);
}

int TZenkSMTP::Exchange(const std::string& Line, std::string& Reply, const std::string& Shown) {
    const std::string name = Shown.empty() ? CommandName(Line) : Shown;
    Reply = Command(Line);
    if (Reply.empty())
        throw ESmtpError(ESmtpError::ekClosed, "The server closed the connection without answering " + name);
    // Real reply codes are three digits from 100 to 599; anything else does not say the step passed.
    if (ReplyCode < 100 || ReplyCode > 599)
        throw ESmtpError(ESmtpError::ekProtocol,
                         "The server's answer to " + name + " has no reply code: " + WithoutLineEnd(Reply));
    SkipContinuationLines(Reply);
    if (Reply.empty())
        throw ESmtpError(ESmtpError::ekClosed, "The server closed the connection while answering " + name);
    // A reply of several lines is decided by its last one.
    return ReplyCodeOf(Reply);
}

std::exception_ptr TZenkSMTP::RefusalBeforeEndOfData() {
    try {
        try {
            throw;
        } catch (const EAbortError& e) {
            // The user's own abort is the reason, unless the server's answer caused it.
            if (e.Kind == TSockFailure::sfAborted && !FAnsweredInData)
                return nullptr;
        } catch (const ESockError&) {
        }
    } catch (...) {
        return nullptr; // not the connection's failure (the attachment's, the server's reply)
    }
    try {
        if (!DataAvailable())
            return nullptr;
        FAbortFlag = false;
        FReplyDeadline = NowMs() + (TimeOut > 0 ? TimeOut : 5000);
        std::string reply = ReadLnBy(FReplyDeadline);
        SkipContinuationLines(reply);
        const int code = ReplyCodeOf(reply);
        if (code < 400 || code > 599)
            return nullptr;
        return std::make_exception_ptr(ESmtpError::Refusal(reply));
    } catch (...) {
        return nullptr; // nothing readable: the connection's own failure stays the one reported
    }
}

// Everything a command line or the header block will carry, checked before the first command.
void TZenkSMTP::CheckEnvelope() {
    const TPostMessage& m = *FPostMessage;
    CheckCommandValue("sender address", m.FromAddress);
    for (const TStringList* list : {&m.ToAddress(), &m.ToCarbonCopy(), &m.ToBlindCarbonCopy()})
        for (const std::string& entry : *list) {
            CheckCommandValue("recipient", entry);
            if (entry.size() > MaxCommandLength - 16)
                throw ESmtpError(ESmtpError::ekMessage, "A recipient is too long; nothing was sent");
        }
    if (m.FromAddress.size() > MaxCommandLength - 16)
        throw ESmtpError(ESmtpError::ekMessage, "The sender address is too long; nothing was sent");
    // An address goes into its command as one parameter: nothing that would end it or add another.
    FNeedsSmtpUtf8 = false;
    auto checkAddress = [this](const char* What, const std::string& Address) {
        if (Address.find_first_of("<>,;") != std::string::npos)
            throw ESmtpError(ESmtpError::ekMessage, std::string("The ") + What + " " + Address +
                                                        " is not one address; nothing was sent");
        if (!IsSevenBit(Address)) {
            if (!FOffersSmtpUtf8)
                throw ESmtpError(
                    ESmtpError::ekMessage,
                    std::string("The ") + What + " " + Address +
                        " holds characters outside ASCII and the server does not offer SMTPUTF8; "
                        "nothing was sent");
            FNeedsSmtpUtf8 = true;
        }
    };
    checkAddress("sender address", m.FromAddress);
    for (const TStringList* list : {&m.ToAddress(), &m.ToCarbonCopy(), &m.ToBlindCarbonCopy()})
        for (const std::string& entry : *list)
            if (const std::string address = ExtractAddress(entry); !address.empty())
                checkAddress("recipient", address);
    for (const std::string& line : *FFinalHeader)
        if (HasLineBreakOrNul(line))
            throw ESmtpError(ESmtpError::ekMessage,
                             "A header line holds a line break or NUL character; nothing was sent");
}

// The header lines, folded, and the empty line that ends them.
std::string TZenkSMTP::HeaderBlock() const {
    std::string block;
    std::string folded;
    for (const std::string& line : *FFinalHeader) {
        if (!FoldHeaderLine(line, folded))
            throw ESmtpError(
                ESmtpError::ekMessage,
                "A header line is longer than 998 octets and has no place to fold; nothing was sent");
        block += folded;
        block += CRLF;
    }
    block += CRLF;
    return block;
}

void TZenkSMTP::DeliverMessage() {
    if (FBusy)
        return;
    FBusy = true;
    bool success = false;
    MessageCopyFailure = nullptr;
    try {
        ComposeMessage();
        CheckConnection();
        const TPostMessage& m = *FPostMessage;
        THandlerEvent askForHeader;
        if (OnHeaderIncomplete)
            askForHeader = [&](bool& Handled) { OnHeaderIncomplete(Handled, m.FromAddress.empty() ? 1 : 2); };
        AskOnceThenRetry<ESmtpError>(
            [&] {
                return !m.FromAddress.empty() && (m.ToAddress().Count() > 0 || m.ToCarbonCopy().Count() > 0 ||
                                                  m.ToBlindCarbonCopy().Count() > 0);
            },
            askForHeader, [] { return ESmtpError(ESmtpError::ekMessage, "Incomplete Header"); });
        if (OnSendStart)
            OnSendStart(this);

        CheckEnvelope();
        const std::string header = HeaderBlock();
        if (header.size() > MaxWriteLength)
            throw ESmtpError(ESmtpError::ekMessage, "The header block is too long to send; nothing was sent");

        // The size the server announced is checked before anything of the message goes out.
        const int64_t size = static_cast<int64_t>(header.size()) + FBodyStream->Size();
        if (FSizeLimit > 0 && size > FSizeLimit) {
            ESmtpError failure(ESmtpError::ekTooLarge, "The message is " + std::to_string(size) +
                                                           " bytes, the server takes at most " +
                                                           std::to_string(FSizeLimit) +
                                                           " bytes; nothing was sent");
            failure.Size = size;
            failure.Limit = FSizeLimit;
            throw failure;
        }

        std::string reply;
        if (Exchange("RSET", reply) >= 400)
            throw ESmtpError::Refusal(reply);
        if (Exchange("MAIL FROM:<" + FPostMessage->FromAddress + ">" + (FNeedsSmtpUtf8 ? " SMTPUTF8" : "") +
                         (FNeeds8BitMime ? " BODY=8BITMIME" : ""),
                     reply) >= 400)
            throw ESmtpError::Refusal(reply);
        for (TStringList* list :
             {&FPostMessage->ToAddress(), &FPostMessage->ToCarbonCopy(), &FPostMessage->ToBlindCarbonCopy()})
            for (int i = 0; i < list->Count(); ++i) {
                const std::string entry = (*list)[i];
                const std::string address = ExtractAddress(entry);
                if (address.empty())
                    continue;
                if (Exchange("RCPT TO:<" + address + ">", reply) > 300 && OnRecipientNotFound)
                    OnRecipientNotFound(entry);
            }
        if (Exchange("DATA", reply) >= 400)
            throw ESmtpError::Refusal(reply);

        // From the go-ahead until a coded answer to ".", a QUIT would become part of the message:
        // any failure here closes the connection without one.
        int code;
        try {
            FInData = true;
            FAnsweredInData = false;
            Write(header);
            // While the body waits for its encoder, the program is served as in any other wait,
            // and an abort or the time-out ends the send.
            struct TServeWhileEncoding {
                TMessageBodyStream& Stream;
                ~TServeWhileEncoding() { Stream.OnWait = nullptr; }
            } serve{*FBodyStream};
            FBodyStream->OnWait = [this] { ServeEventsInSend(); };
            if (MessageCopy) {
                WriteCopy(*MessageCopy, MessageCopyFailure, header.data(), header.size());
                TCopyingBody copying(*FBodyStream, *MessageCopy, MessageCopyFailure);
                SendStream(copying);
            } else {
                SendStream(*FBodyStream);
            }
            FInData = false;
            code = Exchange(".", reply);
        } catch (...) {
            FInData = false;
            std::exception_ptr failure = std::current_exception();
            if (std::exception_ptr refusal = RefusalBeforeEndOfData())
                failure = refusal;
            FAnsweredInData = false;
            CloseAfterFailure(false);
            std::rethrow_exception(failure);
        }
        // Only a 2xx reply says the server took the message.
        if (code < 200 || code >= 300) {
            if (OnFailure)
                OnFailure(this);
            throw ESmtpError::Refusal(reply);
        }
        success = true;
        if (ClearParams)
            ClearMessageLists();
    } catch (...) {
        FBusy = false;
        throw;
    }
    FBusy = false;
    if (success && OnSuccess)
        OnSuccess(this);
}
