/*
 * Parses mail with GMime and keeps its leaf parts as a flat list that the accessors read. Files
 * and byte strings go through ParseStream, and the constructor then runs Build, which picks the
 * text and HTML bodies before it collects the parts, since the parts' flags depend on that choice.
 * The stream is kept next to the message because contents are read from it again later.
 * DecodeListFields needs no message: it decodes single header fields, with quick decoders first
 * and GMime for what they decline.
 */
#include "mime/MailMessage.h"

#include "mime/Charsets.h"
#include "mime/GObjectPtr.h"
#include "mime/QuickHeaderDecode.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gmime/gmime.h>
#include <tuple>
#include <unistd.h>

namespace {

// One set of parser options for every message: the lenient modes a reader needs, and the
// charsets that raw 8-bit header text is tried in.
GMimeParserOptions* ReaderOptions() {
    // GMime has to be initialised before its other calls, so ParseFile, ParseBytes and
    // DecodeListFields call this function first. The static runs the setup once, also when threads
    // arrive together, and the options live until the program ends.
    static GMimeParserOptions* options = [] {
        g_mime_init();
        GMimeParserOptions* o = g_mime_parser_options_new();
        static const char* fallback[] = {"utf-8", "windows-1250", "iso-8859-2", nullptr};
        g_mime_parser_options_set_fallback_charsets(o, fallback);
        g_mime_parser_options_set_rfc2047_compliance_mode(o, GMIME_RFC_COMPLIANCE_LOOSE);
        g_mime_parser_options_set_address_compliance_mode(o, GMIME_RFC_COMPLIANCE_LOOSE);
        g_mime_parser_options_set_parameter_compliance_mode(o, GMIME_RFC_COMPLIANCE_LOOSE);
        return o;
    }();
    return options;
}

// GMime gives null for a missing header or name; here it becomes an empty string. The repair of
// stray bytes matters to AddAddresses, which hands the result to NameMisleads.
std::string Str(const char* Text) {
    return Text ? ValidUtf8(Text) : std::string();
}

std::string LowerAscii(std::string Text) {
    for (char& c : Text)
        c = static_cast<char>(g_ascii_tolower(static_cast<unsigned char>(c)));
    return Text;
}

// Takes every angle and blank off the two ends, so that "<logo1>" and "logo1" compare equal. Ids
// on both sides of a comparison have to pass through here.
std::string StripAngles(std::string Id) {
    while (!Id.empty() && (Id.front() == '<' || Id.front() == ' '))
        Id.erase(0, 1);
    while (!Id.empty() && (Id.back() == '>' || Id.back() == ' '))
        Id.pop_back();
    return Id;
}

std::string MimeType(GMimeObject* Object) {
    GMimeContentType* type = g_mime_object_get_content_type(Object);
    if (!type)
        return "text/plain";
    // A type without its subtype is no type: plain text, as RFC 2045 and Python's email read it
    // (GMime makes it application/octet-stream).
    if (const char* raw = g_mime_object_get_header(Object, "Content-Type")) {
        // Only the text before the first semicolon is searched: "text; name=a/b" has a slash, but
        // in a parameter, and so still counts as a type without a subtype.
        const std::string value(raw);
        if (value.substr(0, value.find(';')).find('/') == std::string::npos)
            return "text/plain";
    }
    const char* media = g_mime_content_type_get_media_type(type);
    const char* sub = g_mime_content_type_get_media_subtype(type);
    if (!media || !sub || !*media || !*sub)
        return "text/plain";
    return LowerAscii(std::string(media) + "/" + sub);
}

// Python's is_attachment(): the disposition says "attachment".
bool IsAttachment(GMimeObject* Object) {
    GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(Object);
    return disposition && g_mime_content_disposition_is_attachment(disposition);
}

// True for a display name with an address sign or angle bracket, with a control or invisible
// formatting character, or with Latin letters mixed with a script that has look-alikes. "Bank"
// with a Cyrillic "а" sets both flags, while a name wholly in Cyrillic sets one and passes. Name
// must be valid UTF-8, because g_utf8_next_char steps on without checking.
bool NameMisleads(const std::string& Name) {
    bool latin = false, other = false;
    for (const char* p = Name.c_str(); *p; p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        if (c == '@' || c == '<' || c == '>')
            return true;
        const GUnicodeType type = g_unichar_type(c);
        if (type == G_UNICODE_FORMAT || type == G_UNICODE_CONTROL || type == G_UNICODE_LINE_SEPARATOR ||
            type == G_UNICODE_PARAGRAPH_SEPARATOR)
            return true;
        if (!g_unichar_isalpha(c))
            continue;
        const GUnicodeScript script = g_unichar_get_script(c);
        if (script == G_UNICODE_SCRIPT_LATIN)
            latin = true;
        else if (script == G_UNICODE_SCRIPT_CYRILLIC || script == G_UNICODE_SCRIPT_GREEK ||
                 script == G_UNICODE_SCRIPT_ARMENIAN || script == G_UNICODE_SCRIPT_CHEROKEE)
            other = true;
    }
    return latin && other;
}

// Flattens groups into one list. A group with members adds the members and loses its own name; an
// empty one, such as "undisclosed-recipients:;", adds a single entry with the group's name and no
// address, so that the reader still has something to show.
void AddAddresses(InternetAddressList* List, std::vector<TMailAddress>& Out) {
    if (!List)
        return;
    const int count = internet_address_list_length(List);
    for (int i = 0; i < count; ++i) {
        InternetAddress* address = internet_address_list_get_address(List, i);
        if (INTERNET_ADDRESS_IS_GROUP(address)) {
            InternetAddressList* members =
                internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address));
            if (!members || internet_address_list_length(members) == 0)
                Out.push_back({Str(internet_address_get_name(address)), {}, false});
            else
                AddAddresses(members, Out);
            continue;
        }
        TMailAddress a;
        a.Name = Str(internet_address_get_name(address));
        a.Address = Str(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)));
        a.NameMisleads = NameMisleads(a.Name);
        Out.push_back(std::move(a));
    }
}

// Copies Source from Start up to the line end before the first "--Boundary" line (to its end
// without a Boundary) into Out.
gint64 CopyUntilBoundary(GMimeStream* Source, gint64 Start, const std::string& Boundary, GMimeStream* Out) {
    if (g_mime_stream_seek(Source, Start, GMIME_STREAM_SEEK_SET) < 0)
        return -1;
    // The line feed is part of the delimiter, so dashes in the middle of a line do not match, and
    // the line end before the boundary, which belongs to the boundary and not to the message,
    // stays out of the copy.
    const std::string delimiter = Boundary.empty() ? std::string() : "\n--" + Boundary;
    std::string pending; // read, not yet written: may hold the delimiter's beginning
    gint64 total = 0;
    char block[65536];
    for (;;) {
        const gssize n = g_mime_stream_read(Source, block, sizeof block);
        if (n < 0)
            return -1;
        pending.append(block, static_cast<std::size_t>(n));
        std::size_t found = delimiter.empty() ? std::string::npos : pending.find(delimiter);
        if (found != std::string::npos) {
            if (found > 0 && pending[found - 1] == '\r')
                --found;
            pending.resize(found);
        }
        // Keep what may be the start of a delimiter that the next block completes.
        const std::size_t keep =
            found != std::string::npos || n == 0 ? 0 : std::min(pending.size(), delimiter.size() + 1);
        // Boundary "b1" makes a delimiter of 5 bytes, so 6 are held back: of 100 pending bytes 94
        // are written now. The extra byte keeps a '\r' in front of a split delimiter unwritten
        // until the match completes and drops it. At a match or at the end of the source nothing
        // is held back.
        const std::size_t ready = pending.size() - keep;
        if (ready > 0 && g_mime_stream_write(Out, pending.data(), ready) < 0)
            return -1;
        total += static_cast<gint64>(ready);
        pending.erase(0, ready);
        if (found != std::string::npos || n == 0)
            return total;
    }
}

// The decoded content of a leaf part, or the bytes of an attached message as they came (from
// Source, inside a multipart of ParentBoundary), into Stream.
gint64 WriteContent(GMimeObject* Object, GMimeStream* Stream, GMimeStream* Source = nullptr,
                    const std::string& ParentBoundary = {}) {
    // The copy starts at the offset of the inner message's first header. Without a source, a
    // header or a known offset (GMime reports a negative one) the branch further down has GMime
    // write the message out anew, which need not give the same bytes.
    if (GMIME_IS_MESSAGE_PART(Object) && Source) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(Object));
        GMimeHeaderList* headers = inner ? g_mime_object_get_header_list(GMIME_OBJECT(inner)) : nullptr;
        if (headers && g_mime_header_list_get_count(headers) > 0) {
            const gint64 start = g_mime_header_get_offset(g_mime_header_list_get_header_at(headers, 0));
            if (start >= 0)
                return CopyUntilBoundary(Source, start, ParentBoundary, Stream);
        }
    }
    if (GMIME_IS_PART(Object)) {
        GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(Object));
        return content ? g_mime_data_wrapper_write_to_stream(content, Stream) : 0;
    }
    if (GMIME_IS_MESSAGE_PART(Object)) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(Object));
        return inner ? g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, Stream) : 0;
    }
    return 0;
}

std::string ContentBytes(GMimeObject* Object, GMimeStream* Source = nullptr,
                         const std::string& Boundary = {}) {
    TGObjectPtr<GMimeStream> memory = AdoptGObject(g_mime_stream_mem_new());
    WriteContent(Object, memory.get(), Source, Boundary);
    // The byte array belongs to the memory stream, so it is copied into the string before the
    // stream is released on return.
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(memory.get()));
    return bytes ? std::string(reinterpret_cast<const char*>(bytes->data), bytes->len) : std::string();
}

// Measures by writing: the null stream counts the bytes and drops them. The size is therefore that
// of the decoded content (base64 "TWFu" counts 3, not 4), and every part is decoded once while the
// message is built.
std::uint64_t ContentSize(GMimeObject* Object, GMimeStream* Source, const std::string& Boundary) {
    TGObjectPtr<GMimeStream> null = AdoptGObject(g_mime_stream_null_new());
    WriteContent(Object, null.get(), Source, Boundary);
    return GMIME_STREAM_NULL(null.get())->written;
}

// Python's email _find_body() for one subtype: the first text part of that subtype that is not
// an attachment, through every multipart but only the start part of a multipart/related, never
// into an attached message.
GMimeObject* FindBody(GMimeObject* Part, const char* Subtype, int Depth) {
    // The disposition is tested before the type, so a multipart marked as an attachment is passed
    // over with everything in it. The depth limit bounds the recursion on deeply nested mail; what
    // lies below it is not found.
    if (!Part || Depth > TMailMessage::MaxNesting || IsAttachment(Part))
        return nullptr;
    const std::string type = MimeType(Part);
    if (type.rfind("text/", 0) == 0)
        return type == std::string("text/") + Subtype ? Part : nullptr;
    if (!GMIME_IS_MULTIPART(Part))
        return nullptr;
    GMimeMultipart* multipart = GMIME_MULTIPART(Part);
    const int count = g_mime_multipart_get_count(multipart);
    // Depth first and in stored order: of two plain texts in a multipart/mixed the first becomes
    // the body, and the second stays an ordinary part.
    if (type != "multipart/related") {
        for (int i = 0; i < count; ++i)
            if (GMimeObject* found = FindBody(g_mime_multipart_get_part(multipart, i), Subtype, Depth + 1))
                return found;
        return nullptr;
    }
    // In a multipart/related one part is the root and the others serve it. The "start" parameter
    // names the root by its Content-Id; when it is missing or matches nothing, the first part is
    // the root. Only the root is searched, so a text that merely accompanies it is not taken for
    // the body.
    GMimeObject* candidate = nullptr;
    if (const char* start = g_mime_object_get_content_type_parameter(Part, "start")) {
        for (int i = 0; i < count && !candidate; ++i) {
            GMimeObject* sub = g_mime_multipart_get_part(multipart, i);
            const char* id = g_mime_object_get_header(sub, "Content-Id");
            if (id && StripAngles(id) == StripAngles(start))
                candidate = sub;
        }
    }
    if (!candidate && count > 0)
        candidate = g_mime_multipart_get_part(multipart, 0);
    return FindBody(candidate, Subtype, Depth + 1);
}

// An attached message is named after its subject: "Report" gives "Report.eml". An empty result
// leaves the choice to the fallback name that Collect passes to SafeAttachmentName.
std::string PartName(GMimeObject* Object) {
    if (GMIME_IS_PART(Object))
        if (const char* name = g_mime_part_get_filename(GMIME_PART(Object)))
            return Str(name);
    if (GMIME_IS_MESSAGE_PART(Object))
        if (GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(Object)))
            if (const char* subject = g_mime_message_get_subject(inner))
                return Str(subject) + ".eml";
    return {};
}

// The message ids a References or In-Reply-To value names, in order.
std::vector<std::string> MessageIds(const std::string& Value) {
    std::vector<std::string> out;
    GMimeReferences* references = g_mime_references_parse(ReaderOptions(), Value.c_str());
    if (!references)
        return out;
    for (int i = 0; i < g_mime_references_length(references); ++i)
        out.push_back(Str(g_mime_references_get_message_id(references, i)));
    g_mime_references_free(references);
    return out;
}

} // namespace

// What a TMailMessage owns. Parts, Objects and Boundaries run in parallel: Collect appends to all
// three together, and one index from IndexOf serves them all, so an entry must go into each or
// into none. The raw object pointers, the two bodies among them, are valid only while Message is
// held.
struct TMailMessage::TImpl {
    TGObjectPtr<GMimeMessage> Message;
    TGObjectPtr<GMimeStream> Source; // the bytes parsed, read again for attached messages
    std::vector<TMailPart> Parts;
    std::vector<GMimeObject*> Objects;   // Parts' objects, owned by Message
    std::vector<std::string> Boundaries; // the boundary of each part's multipart

    // Null when FindBody found no text of that kind; Text and Html then return an empty string.
    GMimeObject* TextBody = nullptr;
    GMimeObject* HtmlBody = nullptr;

    // Adds one entry per leaf, in the order of the mail; a multipart adds only its children. Paths
    // count from 1: when the first child of the top multipart is an alternative with two texts,
    // these are "1.1" and "1.2", and the attachment after it is "2". An attached message is a leaf
    // too, and its own parts show up only through EmbeddedMessage. Parts nested deeper than
    // MaxNesting are left out without an error.
    void Collect(GMimeObject* Object, const std::string& Path, bool InRelated, const std::string& Boundary,
                 int Depth) {
        if (!Object || Depth > MaxNesting)
            return;
        if (GMIME_IS_MULTIPART(Object)) {
            GMimeMultipart* multipart = GMIME_MULTIPART(Object);
            const bool related = MimeType(Object) == "multipart/related";
            const char* boundary = g_mime_multipart_get_boundary(multipart);
            const int count = g_mime_multipart_get_count(multipart);
            for (int i = 0; i < count; ++i)
                Collect(g_mime_multipart_get_part(multipart, i),
                        (Path.empty() ? "" : Path + ".") + std::to_string(i + 1), related,
                        boundary ? boundary : "", Depth + 1);
            return;
        }
        TMailPart part;
        part.Path = Path.empty() ? "1" : Path;
        part.ContentType = MimeType(Object);
        part.Charset = LowerAscii(Str(g_mime_object_get_content_type_parameter(Object, "charset")));
        part.FileName = PartName(Object);
        part.IsMessage = GMIME_IS_MESSAGE_PART(Object);
        part.IsAttachment = IsAttachment(Object);
        // Compares object pointers, so TextBody and HtmlBody have to be set before the walk
        // begins.
        part.IsBody = Object == TextBody || Object == HtmlBody;
        if (GMIME_IS_PART(Object))
            part.ContentId = StripAngles(Str(g_mime_part_get_content_id(GMIME_PART(Object))));
        // Only a part directly inside a multipart/related counts, and only with a Content-Id:
        // without one the HTML cannot refer to it by "cid:", and since Attachments leaves related
        // parts out, the user would never see it.
        part.IsRelated = InRelated && !part.IsBody && !part.ContentId.empty();
        part.Size = ContentSize(Object, Source.get(), Boundary);
        // The extension goes into the name of last resort only: "melleklet.eml" for a message,
        // "melleklet.html" for HTML and a bare "melleklet" for the rest.
        const std::string extension = part.IsMessage                    ? ".eml"
                                      : part.ContentType == "text/html" ? ".html"
                                                                        : "";
        part.SafeName = SafeAttachmentName(part.FileName, "melleklet" + extension);
        Parts.push_back(std::move(part));
        Objects.push_back(Object);
        Boundaries.push_back(Boundary);
    }

    // The order matters: Collect reads the bodies found here. A top object that is no multipart
    // gets the path "1", while a multipart starts with an empty path so that its children are "1",
    // "2" and so on. Without a top object both searches give null and Parts stays empty.
    void Build() {
        GMimeObject* top = g_mime_message_get_mime_part(Message.get());
        TextBody = FindBody(top, "plain", 0);
        HtmlBody = FindBody(top, "html", 0);
        Collect(top, GMIME_IS_MULTIPART(top) ? "" : "1", false, {}, 0);
    }

    // The index of Part in Parts; -1 for a part of another message.
    int IndexOf(const TMailPart& Part) const {
        for (std::size_t i = 0; i < Parts.size(); ++i)
            if (Parts[i].Path == Part.Path)
                return static_cast<int>(i);
        return -1;
    }
    GMimeObject* ObjectOf(const TMailPart& Part) const {
        const int i = IndexOf(Part);
        return i < 0 ? nullptr : Objects[i];
    }
    // Hands on the source stream and the boundary stored at the part's index, both of which
    // WriteContent needs to cut an attached message out of the original bytes. The result is
    // negative when writing fails.
    gint64 Write(const TMailPart& Part, GMimeStream* Out) const {
        const int i = IndexOf(Part);
        if (i < 0)
            throw ERangeError();
        return WriteContent(Objects[i], Out, Source.get(), Boundaries[i]);
    }

    std::vector<TMailAddress> Addresses(GMimeAddressType Type) const {
        std::vector<TMailAddress> out;
        AddAddresses(g_mime_message_get_addresses(Message.get(), Type), out);
        return out;
    }
};

namespace {

// Two decodings in turn: ContentBytes undoes the transfer encoding, then TextToUtf8 the charset. A
// missing charset goes in as an empty label. No source is passed, since that serves attached
// messages only and a body is a text part.
std::string BodyText(GMimeObject* Body) {
    if (!Body)
        return {};
    const char* charset = g_mime_object_get_content_type_parameter(Body, "charset");
    return TextToUtf8(ContentBytes(Body), charset ? charset : "");
}

TGObjectPtr<GMimeMessage> Construct(GMimeStream* Stream) {
    TGObjectPtr<GMimeParser> parser = AdoptGObject(g_mime_parser_new_with_stream(Stream));
    // Part contents stay in the stream (a file is read again when a part is saved).
    g_mime_parser_set_persist_stream(parser.get(), TRUE);
    return AdoptGObject(g_mime_parser_construct_message(parser.get(), ReaderOptions()));
}

// The message and the stream its offsets count in.
std::pair<TGObjectPtr<GMimeMessage>, TGObjectPtr<GMimeStream>> ParseStream(GMimeStream* Stream) {
    if (TGObjectPtr<GMimeMessage> message = Construct(Stream))
        return {std::move(message), ShareGObject(Stream)};
    // Text that does not start with a header field is all body, as Python's email reads it:
    // an empty header block in front of it.
    if (g_mime_stream_reset(Stream) == 0) {
        // Offsets in the new message count in the joined stream, where each byte lies one further
        // on than in Stream: byte 10 there is byte 11 here. That is why the joined stream is
        // returned as the source and not Stream.
        TGObjectPtr<GMimeStream> cat = AdoptGObject(g_mime_stream_cat_new());
        TGObjectPtr<GMimeStream> blank = AdoptGObject(g_mime_stream_mem_new_with_buffer("\n", 1));
        g_mime_stream_cat_add_source(GMIME_STREAM_CAT(cat.get()), blank.get());
        g_mime_stream_cat_add_source(GMIME_STREAM_CAT(cat.get()), Stream);
        if (TGObjectPtr<GMimeMessage> message = Construct(cat.get()))
            return {std::move(message), std::move(cat)};
    }
    throw EMailParseError(EMailParseError::pkNotAMessage, "Not a mail message");
}

} // namespace

// The name goes in unquoted, so the result is for showing, not for a header: a comma in the name
// would split it there.
std::string TMailAddress::Display() const {
    if (Name.empty())
        return Address;
    if (Address.empty())
        return Name;
    return Name + " <" + Address + ">";
}

// Each parse, and EmbeddedMessage too, ends here, so the parts and bodies are ready before an
// accessor can be called. Impl must already hold Message and Source, because Build reads both.
TMailMessage::TMailMessage(std::unique_ptr<TImpl> Impl) : FImpl(std::move(Impl)) {
    FImpl->Build();
}
// These are defined here because deleting a TImpl needs its full type. A message that was moved
// from holds no TImpl, so it may only be assigned to or destroyed.
TMailMessage::TMailMessage(TMailMessage&&) noexcept = default;
TMailMessage& TMailMessage::operator=(TMailMessage&&) noexcept = default;
TMailMessage::~TMailMessage() = default;

TMailMessage TMailMessage::ParseFile(const std::string& FileName) {
    ReaderOptions();
    const int fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw EMailParseError(EMailParseError::pkOpen,
                              "Cannot open file " + FileName + ": " + std::strerror(errno));
    // The stream owns the descriptor from here on.
    TGObjectPtr<GMimeStream> stream = AdoptGObject(g_mime_stream_fs_new(fd));
    // Source keeps the stream, and with it the open file, for as long as the message lives.
    // Contents are read from the file on demand, so it must not be rewritten in place meanwhile.
    auto impl = std::make_unique<TImpl>();
    std::tie(impl->Message, impl->Source) = ParseStream(stream.get());
    return TMailMessage(std::move(impl));
}

// Reads up to the empty line after the header, or up to MaxBytes, so that a large mail need not be
// loaded for its header fields. The message returned has an empty body and says nothing about the
// file's real parts.
TMailMessage TMailMessage::ParseHeaderFile(const std::string& FileName, std::size_t MaxBytes) {
    const int fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw EMailParseError(EMailParseError::pkOpen,
                              "Cannot open file " + FileName + ": " + std::strerror(errno));
    std::string header;
    char block[8192];
    std::size_t end = std::string::npos;
    while (header.size() < MaxBytes) {
        // The last read asks only for what the limit leaves: with MaxBytes 10000 the first read
        // asks for 8192 bytes and, if it gets them, the second for 1808. A read broken off by a
        // signal is simply repeated.
        const ssize_t n = ::read(fd, block, std::min(sizeof block, MaxBytes - header.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // An empty line may straddle two blocks: the search starts a little before the new bytes.
        const std::size_t from = header.size() < 2 ? 0 : header.size() - 2;
        header.append(block, static_cast<std::size_t>(n));
        // An empty line at the very start means there are no header fields. The searches below
        // would miss it, as they want a line end in front of the empty line.
        if (header.front() == '\n' || header.rfind("\r\n", 0) == 0) {
            end = 0;
            break;
        }
        // Going back two bytes is enough, since at most two of the three in "\n\r\n" can lie in
        // the earlier block. The smaller result is the earlier empty line, and npos, the largest
        // value, loses to any hit.
        const std::size_t lf = header.find("\n\n", from);
        const std::size_t crlf = header.find("\n\r\n", from);
        end = std::min(lf, crlf);
        if (end != std::string::npos) {
            ++end; // the last header line's end stays
            break;
        }
    }
    ::close(fd);
    // Only the limit can cut a line in two: "A: 1\nB: lon" with MaxBytes 11 keeps "A: 1\n". A file
    // that ends before the limit without an empty line keeps its last line, even one with no line
    // end.
    if (end == std::string::npos && header.size() >= MaxBytes) {
        // Cut short: only whole lines.
        const std::size_t lastLine = header.rfind('\n');
        end = lastLine == std::string::npos ? 0 : lastLine + 1;
    }
    if (end != std::string::npos)
        header.resize(end);
    // For a header cut at its empty line, the added line end puts that line back and closes the
    // header block.
    return ParseBytes(header + "\n");
}

TMailMessage TMailMessage::ParseBytes(std::string Bytes) {
    ReaderOptions();
    TGObjectPtr<GMimeStream> stream =
        AdoptGObject(g_mime_stream_mem_new_with_buffer(Bytes.data(), Bytes.size()));
    // The memory stream has its own copy of the bytes, so the string is released now and a large
    // mail is not held twice while it is parsed.
    Bytes.clear();
    Bytes.shrink_to_fit();
    auto impl = std::make_unique<TImpl>();
    std::tie(impl->Message, impl->Source) = ParseStream(stream.get());
    return TMailMessage(std::move(impl));
}

std::string TMailMessage::Subject() const {
    return Str(g_mime_message_get_subject(FImpl->Message.get()));
}
std::vector<TMailAddress> TMailMessage::From() const {
    return FImpl->Addresses(GMIME_ADDRESS_TYPE_FROM);
}
std::vector<TMailAddress> TMailMessage::Sender() const {
    return FImpl->Addresses(GMIME_ADDRESS_TYPE_SENDER);
}
std::vector<TMailAddress> TMailMessage::To() const {
    return FImpl->Addresses(GMIME_ADDRESS_TYPE_TO);
}
std::vector<TMailAddress> TMailMessage::Cc() const {
    return FImpl->Addresses(GMIME_ADDRESS_TYPE_CC);
}
std::vector<TMailAddress> TMailMessage::Bcc() const {
    return FImpl->Addresses(GMIME_ADDRESS_TYPE_BCC);
}
std::vector<TMailAddress> TMailMessage::ReplyTo() const {
    return FImpl->Addresses(GMIME_ADDRESS_TYPE_REPLY_TO);
}

// Zero stands for a missing or unreadable date. The GDateTime stays the message's own and is not
// released here, unlike the one in DecodeListFields.
std::int64_t TMailMessage::Date() const {
    GDateTime* date = g_mime_message_get_date(FImpl->Message.get());
    return date ? g_date_time_to_unix(date) : 0;
}

std::string TMailMessage::MessageId() const {
    return Str(g_mime_message_get_message_id(FImpl->Message.get()));
}

std::vector<std::string> TMailMessage::References() const {
    const char* raw = g_mime_object_get_header(GMIME_OBJECT(FImpl->Message.get()), "References");
    return raw ? MessageIds(raw) : std::vector<std::string>();
}

std::string TMailMessage::InReplyTo() const {
    const char* raw = g_mime_object_get_header(GMIME_OBJECT(FImpl->Message.get()), "In-Reply-To");
    if (!raw)
        return {};
    GMimeReferences* references = g_mime_references_parse(ReaderOptions(), raw);
    std::string id;
    // A field may name several messages; the first one counts as the parent. Str copies the id, so
    // the list can be freed before the return.
    if (references && g_mime_references_length(references) > 0)
        id = Str(g_mime_references_get_message_id(references, 0));
    if (references)
        g_mime_references_free(references);
    return id;
}

// Keeps the order of the mail and gives a repeated field, such as Received, one entry for each
// time it occurs, whereas Header returns a single value for a name.
std::vector<THeaderField> TMailMessage::Headers() const {
    std::vector<THeaderField> out;
    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(FImpl->Message.get()));
    const int count = g_mime_header_list_get_count(headers);
    for (int i = 0; i < count; ++i) {
        GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
        out.push_back({Str(g_mime_header_get_name(header)), Str(g_mime_header_get_value(header))});
    }
    return out;
}

std::string TMailMessage::ContentType() const {
    GMimeObject* top = g_mime_message_get_mime_part(FImpl->Message.get());
    return top ? MimeType(top) : std::string("text/plain");
}

bool TMailMessage::ContentIsAttachment() const {
    GMimeObject* top = g_mime_message_get_mime_part(FImpl->Message.get());
    return top && IsAttachment(top);
}

std::string TMailMessage::Header(const std::string& Name) const {
    return Str(g_mime_object_get_header(GMIME_OBJECT(FImpl->Message.get()), Name.c_str()));
}

std::string TMailMessage::Text() const {
    return BodyText(FImpl->TextBody);
}
std::string TMailMessage::Html() const {
    return BodyText(FImpl->HtmlBody);
}

const std::vector<TMailPart>& TMailMessage::Parts() const {
    return FImpl->Parts;
}

// A part need not be marked as an attachment to be listed: a second text part is too, so that
// nothing but bodies and related parts is held back from the user. HasAttachments makes the same
// test and must change along with this one. The copies can be passed to WritePart, because IndexOf
// goes by Path and not by address.
std::vector<TMailPart> TMailMessage::Attachments() const {
    std::vector<TMailPart> out;
    for (const TMailPart& part : FImpl->Parts)
        if (!part.IsBody && !part.IsRelated)
            out.push_back(part);
    return out;
}

bool TMailMessage::HasAttachments() const {
    for (const TMailPart& part : FImpl->Parts)
        if (!part.IsBody && !part.IsRelated)
            return true;
    return false;
}

const TMailPart* TMailMessage::FindContentId(const std::string& ContentId) const {
    const std::string id = StripAngles(ContentId);
    // Parts without a Content-Id store an empty string, so an empty id would match the first of
    // them. A hit points into Parts and is valid only while the message's data lives.
    if (id.empty())
        return nullptr;
    for (const TMailPart& part : FImpl->Parts)
        if (part.ContentId == id)
            return &part;
    return nullptr;
}

void TMailMessage::WritePart(const TMailPart& Part, int Fd) const {
    if (FImpl->IndexOf(Part) < 0)
        throw ERangeError();
    TGObjectPtr<GMimeStream> file = AdoptGObject(g_mime_stream_fs_new(Fd));
    // The descriptor stays the caller's: SaveAttachment closes it itself to see whether close
    // fails, so the stream must not close it on release.
    g_mime_stream_fs_set_owner(GMIME_STREAM_FS(file.get()), FALSE);
    if (FImpl->Write(Part, file.get()) < 0 || g_mime_stream_flush(file.get()) < 0)
        throw EWriteError(std::string("Stream write error: ") + std::strerror(errno));
}

std::string TMailMessage::PartBytes(const TMailPart& Part) const {
    TGObjectPtr<GMimeStream> memory = AdoptGObject(g_mime_stream_mem_new());
    FImpl->Write(Part, memory.get());
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(memory.get()));
    return bytes ? std::string(reinterpret_cast<const char*>(bytes->data), bytes->len) : std::string();
}

TMailMessage TMailMessage::EmbeddedMessage(const TMailPart& Part) const {
    GMimeObject* object = FImpl->ObjectOf(Part);
    if (!object || !GMIME_IS_MESSAGE_PART(object))
        throw ERangeError();
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
    if (!inner)
        throw EMailParseError(EMailParseError::pkNotAMessage, "Not a mail message");
    // Nothing is parsed again: the new message shares the inner one and the source stream by
    // reference and so outlives this message. It must have this same stream, since the offsets of
    // its headers count from the beginning of the outer mail.
    auto impl = std::make_unique<TImpl>();
    impl->Message = ShareGObject(inner);
    impl->Source = ShareGObject(FImpl->Source.get());
    return TMailMessage(std::move(impl));
}

namespace {

// A field's value as a parsed header gives it: unfolded, encoded words decoded.
std::string DecodedValue(const std::string& Raw) {
    // Plain ASCII without an encoded word comes out as it went in, unfolded (line ends taken
    // out) and trimmed of blanks: most list fields are, and a folder's first sync decodes five of
    // them per message.
    const bool plain =
        std::all_of(Raw.begin(), Raw.end(),
                    [](char c) { return (c >= 0x20 && c < 0x7f) || c == '\t' || c == '\r' || c == '\n'; }) &&
        Raw.find("=?") == std::string::npos;
    if (plain) {
        std::string value;
        value.reserve(Raw.size());
        // Only the line ends go, and the blank that starts a continuation line stays as the
        // separator: "one\r\n two" becomes "one two".
        for (char c : Raw)
            if (c != '\r' && c != '\n')
                value += c;
        const std::size_t first = value.find_first_not_of(" \t");
        return first == std::string::npos ? std::string()
                                          : value.substr(first, value.find_last_not_of(" \t") - first + 1);
    }
    std::string quick;
    // The quick decoder is given only values on a single line. A folded value, or one it declines,
    // goes to GMime, which unfolds it first and then decodes it; both strings are allocated and
    // freed here.
    if (Raw.find_first_of("\r\n") == std::string::npos && QuickDecodeText(Raw, quick))
        return quick;
    char* unfolded = g_mime_utils_header_unfold(Raw.c_str());
    char* decoded = g_mime_utils_header_decode_text(ReaderOptions(), unfolded);
    std::string value = decoded ? decoded : "";
    g_free(decoded);
    g_free(unfolded);
    return value;
}

// The value of the first field named Name (with its folded lines) in a block of header lines.
std::string FieldValue(const std::string& Block, const std::string& Name) {
    std::size_t at = 0;
    while (at < Block.size()) {
        const std::size_t end = Block.find('\n', at);
        const std::size_t next = end == std::string::npos ? Block.size() : end + 1;
        const std::size_t colon = Block.find(':', at);
        // The colon has to follow the name at once, so "References-Old:" is no match for
        // "References". The search for the colon can run past this line, hence the check against
        // next. Case does not matter in the name.
        if (colon < next && g_ascii_strncasecmp(Block.c_str() + at, Name.c_str(), Name.size()) == 0 &&
            colon == at + Name.size()) {
            std::size_t stop = next;
            // A line that begins with a blank or tab continues the field and is taken along. From
            // "References: <a>\n <b>\nTo: x" the result is " <a>\n <b>\n", still folded;
            // DecodedValue makes "<a> <b>" of it.
            while (stop < Block.size() && (Block[stop] == ' ' || Block[stop] == '\t')) {
                const std::size_t more = Block.find('\n', stop);
                stop = more == std::string::npos ? Block.size() : more + 1;
            }
            return Block.substr(colon + 1, stop - colon - 1);
        }
        at = next;
    }
    return {};
}

} // namespace

// Each field but the subject goes to a quick decoder here, with GMime as the second choice; the
// subject gets its quick attempt inside DecodedValue. References comes as a block of header lines
// with the field names in it, the other arguments as bare values.
TListFields DecodeListFields(const std::string& From, const std::string& Subject, const std::string& Date,
                             const std::string& MessageId, const std::string& InReplyTo,
                             const std::string& References) {
    ReaderOptions();
    TListFields fields;
    TMailAddress sender;
    if (QuickDecodeMailbox(From, sender.Name, sender.Address)) {
        // This path does not go through AddAddresses, so the check of the name has to be made here
        // as well.
        sender.NameMisleads = NameMisleads(sender.Name);
        fields.From.push_back(std::move(sender));
    } else if (InternetAddressList* list = internet_address_list_parse(ReaderOptions(), From.c_str())) {
        AddAddresses(list, fields.From);
        g_object_unref(list);
    }
    fields.Subject = Str(DecodedValue(Subject).c_str());
    const std::string date = DecodedValue(Date);
    if (!QuickDecodeDate(date, fields.Date)) {
        if (GDateTime* parsed = g_mime_utils_header_decode_date(date.c_str())) {
            // This GDateTime was made for the caller, so it is released once its seconds are
            // taken.
            fields.Date = g_date_time_to_unix(parsed);
            g_date_time_unref(parsed);
        }
    }
    std::vector<std::string> ids;
    const std::string messageId = DecodedValue(MessageId);
    // A message has one id of its own, so a quick result with none or several is not used and
    // GMime decides; when it finds none either, MessageId is left as it was.
    if (QuickDecodeMessageIds(messageId, ids) && ids.size() == 1) {
        fields.MessageId = ids.front();
    } else if (char* id = g_mime_utils_decode_message_id(messageId.c_str())) {
        fields.MessageId = Str(id);
        g_free(id);
    }
    const std::string inReplyTo = DecodedValue(InReplyTo);
    if (!QuickDecodeMessageIds(inReplyTo, ids))
        ids = MessageIds(inReplyTo);
    if (!ids.empty())
        fields.InReplyTo = ids.front();
    // FieldValue cuts the field out of its block. When the block has no such field the text is
    // empty, and neither decoder is called.
    const std::string references = DecodedValue(FieldValue(References, "References"));
    if (!references.empty() && !QuickDecodeMessageIds(references, fields.References))
        fields.References = MessageIds(references);
    return fields;
}
