/*
 * Turns a file's bytes into entries and back. Loading accepts mixed line ends, but saving writes
 * CR LF after each entry, so other line ends change on the first save.
 */
#include "TextFileList.h"

#include "platform/core/PrivateFiles.h"
#include "platform/core/Streams.h"

#include <filesystem>
#include <system_error>

std::vector<std::string> TTextFileList::SplitLines(const std::string& Bytes) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < Bytes.size(); ++i) {
        const char c = Bytes[i];
        if (c != '\r' && c != '\n')
            continue;
        lines.push_back(Bytes.substr(start, i - start));
        if (c == '\r' && i + 1 < Bytes.size() && Bytes[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    // Bytes that end in a line end add no empty entry here, so saving and reloading keeps the
    // count.
    if (start < Bytes.size())
        lines.push_back(Bytes.substr(start));
    return lines;
}

void TTextFileList::LoadFromFile(const std::string& FileName) {
    TFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
    FEntries = SplitLines(ReadToEnd(file));
}

bool TTextFileList::LoadFromFileIfPresent(const std::string& FileName) {
    std::error_code error;
    // The link itself is examined, not its target, so a dangling link goes on to LoadFromFile and
    // is not taken for an empty list.
    if (std::filesystem::symlink_status(FileName, error).type() == std::filesystem::file_type::not_found) {
        FEntries.clear();
        return false;
    }
    LoadFromFile(FileName);
    return true;
}

void TTextFileList::SaveToFile(const std::string& FileName) const {
    std::string bytes;
    for (const std::string& entry : FEntries) {
        bytes += entry;
        bytes += "\r\n";
    }
    SavePrivateFile(FileName, bytes);
}
