#pragma once
// Reading mail: one parsed message (GMime underneath), its header fields decoded, its text and
// HTML bodies in UTF-8, its attachments with their names, sizes, types and content ids, and the
// messages it carries. Nothing here serialises a message again: forwarding uses the original bytes.

#include "platform/core/SysUtils.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A message that cannot be read at all; Kind says why.
class EMailParseError : public Exception {
public:
    enum TKind { pkOpen, pkNotAMessage };
    EMailParseError(TKind AKind, std::string Msg) : Exception(std::move(Msg)), Kind(AKind) {}
    TKind Kind;
};

struct TMailAddress {
    std::string Name;    // the display name, decoded (UTF-8); may be empty
    std::string Address; // the bare address as written (local@domain); empty for an empty group
    // The name could pass for another sender: it holds an address, an angle bracket, a
    // right-to-left or invisible character, or letters of another script among Latin ones. A
    // reader shows the bare address beside it.
    bool NameMisleads = false;
    // "Name <address>", or the address alone.
    std::string Display() const;
};

struct THeaderField {
    std::string Name;  // as in the message
    std::string Value; // unfolded and decoded, UTF-8
};

// One part that is not a multipart: a body, an attachment, an inline picture or a message.
struct TMailPart {
    std::string Path;          // the IMAP section: "1", "1.2", ...; "1" for a single-part message
    std::string ContentType;   // lower case, "type/subtype"
    std::string Charset;       // the label, lower case; empty for none
    std::string FileName;      // decoded (RFC 2231 and 2047), as the sender gave it: not safe as a path
    std::string SafeName;      // FileName made safe for the file system (a name for every part)
    std::string ContentId;     // without the angle brackets; empty for none
    std::uint64_t Size = 0;    // the decoded content's bytes
    bool IsAttachment = false; // Content-Disposition: attachment
    bool IsBody = false;       // the text or HTML body shown as the message
    bool IsRelated = false;    // a resource of the HTML body (in multipart/related, with a content id)
    bool IsMessage = false;    // message/rfc822: EmbeddedMessage() reads it
};

class TMailMessage {
public:
    // From a file, read as it is needed: part contents stay in the file, not in memory.
    static TMailMessage ParseFile(const std::string& FileName);
    // From bytes held by the caller's copy.
    static TMailMessage ParseBytes(std::string Bytes);
    // Only the header block of a file, up to its first empty line and at most MaxBytes of it: a
    // list's data without reading the body. The message has no parts.
    static TMailMessage ParseHeaderFile(const std::string& FileName, std::size_t MaxBytes = 1024 * 1024);

    TMailMessage(TMailMessage&&) noexcept;
    TMailMessage& operator=(TMailMessage&&) noexcept;
    ~TMailMessage();

    std::string Subject() const;
    std::vector<TMailAddress> From() const;
    std::vector<TMailAddress> Sender() const;
    std::vector<TMailAddress> To() const;
    std::vector<TMailAddress> Cc() const;
    std::vector<TMailAddress> Bcc() const;
    std::vector<TMailAddress> ReplyTo() const;
    // Seconds since 1970 (UTC); 0 when the Date header is missing or unreadable.
    std::int64_t Date() const;
    // Without angle brackets; empty for none.
    std::string MessageId() const;
    std::string InReplyTo() const;
    std::vector<std::string> References() const;

    // The message's own content: its type, lower case "type/subtype" ("text/plain" when none is
    // given), and whether its disposition says attachment.
    std::string ContentType() const;
    bool ContentIsAttachment() const;

    // Every header field in order, decoded.
    std::vector<THeaderField> Headers() const;
    // The first field of Name (case-insensitive), decoded; empty when there is none.
    std::string Header(const std::string& Name) const;

    // The body as a reader shows it, chosen as Python's email get_body() does: the first
    // text/plain (Text) or text/html (Html) that is not an attachment, only the start part of a
    // multipart/related, never inside an attached message. UTF-8; empty when there is none.
    std::string Text() const;
    std::string Html() const;

    // Every part that is not a multipart, in order. Attached messages are single parts here.
    const std::vector<TMailPart>& Parts() const;
    // The parts a reader lists as attachments: neither a body nor a resource of the HTML body.
    std::vector<TMailPart> Attachments() const;
    bool HasAttachments() const;
    // The part a "cid:" URL names (with or without angle brackets); nullptr when none.
    const TMailPart* FindContentId(const std::string& ContentId) const;

    // The decoded content of Part, streamed to the open file Fd (left open); for an attached
    // message, its bytes. EWriteError when the file takes them not.
    void WritePart(const TMailPart& Part, int Fd) const;
    // The decoded content of Part as bytes (for small parts: a picture of the HTML body).
    std::string PartBytes(const TMailPart& Part) const;
    // The message an attached message/rfc822 part carries.
    TMailMessage EmbeddedMessage(const TMailPart& Part) const;

    // How deep multiparts and attached messages are followed; deeper parts are not listed.
    static constexpr int MaxNesting = 32;

private:
    struct TImpl;
    explicit TMailMessage(std::unique_ptr<TImpl> Impl);
    std::unique_ptr<TImpl> FImpl;
};

// The fields a message list shows, decoded from header values as sent (an IMAP ENVELOPE's) by
// the rules of a parsed message's header, without building a message for each row.
struct TListFields {
    std::vector<TMailAddress> From;
    std::string Subject;
    std::int64_t Date = 0; // seconds since 1970 (UTC); 0 when missing or unreadable
    std::string MessageId, InReplyTo;
    std::vector<std::string> References;
};
// Each value as it stood after its field's name and colon; References is the whole field as
// sent ("References: <a>\r\n <b>\r\n"), or empty.
TListFields DecodeListFields(const std::string& From, const std::string& Subject, const std::string& Date,
                             const std::string& MessageId, const std::string& InReplyTo,
                             const std::string& References);

// Name made safe as a file name in a folder of the user's choice, by the same rule as a
// download's name (platform/core's SafeDownloadName): Fallback when nothing is left.
std::string SafeAttachmentName(const std::string& Name, const std::string& Fallback = "melleklet",
                               std::size_t MaxBytes = 255);
