/*
 * Turns text into the lines sent over SMTP and measures the result beforehand. ScanBodyText feeds
 * blocks to a TLineCutter, whose callback runs AppendOutgoingLine in both encodings and adds up
 * the lengths. A sender has to use the same cutter and line function, or its byte count will
 * differ from the scan.
 */
#include "smtp/BodyText.h"

#include "codec/QuotedPrintable.h"

#include <memory>

void TLineCutter::Feed(const char* Data, std::size_t Size) {
    for (std::size_t i = 0; i < Size; ++i) {
        const char c = Data[i];
        // The flag outlives a call, so "a\r" in one block and "\nb" in the next still make one
        // line end.
        if (FAfterCR) {
            FAfterCR = false;
            if (c == '\n')
                continue; // the LF of a CR LF
        }
        if (c == '\r' || c == '\n') {
            FAfterCR = c == '\r';
            FOnLine(FLine);
            FLine.clear();
            FOpen = false;
            continue;
        }
        FLine += c;
        FOpen = true;
    }
}

void TLineCutter::Finish() {
    // Text that ended with a line end adds no empty line here.
    if (FOpen)
        FOnLine(FLine);
    FLine.clear();
    FOpen = false;
    FAfterCR = false;
}

void AppendOutgoingLine(const std::string& Line, bool QuotedPrintable, std::string& Out) {
    if (!QuotedPrintable) {
        if (!Line.empty() && Line[0] == '.')
            Out += '.';
        Out += Line;
        Out += "\r\n";
        return;
    }
    std::string encoded;
    AppendQuotedPrintableLine(Line.data(), Line.size(), encoded);
    // Encoding can split a long line into several, and each one needs its own dot check. The loop
    // relies on encoded ending with a newline.
    for (std::size_t start = 0; start < encoded.size();) {
        const std::size_t end = encoded.find('\n', start) + 1;
        if (encoded[start] == '.')
            Out += '.';
        Out.append(encoded, start, end - start);
        start = end;
    }
}

TBodyTextScan ScanBodyText(TStream& Stream) {
    TBodyTextScan scan;
    std::string out;
    TLineCutter cutter([&](const std::string& Line) {
        for (std::size_t i = 0; i < Line.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(Line[i]);
            if (c >= 0x80)
                scan.SevenBit = false;
            if (c >= 0x80 || c == 0)
                scan.Plain = false;
        }
        if (Line.size() > 998 || Line.compare(0, 5, "From ") == 0)
            scan.Plain = false;
        out.clear();
        AppendOutgoingLine(Line, false, out);
        // Measured on the finished line: ".a" counts 5 octets, "..a" and CR LF.
        scan.PlainSize += static_cast<std::int64_t>(out.size());
        out.clear();
        AppendOutgoingLine(Line, true, out);
        scan.QuotedPrintableSize += static_cast<std::int64_t>(out.size());
    });
    constexpr int BlockSize = 1 << 16;
    const auto block = std::make_unique<char[]>(BlockSize);
    for (;;) {
        const std::int32_t got = Stream.Read(block.get(), BlockSize);
        if (got <= 0)
            break;
        cutter.Feed(block.get(), static_cast<std::size_t>(got));
    }
    cutter.Finish();
    return scan;
}
