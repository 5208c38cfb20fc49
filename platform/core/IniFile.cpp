#include "platform/core/IniFile.h"

#include "platform/core/CodePage.h"
#include "platform/core/PrivateFiles.h"
#include "platform/core/StringList.h"
#include "platform/core/SysUtils.h"

#include <cctype>
#include <cstddef>
// Bytes as they stand: no wide-character conversion.
#define SI_NO_CONVERSION
// The packaged header keeps its template bodies behind this switch.
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

class CSimpleIniDataHolder {
public:
    CSimpleIniA Ini{false, false, false};
};

TIniFile::TIniFile(const std::string& FileName)
    : FFileName(FileName), FData(std::make_unique<CSimpleIniDataHolder>()) {
    Load();
}

TIniFile::~TIniFile() = default;

void TIniFile::Load() {
    FData->Ini.Reset();
    FData->Ini.SetSpaces(false);
    std::string bytes;
    try {
        bytes = ReadFileWhole(FFileName);
    } catch (const EFOpenError&) {
        // Missing, unreadable, or a FIFO or device in its place (never waited on): the first
        // write reports what is in the way.
        return;
    }
    // A file that does not parse reads as empty, as a missing one does.
    if (FData->Ini.LoadData(bytes.data(), bytes.size()) < 0)
        FData->Ini.Reset();
}

std::string TIniFile::ReadString(const std::string& Section, const std::string& Key,
                                 const std::string& Default) const {
    const char* value = FData->Ini.GetValue(Section.c_str(), Key.c_str(), nullptr);
    return value ? std::string(value) : Default;
}

bool TIniFile::ValueExists(const std::string& Section, const std::string& Key) const {
    return FData->Ini.GetValue(Section.c_str(), Key.c_str(), nullptr) != nullptr;
}

void TIniFile::WriteString(const std::string& Section, const std::string& Key, const std::string& Value) {
    WriteStrings(Section, {{Key, Value}});
}

namespace {
std::string IniTrimmed(const std::string& S) {
    return Trimmed(S, " \t\r\n");
}

bool SameName(const std::string& A, const std::string& B) {
    if (A.size() != B.size())
        return false;
    for (size_t i = 0; i < A.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(A[i])) != std::tolower(static_cast<unsigned char>(B[i])))
            return false;
    return true;
}

// One raw line as the reader sees it: a section header, a key line or anything else (blank,
// comment, unparseable), which is kept untouched. The reader takes the keys after an unclosed
// "[name" line as belonging to some other section, so such a line ends the section too.
struct LineKind {
    enum { Other, Header, Key } kind = Other;
    std::string name;
    bool unclosed = false;
};

LineKind Classify(const std::string& Line) {
    const std::string text = IniTrimmed(Line);
    LineKind result;
    if (text.empty() || text[0] == ';' || text[0] == '#')
        return result;
    if (text[0] == '[') {
        const size_t close = text.find(']');
        result.kind = LineKind::Header;
        result.unclosed = close == std::string::npos;
        if (!result.unclosed)
            result.name = IniTrimmed(text.substr(1, close - 1));
        return result;
    }
    const size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0)
        return result;
    result.kind = LineKind::Key;
    result.name = IniTrimmed(text.substr(0, equals));
    return result;
}
} // namespace

void TIniFile::WriteStrings(const std::string& Section,
                            const std::vector<std::pair<std::string, std::string>>& KeysAndValues) {
    std::string original;
    try {
        original = ReadFileWhole(FFileName);
    } catch (const EFOpenError&) {
        // Nothing to keep; what is in the way is reported by the write.
    }
    const std::string newline = original.find("\r\n") != std::string::npos ? "\r\n" : "\n";

    // Lines with their line ends, so that untouched ones go back byte for byte.
    std::vector<std::string> lines;
    for (size_t pos = 0; pos < original.size();) {
        const size_t end = original.find('\n', pos);
        const size_t next = end == std::string::npos ? original.size() : end + 1;
        lines.push_back(original.substr(pos, next - pos));
        pos = next;
    }

    // Values are written as the reader gives them back: without blanks around them.
    std::vector<bool> written(KeysAndValues.size(), false);
    std::vector<std::string> out;
    bool inSection = false;
    // Where keys still missing go: after the last key line of the section's last occurrence.
    size_t insertAt = std::string::npos;
    auto keyIndex = [&](const std::string& Name) -> size_t {
        for (size_t i = 0; i < KeysAndValues.size(); ++i)
            if (SameName(KeysAndValues[i].first, Name))
                return i;
        return std::string::npos;
    };
    for (const std::string& line : lines) {
        const LineKind kind = Classify(line);
        if (kind.kind == LineKind::Header) {
            inSection = !kind.unclosed && SameName(kind.name, Section);
            out.push_back(line);
            if (inSection)
                insertAt = out.size();
            continue;
        }
        if (inSection && kind.kind == LineKind::Key) {
            const size_t index = keyIndex(kind.name);
            if (index != std::string::npos) {
                // A key given twice is read as its last line; one line with the new value remains.
                if (written[index])
                    continue;
                written[index] = true;
                const bool hasEnd = !line.empty() && line.back() == '\n';
                const std::string end = line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0
                                            ? std::string("\r\n")
                                            : (hasEnd ? std::string("\n") : std::string());
                out.push_back(KeysAndValues[index].first + "=" + IniTrimmed(KeysAndValues[index].second) +
                              end);
                insertAt = out.size();
                continue;
            }
            out.push_back(line);
            insertAt = out.size();
            continue;
        }
        out.push_back(line);
    }

    std::vector<std::string> missing;
    for (size_t i = 0; i < KeysAndValues.size(); ++i)
        if (!written[i])
            missing.push_back(KeysAndValues[i].first + "=" + IniTrimmed(KeysAndValues[i].second) + newline);
    if (!missing.empty()) {
        if (insertAt == std::string::npos) {
            if (!out.empty() && out.back().back() != '\n')
                out.back() += newline;
            if (!out.empty())
                out.push_back(newline);
            out.push_back("[" + Section + "]" + newline);
            insertAt = out.size();
        } else if (insertAt > 0 && out[insertAt - 1].back() != '\n') {
            out[insertAt - 1] += newline;
        }
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(insertAt), missing.begin(), missing.end());
    }

    std::string bytes;
    for (const std::string& line : out)
        bytes += line;
    SavePrivateFile(FFileName, bytes);
    Load();
}
