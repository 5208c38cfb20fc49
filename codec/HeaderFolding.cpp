/*
 * Breaks a long header line at its blanks, working from left to right. Each pass of FoldHeaderLine
 * looks for the best blank within the soft limit, writes the text before it with CR LF, and starts
 * the next line with that blank, so no octet of the line is lost.
 */
#include "HeaderFolding.h"

#include <algorithm>
#include <cctype>

namespace {

constexpr size_t SoftLimit = 78;
constexpr size_t HardLimit = 998;

bool IsBlank(char C) {
    return C == ' ' || C == '\t';
}

bool IsAddressHeader(const std::string& Line) {
    const size_t colon = Line.find(':');
    if (colon == std::string::npos)
        return false;
    std::string name;
    for (size_t i = 0; i < colon; ++i)
        name += static_cast<char>(std::tolower(static_cast<unsigned char>(Line[i])));
    for (const char* address : {"from", "to", "cc", "bcc", "reply-to", "sender"})
        if (name == address)
            return true;
    return false;
}

} // namespace

bool FoldHeaderLine(const std::string& Line, std::string& Out) {
    Out.clear();
    const bool addresses = IsAddressHeader(Line);
    const size_t colon = Line.find(':');
    // The first fold comes after the header's name and its first word.
    const size_t firstBreak = colon == std::string::npos ? 1 : colon + 2;
    bool fits = true;
    size_t start = 0;
    while (Line.size() - start > SoftLimit) {
        // A break goes before the last blank of a run, so every new line holds more than blanks.
        size_t best = 0, bestAfterComma = 0, firstBeyond = 0;
        // start is itself a blank after the first fold, so start + 2 leaves at least one other
        // character on the line. Stopping before the last octet keeps a trailing blank from
        // becoming a line.
        for (size_t b = std::max(start + 2, firstBreak); b + 1 < Line.size(); ++b) {
            if (!IsBlank(Line[b]) || IsBlank(Line[b + 1]))
                continue;
            if (b - start > SoftLimit) {
                firstBeyond = b;
                break;
            }
            best = b;
            if (Line[b - 1] == ',')
                bestAfterComma = b;
        }
        size_t cut = addresses && bestAfterComma ? bestAfterComma : best;
        // No blank within 78 octets: the first one beyond keeps the overlong line as short as
        // possible.
        if (cut == 0)
            cut = firstBeyond;
        // No blank left to break at, so the rest goes out whole below.
        if (cut == 0)
            break;
        fits = fits && cut - start <= HardLimit;
        Out.append(Line, start, cut - start);
        Out += "\r\n";
        start = cut;
    }
    fits = fits && Line.size() - start <= HardLimit;
    Out.append(Line, start, std::string::npos);
    return fits;
}
