/*
 * Builds the file errors, with the path made absolute and the fault attached for the caller to
 * raise, and offers small string helpers.
 */
#include "platform/core/SysUtils.h"

#include "platform/core/CodePage.h"

#include <QFileInfo>
#include <QString>

std::string ExpandFileName(const std::string& FileName) {
    if (FileName.empty())
        return FileName;
    return ToCodePage(QFileInfo(FromCodePage(FileName)).absoluteFilePath());
}

EFOpenError EFOpenError::ForFile(const std::string& FileName, TFileFault Fault) {
    EFOpenError error("Cannot open file " + ExpandFileName(FileName));
    error.Fault = Fault;
    return error;
}

EFCreateError EFCreateError::ForFile(const std::string& FileName, TFileFault Fault) {
    EFCreateError error("Cannot create file " + ExpandFileName(FileName));
    error.Fault = Fault;
    return error;
}

std::string Trimmed(const std::string& Text, const char* Blanks) {
    const size_t first = Text.find_first_not_of(Blanks);
    if (first == std::string::npos)
        return {};
    // For "  a b " first is 2 and the last non-blank is 4, so 3 characters are kept.
    return Text.substr(first, Text.find_last_not_of(Blanks) - first + 1);
}

bool IsSevenBit(const std::string& Text) {
    // Read as unsigned, because where char is signed an octet from 0x80 up would be negative and
    // pass the test.
    for (const unsigned char c : Text)
        if (c >= 0x80)
            return false;
    return true;
}
