#pragma once
// Reading what the encoders write: Base64 and quoted-printable bodies (streaming, a block at a
// time), RFC 2047 encoded words and RFC 2231 parameters. They decode as Python's email package
// does, malformed input included, and take any input: nothing in it can make them read outside
// it, loop or grow beyond what it holds.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// Base64 (RFC 2045) a block at a time: letters outside the alphabet and line breaks are passed
// over, a "=" after two or three letters of a group ends the data, a "=" elsewhere is passed over.
// A lone letter left at the end carries no whole byte and is dropped.
class TBase64Decoder {
public:
    // Appends the bytes Data[0..Size) decode to Out.
    void Feed(const char* Data, size_t Size, std::string& Out);
    // True once the data has ended (padding seen): what follows is not data.
    bool Ended() const { return FEnded; }

private:
    int FQuad = 0;
    unsigned FLeft = 0;
    int FPads = 0;
    bool FEnded = false;
};

// Quoted-printable (RFC 2045) a block at a time: "=XX" (either case) is the octet, "=" at a line's
// end (before CR LF, LF or CR ... LF) joins the lines, "==" is "=", any other "=" stays as it
// stands; line ends and blanks are kept. Call Finish after the last block.
class TQuotedPrintableDecoder {
public:
    void Feed(const char* Data, size_t Size, std::string& Out);
    void Finish(std::string& Out);

private:
    void Take(char C, std::string& Out);
    enum class TState { Text, Equals, Hex, SoftBreak } FState = TState::Text;
    char FHex = 0;
};

// The value of one base64 digit (RFC 4648's alphabet) or one hexadecimal digit; -1 for any
// other character.
int Base64DigitValue(unsigned char C);
int HexDigitValue(unsigned char C);

std::string DecodeBase64(const std::string& Encoded);
// Text with each Escape followed by two hex digits ("%C3", "=c3") as that octet; any other
// Escape stays as it stands.
std::string DecodeHexEscapes(const std::string& Text, char Escape);
std::string DecodeQuotedPrintable(const std::string& Encoded);

// An unstructured header value (a subject, a display name) with its RFC 2047 encoded words
// decoded, as UTF-8: "=?charset?Q?...?=" and "=?charset?B?...?=" (a "*language" after the charset
// is dropped), the blanks between two encoded words dropped. A word that is not well formed stays
// as it stands; an unknown charset reads as US-ASCII.
std::string DecodeEncodedWords(const std::string& Value);

// The value of parameter Name (compared without regard to case) among Parameters, as an IMAP
// BODYSTRUCTURE or a parsed header gives them (names with their "*" and section numbers, values
// unquoted), as UTF-8: the RFC 2231 sections in order of their numbers, the extended ones
// percent-decoded in the charset of the first (charset'language'value), the first of duplicates.
// Empty when there is none.
std::string DecodeMimeParameter(const std::vector<std::pair<std::string, std::string>>& Parameters,
                                const std::string& Name);
