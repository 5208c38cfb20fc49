/*
 * Turns the server's bytes into TImapResponse values. Read takes a line, tells continuation,
 * tagged and untagged responses apart by its start, and gives the rest to the status parser or,
 * for untagged data, to the item parser, which calls itself for nested lists. The parsing methods
 * share one cursor, FPos within FLine. A literal ends its line, so its parser takes the data
 * straight from the source and then loads the following line, where the callers simply go on. A
 * failure may be thrown in the middle of a response, with the rest of it still unread.
 */
#include "imap/ImapResponse.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t PieceSize = 65536;

// ASCII letters only and independent of the locale; bytes of UTF-8 text pass through unchanged.
char Upper(char C) {
    return C >= 'a' && C <= 'z' ? static_cast<char>(C - 'a' + 'A') : C;
}

std::string UpperText(std::string Text) {
    std::transform(Text.begin(), Text.end(), Text.begin(), Upper);
    return Text;
}

bool StartsWith(const std::string& Text, const char* Prefix) {
    return Text.compare(0, std::strlen(Prefix), Prefix) == 0;
}

EImapError TooLarge(const std::string& What) {
    return EImapError(EImapError::ikTooLarge, "The server's response is too large: " + What);
}

} // namespace

// ---- sources ----

void TImapMemorySource::ReadLine(std::string& Line, std::size_t Max) {
    const std::size_t left = FBytes.size() - FPos;
    // The search for the line feed stops at Max. When it lies further on, the piece comes back
    // without a line end, and that is how NextLine recognizes a line that is too long.
    const std::size_t window = std::min(left, Max);
    const void* lf = std::memchr(FBytes.data() + FPos, '\n', window);
    const std::size_t length = lf ? static_cast<const char*>(lf) - (FBytes.data() + FPos) + 1 : window;
    Line.assign(FBytes, FPos, length);
    FPos += length;
}

std::string TImapMemorySource::ReadBytes(std::size_t Count) {
    const std::size_t length = std::min(Count, FBytes.size() - FPos);
    std::string bytes = FBytes.substr(FPos, length);
    FPos += length;
    return bytes;
}

// ---- values ----

bool TImapValue::Is(const char* Name) const {
    if (Type != vtAtom && Type != vtString)
        return false;
    const std::size_t length = std::strlen(Name);
    if (Text.size() != length)
        return false;
    for (std::size_t i = 0; i < length; ++i)
        if (Upper(Text[i]) != Upper(Name[i]))
            return false;
    return true;
}

const TImapValue* TImapValue::Find(const char* Name) const {
    // Steps by pairs, so a value that happens to equal Name is not taken for a name: in (UID 7
    // FLAGS (x)) only UID and FLAGS are compared. The first match wins, and a last name without a
    // value is not found.
    for (std::size_t i = 0; i + 1 < Items.size(); i += 2)
        if (Items[i].Is(Name))
            return &Items[i + 1];
    return nullptr;
}

std::uint64_t TImapValue::Number(std::uint64_t Fallback) const {
    // Nineteen digits are at most 9999999999999999999, which is below 2^64, so the loop cannot
    // overflow. Twenty digits give Fallback even where the number would fit. A quoted number is a
    // vtString and gives Fallback too.
    if (Type != vtAtom || Text.empty() || Text.size() > 19)
        return Fallback;
    std::uint64_t value = 0;
    for (char c : Text) {
        if (c < '0' || c > '9')
            return Fallback;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

bool TImapResponse::IsStatus() const {
    return Name == "OK" || Name == "NO" || Name == "BAD" || Name == "BYE" || Name == "PREAUTH";
}

// ---- the reader ----

void TImapReader::Fail(const std::string& What) const {
    EImapError failure(EImapError::ikProtocol, "The server's answer is no IMAP response: " + What);
    // The cut at 200 bytes may split a UTF-8 character; ImapPrintable then replaces its remains.
    failure.Text = ImapPrintable(FLine.substr(0, 200));
    throw failure;
}

void TImapReader::Count(std::uint64_t Bytes) {
    FBytesRead += Bytes;
    // Clamped before the cast, so that a huge Bytes can neither be truncated where size_t is
    // narrower nor wrap the sum, yet still exceeds the limit.
    FResponseBytes += static_cast<std::size_t>(std::min<std::uint64_t>(Bytes, MaxResponseSize + 1));
    if (FResponseBytes > MaxResponseSize)
        throw TooLarge("one response holds more than " + std::to_string(MaxResponseSize) + " bytes");
}

void TImapReader::NextLine() {
    FPos = 0;
    FSource.ReadLine(FLine, MaxLineLength);
    Count(FLine.size());
    // Without a line feed the line was either cut at the limit or ended by the end of the input;
    // the length tells which. A line of exactly MaxLineLength bytes that ends in a line feed is
    // accepted.
    if (FLine.empty() || FLine.back() != '\n') {
        if (FLine.size() >= MaxLineLength)
            throw TooLarge("a line is longer than " + std::to_string(MaxLineLength) + " bytes");
        // Nothing read at all for this response means that the connection ended between two
        // responses; otherwise it broke off inside one. Both are ikClosed and differ only in the
        // message.
        throw EImapError(EImapError::ikClosed, FLine.empty() && FResponseBytes == 0
                                                   ? "The server closed the connection"
                                                   : "The server closed the connection inside a response");
    }
    FLine.pop_back();
    // The carriage return is optional, so a line ended by a bare line feed is read the same way.
    if (!FLine.empty() && FLine.back() == '\r')
        FLine.pop_back();
}

void TImapReader::SkipSpaces() {
    while (!AtEnd() && Peek() == ' ')
        ++FPos;
}

// Reads up to a blank, a parenthesis or a quote outside brackets, and leaves the cursor on it.
// "BODY[HEADER.FIELDS (From)]<0>" therefore stays one atom, which the streaming test in ParseItems
// relies on. The result is empty when the cursor already stands on a delimiter; Read takes that as
// a malformed tag or name.
std::string TImapReader::ReadAtomText() {
    const std::size_t start = FPos;
    int brackets = 0;
    while (!AtEnd()) {
        const char c = Peek();
        if (brackets > 0) {
            // A section ("BODY[HEADER.FIELDS (References)]") holds blanks and lists.
            if (c == '[')
                ++brackets;
            else if (c == ']')
                --brackets;
        } else if (c == ' ' || c == '(' || c == ')' || c == '"') {
            break;
        } else if (c == '[') {
            ++brackets;
        }
        ++FPos;
    }
    if (brackets > 0)
        Fail("a bracket is not closed");
    return FLine.substr(start, FPos - start);
}

TImapValue TImapReader::ParseQuoted() {
    TImapValue value;
    value.Type = TImapValue::vtString;
    ++FPos; // the opening quote
    // Taken a run at a time: up to the closing quote or the next escaped character.
    for (;;) {
        std::size_t stop = FPos;
        while (stop < FLine.size() && FLine[stop] != '"' && FLine[stop] != '\\')
            ++stop;
        if (stop == FLine.size())
            Fail("a quoted string is not closed");
        value.Text.append(FLine, FPos, stop - FPos);
        FPos = stop + 1;
        if (FLine[stop] == '"')
            return value;
        if (AtEnd())
            Fail("a quoted string is not closed");
        // The character after a backslash is taken as it is and the next run starts behind it, so
        // an escaped quote does not end the string: "a\"b" gives a"b.
        value.Text += Peek();
        ++FPos;
    }
}

// Expects the cursor on "{" or "~{". Whether the data is streamed or kept, the method returns with
// the cursor at the start of the line that follows the data.
TImapValue TImapReader::ParseLiteral(bool Stream) {
    if (Peek() == '~')
        ++FPos;
    if (AtEnd() || Peek() != '{')
        Fail("a literal has no size");
    ++FPos;
    std::uint64_t size = 0;
    std::size_t digits = 0;
    while (!AtEnd() && Peek() >= '0' && Peek() <= '9') {
        // Tested before multiplying: up to this bound, size * 10 + 9 still fits in 64 bits.
        if (size > (UINT64_MAX - 9) / 10)
            throw TooLarge("a literal's size does not fit any number");
        size = size * 10 + static_cast<std::uint64_t>(Peek() - '0');
        ++FPos;
        ++digits;
    }
    if (!AtEnd() && Peek() == '+')
        ++FPos;
    // The closing brace must be the last character of the line, because the literal's data begins
    // directly after the line end, where the source now stands.
    if (digits == 0 || AtEnd() || Peek() != '}' || FPos + 1 != FLine.size())
        Fail("a literal's size is malformed");
    TImapValue value;
    value.Type = TImapValue::vtString;
    if (Stream) {
        if (size > MaxStreamedSize)
            throw TooLarge("a literal of " + std::to_string(size) + " bytes");
        value.Streamed = true;
        value.StreamedSize = size;
        std::uint64_t left = size;
        while (left > 0) {
            const std::string piece =
                FSource.ReadBytes(static_cast<std::size_t>(std::min<std::uint64_t>(left, PieceSize)));
            // Streamed bytes are added to the total directly and not through Count, so a large
            // body does not use up MaxResponseSize; MaxStreamedSize is its limit.
            FBytesRead += piece.size();
            if (piece.empty())
                throw EImapError(EImapError::ikClosed, "The server closed the connection inside a literal");
            left -= piece.size();
            OnLiteralData(piece.data(), piece.size());
        }
    } else {
        if (size > MaxLiteralSize)
            throw TooLarge("a literal of " + std::to_string(size) + " bytes");
        // Counted from the announced size, so a literal that would take the response over its
        // limit is refused before room is reserved or data read.
        Count(size);
        value.Text.reserve(static_cast<std::size_t>(size));
        while (value.Text.size() < size) {
            const std::string piece = FSource.ReadBytes(
                static_cast<std::size_t>(std::min<std::uint64_t>(size - value.Text.size(), PieceSize)));
            if (piece.empty())
                throw EImapError(EImapError::ikClosed, "The server closed the connection inside a literal");
            value.Text += piece;
        }
    }
    // The response goes on on the next line.
    NextLine();
    return value;
}

// Appends values to Out until the line ends (InList false) or the list's closing parenthesis is
// consumed (InList true). Depth is the number of lists around the values: 0 from Read, one more
// for each recursion.
void TImapReader::ParseItems(std::vector<TImapValue>& Out, std::size_t Depth, bool InList) {
    // Room for a list at once: a FETCH of the list items holds some eighteen values, and an
    // envelope or a body part ten to twelve.
    Out.reserve(Depth == 1 ? 20 : 12);
    for (;;) {
        SkipSpaces();
        // The end of the line closes the outermost level only. A list can still span several
        // lines, since ParseLiteral has already loaded the next one when it returns.
        if (AtEnd()) {
            if (InList)
                Fail("a list is not closed");
            return;
        }
        const char c = Peek();
        if (c == ')') {
            if (!InList)
                Fail("a list closes that was not opened");
            ++FPos;
            return;
        }
        if (c == '(') {
            // Checked before recursing, which bounds the call stack as well: with MaxNesting 64
            // the 65th open list fails.
            if (Depth + 1 > MaxNesting)
                throw TooLarge("lists nested more than " + std::to_string(MaxNesting) + " deep");
            ++FPos;
            TImapValue list;
            list.Type = TImapValue::vtList;
            ParseItems(list.Items, Depth + 1, true);
            Out.push_back(std::move(list));
        } else if (c == '"') {
            Out.push_back(ParseQuoted());
        } else if (c == '{' || (c == '~' && FPos + 1 < FLine.size() && FLine[FPos + 1] == '{')) {
            bool stream = false;
            // The item name is the value just before the literal in the same list, as in BODY[]
            // {5000}. The bracket in the prefix keeps BODYSTRUCTURE out, while RFC822.HEADER and
            // RFC822.TEXT are streamed like RFC822.
            if (OnLiteralData && !Out.empty() && Out.back().Type == TImapValue::vtAtom) {
                const std::string name = UpperText(Out.back().Text);
                stream =
                    StartsWith(name, "BODY[") || StartsWith(name, "BINARY[") || StartsWith(name, "RFC822");
            }
            Out.push_back(ParseLiteral(stream));
        } else {
            TImapValue atom;
            atom.Text = ReadAtomText();
            if (atom.Text.empty())
                Fail("an empty atom");
            // Only the bare atom is NIL; a quoted "NIL" went through ParseQuoted and stays a
            // string.
            if (atom.Text.size() == 3 && UpperText(atom.Text) == "NIL") {
                atom.Type = TImapValue::vtNil;
                atom.Text.clear();
            }
            Out.push_back(std::move(atom));
        }
    }
}

// For "OK [UIDNEXT 4392] Predicted" the cursor stands after OK, and the result is Code "UIDNEXT",
// CodeArgs "4392" and Text "Predicted". The arguments stay unparsed; ParseValues can split them.
void TImapReader::ParseStatusText(TImapResponse& Response) {
    if (AtEnd())
        return; // "A1 NO" without a text
    if (Peek() != ' ')
        Fail("no blank before the text");
    ++FPos;
    if (!AtEnd() && Peek() == '[') {
        ++FPos;
        const std::size_t close = FLine.find(']', FPos);
        if (close == std::string::npos)
            Fail("a response code is not closed");
        const std::string inside = FLine.substr(FPos, close - FPos);
        const std::size_t blank = inside.find(' ');
        Response.Code = UpperText(inside.substr(0, blank));
        if (blank != std::string::npos)
            Response.CodeArgs = inside.substr(blank + 1);
        FPos = close + 1;
        if (!AtEnd() && Peek() == ' ')
            ++FPos;
    }
    Response.Text = FLine.substr(FPos);
    FPos = FLine.size();
}

TImapResponse TImapReader::Read() {
    // The response limit counts from here, over all lines and kept literals of this one response.
    FResponseBytes = 0;
    NextLine();
    TImapResponse response;
    if (!FLine.empty() && FLine[0] == '+') {
        response.Kind = TImapResponse::rkContinue;
        response.Text = FLine.substr(FLine.size() > 1 && FLine[1] == ' ' ? 2 : 1);
        return response;
    }
    const std::string tag = ReadAtomText();
    if (tag.empty() || AtEnd() || Peek() != ' ')
        Fail("no tag");
    ++FPos;
    if (tag == "*") {
        if (!AtEnd() && Peek() >= '0' && Peek() <= '9') {
            TImapValue number;
            number.Text = ReadAtomText();
            // Text that is no number, such as "3x", yields UINT64_MAX and so fails the same test
            // as a number beyond 32 bits.
            const std::uint64_t value = number.Number(UINT64_MAX);
            if (value > UINT32_MAX || AtEnd() || Peek() != ' ')
                Fail("a malformed message number");
            response.HasNumber = true;
            response.Number = static_cast<std::uint32_t>(value);
            ++FPos;
        }
    } else {
        response.Kind = TImapResponse::rkTagged;
        response.Tag = tag;
    }
    response.Name = UpperText(ReadAtomText());
    if (response.Name.empty())
        Fail("no response name");
    if (response.IsStatus()) {
        // BYE and PREAUTH count as status names but may only come untagged.
        if (response.Kind == TImapResponse::rkTagged && response.Name != "OK" && response.Name != "NO" &&
            response.Name != "BAD")
            Fail("a tagged " + response.Name);
        ParseStatusText(response);
    } else if (response.Kind == TImapResponse::rkTagged) {
        Fail("a tagged response that is neither OK, NO nor BAD");
    } else {
        ParseItems(response.Values, 0, false);
    }
    return response;
}

std::vector<TImapValue> TImapReader::ParseValues(const std::string& Text) {
    // The line end is added because NextLine takes a line without one for a closed connection. The
    // temporary reader has the default limits and no OnLiteralData.
    TImapMemorySource source(Text + "\r\n");
    TImapReader reader(source);
    reader.NextLine();
    std::vector<TImapValue> values;
    reader.ParseItems(values, 0, false);
    return values;
}
