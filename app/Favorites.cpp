#include "Favorites.h"

#include "platform/core/CodePage.h"
#include "platform/core/Shell.h"

#include <QFileInfo>
#include <QString>
#include <set>

void TFavoritesList::Add(const std::string& Entry) {
    FEntries.push_back(Entry);
}

void TFavoritesList::Remove(int Index) {
    if (Index >= 0 && Index < Count())
        FEntries.erase(FEntries.begin() + Index);
}

void TFavoritesList::AddAll(const std::vector<std::string>& Entries) {
    FEntries.insert(FEntries.end(), Entries.begin(), Entries.end());
}

void TFavoritesList::AppendToFile(const std::string& FileName, const std::vector<std::string>& Entries) {
    TFavoritesList list;
    list.LoadFromFileIfPresent(FileName);
    list.AddAll(Entries);
    list.SaveToFile(FileName);
}

namespace {
// A shortcut is a few hundred bytes; the profile reader needs no more than a few KiB of one.
constexpr qint64 ShortcutSizeLimit = 64 * 1024;

// Only a regular file of a shortcut's size is read: a pipe would block the reader for ever and
// a link to a device would feed it without end.
bool ReadableShortcut(const QString& Path) {
    const QFileInfo info(Path);
    return info.isFile() && info.size() <= ShortcutSizeLimit;
}

void Collect(const QString& Folder, std::set<QString>& Visited, std::vector<std::string>& Urls) {
    const QString real = QFileInfo(Folder).canonicalFilePath();
    if (real.isEmpty() || !Visited.insert(real).second)
        return;
    const QString prefix = Folder.endsWith('/') ? Folder : Folder + '/';
    for (const std::string& name : EnumerateDirectory(ToCodePage(Folder), "*.url", TEntryKind::Files)) {
        if (ReadableShortcut(prefix + FromCodePage(name)))
            Urls.push_back(
                GetPrivateProfileString("InternetShortcut", "URL", "", ToCodePage(prefix) + name, 2048));
    }
    for (const std::string& name : EnumerateDirectory(ToCodePage(Folder), "*", TEntryKind::Folders)) {
        if (!name.empty() && name[0] != '.')
            Collect(prefix + FromCodePage(name), Visited, Urls);
    }
}
} // namespace

std::vector<std::string> TFavoritesList::CollectFavoriteUrls(const std::string& Folder) {
    std::set<QString> visited;
    std::vector<std::string> urls;
    Collect(FromCodePage(Folder), visited, urls);
    return urls;
}
