#pragma once
// The IMAP response reader: one response at a time, parsed while it arrives. Untagged and
// tagged responses and continuation requests; atoms, quoted strings, NIL, nested lists and
// literals ({n}, {n+}, ~{n}) wherever a string may stand. Lines, literals, nesting and a whole
// response are limited, each limit a typed failure (EImapError::ikTooLarge). A body literal can
// be handed on in pieces instead of being kept.

#include "imap/ImapErrors.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Where the reader's bytes come from: the socket, or memory for tests and the fuzz target.
class TImapSource {
public:
    virtual ~TImapSource() = default;
    // The next line with its line end, into Line (its room is used again); at most Max bytes (a
    // longer line is cut there, without a line end); empty when the input has ended.
    virtual void ReadLine(std::string& Line, std::size_t Max) = 0;
    // Exactly Count bytes; fewer only when the input has ended.
    virtual std::string ReadBytes(std::size_t Count) = 0;
};

class TImapMemorySource : public TImapSource {
public:
    explicit TImapMemorySource(std::string Bytes) : FBytes(std::move(Bytes)) {}
    void ReadLine(std::string& Line, std::size_t Max) override;
    std::string ReadBytes(std::size_t Count) override;

private:
    std::string FBytes;
    std::size_t FPos = 0;
};

struct TImapValue {
    enum TType : std::uint8_t { vtAtom, vtString, vtNil, vtList };
    TType Type = vtAtom;
    std::string Text;               // an atom's or a string's bytes
    std::vector<TImapValue> Items;  // a list's values
    bool Streamed = false;          // a literal handed to OnLiteralData, not kept in Text
    std::uint64_t StreamedSize = 0; // its size

    bool IsList() const { return Type == vtList; }
    bool IsNil() const { return Type == vtNil; }
    // An atom or string, case-insensitive.
    bool Is(const char* Name) const;
    // The value after the atom Name in a list of name-value pairs (FETCH, STATUS), or null.
    const TImapValue* Find(const char* Name) const;
    TImapValue* Find(const char* Name) {
        return const_cast<TImapValue*>(static_cast<const TImapValue&>(*this).Find(Name));
    }
    // The text as a number; Fallback when it is none or does not fit.
    std::uint64_t Number(std::uint64_t Fallback = 0) const;
};

struct TImapResponse {
    enum TKind : std::uint8_t { rkUntagged, rkTagged, rkContinue };
    TKind Kind = rkUntagged;
    std::string Tag;                // of a tagged response
    bool HasNumber = false;         // "* 12 EXISTS", "* 3 FETCH (...)"
    std::uint32_t Number = 0;       // ... its number
    std::string Name;               // OK NO BAD BYE PREAUTH CAPABILITY LIST FETCH EXISTS ..., upper case
    std::string Code;               // a status response's code ("ALERT", "CAPABILITY"), upper case
    std::string CodeArgs;           // what follows the code inside the brackets, as sent
    std::string Text;               // a status response's or a continuation's text, as sent
    std::vector<TImapValue> Values; // the data after Name (of data responses)

    bool IsStatus() const; // OK, NO, BAD, BYE or PREAUTH
};

class TImapReader {
public:
    explicit TImapReader(TImapSource& Source) : FSource(Source) {}

    // The next response. At the end of the input: EImapError ikClosed.
    TImapResponse Read();

    // Limits; each one exceeded is EImapError ikTooLarge.
    std::size_t MaxLineLength = 65536;          // one line between literals, with its line end
    std::size_t MaxNesting = 64;                // lists inside lists
    std::uint64_t MaxLiteralSize = 1 << 20;     // a literal kept in memory
    std::uint64_t MaxStreamedSize = 1ULL << 31; // a literal handed on in pieces
    std::size_t MaxResponseSize = 8 << 20;      // the bytes of one response kept in memory

    // When assigned, a literal that follows a BODY[...], BINARY[...] or RFC822 item goes here in
    // pieces of at most 64 KiB; the value is marked Streamed.
    std::function<void(const char* Data, std::size_t Size)> OnLiteralData;

    // Bytes read so far.
    std::uint64_t BytesRead() const { return FBytesRead; }

    // Values of a text (a response code's arguments, a capability list), without literals.
    static std::vector<TImapValue> ParseValues(const std::string& Text);

private:
    void NextLine();
    bool AtEnd() const { return FPos >= FLine.size(); }
    char Peek() const { return FLine[FPos]; }
    void SkipSpaces();
    std::string ReadAtomText();
    void ParseItems(std::vector<TImapValue>& Out, std::size_t Depth, bool InList);
    TImapValue ParseQuoted();
    TImapValue ParseLiteral(bool Stream);
    void ParseStatusText(TImapResponse& Response);
    void Count(std::uint64_t Bytes);
    [[noreturn]] void Fail(const std::string& What) const;

    TImapSource& FSource;
    std::string FLine; // the current line without its line end
    std::size_t FPos = 0;
    std::size_t FResponseBytes = 0;
    std::uint64_t FBytesRead = 0;
};
