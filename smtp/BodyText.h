#pragma once
// The message's text as it goes out: lines (any line end, CR LF, LF or a lone CR, ends one; a
// last line without one gets one), each in the transfer encoding and dot-stuffed. The same rules
// for the body lines of the message and for a body text file read as it is sent.

#include "platform/core/Streams.h"

#include <cstdint>
#include <functional>
#include <string>

// Cuts bytes fed in pieces into lines (without their ends). Holds only the line being cut.
class TLineCutter {
public:
    using TOnLine = std::function<void(const std::string& Line)>;
    explicit TLineCutter(TOnLine OnLine) : FOnLine(std::move(OnLine)) {}
    void Feed(const char* Data, std::size_t Size);
    // The last line when it had no line end.
    void Finish();

private:
    TOnLine FOnLine;
    std::string FLine;
    bool FAfterCR = false;
    bool FOpen = false; // bytes since the last line end
};

// One line (without its end) in its transfer encoding, dot-stuffed, with CR LF.
void AppendOutgoingLine(const std::string& Line, bool QuotedPrintable, std::string& Out);

// What the whole text of a stream is: 7-bit; 7-bit with no NUL, no line over 998 octets and no
// line starting "From " (it may go as it is); and its size sent either way.
struct TBodyTextScan {
    bool SevenBit = true;
    bool Plain = true;
    std::int64_t PlainSize = 0;
    std::int64_t QuotedPrintableSize = 0;
};
// Reads Stream from its position to its end in blocks.
TBodyTextScan ScanBodyText(TStream& Stream);
