/*
 * Answers shell requests through Qt and TIniFile, converting between code-page strings and QString
 * at the borders. Failure shows in the result: an empty string or list, the caller's default, or
 * false.
 */
#include "platform/core/Shell.h"

#include "platform/core/CodePage.h"
#include "platform/core/IniFile.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

std::string FavoritesFolder() {
    const QString path = QDir::homePath() + "/Favorites";
    if (!QFileInfo(path).isDir())
        return {};
    return ToCodePage(QDir::cleanPath(path)) + "/";
}

std::string GetPrivateProfileString(const std::string& Section, const std::string& Key,
                                    const std::string& Default, const std::string& FileName, int BufferSize) {
    auto fit = [BufferSize](std::string Value) {
        // One place of the buffer is kept for the terminating null: a BufferSize of 4 cuts
        // "abcdef" to "abc", and zero or less gives an empty string.
        const size_t limit = BufferSize > 0 ? static_cast<size_t>(BufferSize - 1) : 0;
        if (Value.size() > limit)
            Value.resize(limit);
        return Value;
    };
    const TIniFile ini(FileName);
    // Default returns here, before the quote removal below, so it keeps its own quotes.
    if (!ini.ValueExists(Section, Key))
        return fit(Default);
    std::string result = ini.ReadString(Section, Key, Default);
    // The reader drops one pair of quotes around a value.
    if (result.size() >= 2 && (result.front() == '"' || result.front() == '\'') &&
        result.back() == result.front())
        result = result.substr(1, result.size() - 2);
    return fit(result);
}

std::vector<std::string> EnumerateDirectory(const std::string& Folder, const std::string& Pattern,
                                            TEntryKind Kind) {
    QDir dir(FromCodePage(Folder));
    QDir::Filters filters = QDir::Hidden | QDir::System;
    // QDir::Dirs, unlike QDir::AllDirs, applies Pattern to folder names as well.
    filters |= Kind == TEntryKind::Files ? QDir::Files : (QDir::Dirs | QDir::NoDotAndDotDot);
    const QStringList names = dir.entryList({FromCodePage(Pattern)}, filters, QDir::Name | QDir::IgnoreCase);
    std::vector<std::string> result;
    result.reserve(names.size());
    for (const QString& name : names)
        result.push_back(ToCodePage(name));
    return result;
}

bool StartProgramDetached(const std::string& Program) {
    const QString program = FromCodePage(Program);
    QProcess process;
    process.setProgram(program);
    // The program starts in its own folder rather than the caller's, and runs on after this local
    // QProcess is destroyed.
    process.setWorkingDirectory(QFileInfo(program).absolutePath());
    return process.startDetached();
}
