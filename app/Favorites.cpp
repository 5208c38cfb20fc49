#include "Favorites.h"

#include "platform/CodePage.h"
#include "platform/Shell.h"

#include <QFileInfo>
#include <QString>
#include <set>

void TFavoritesList::Add(const std::string& Entry) {
    FEntries.push_back(Entry);
}

void TFavoritesList::AddAll(const std::vector<std::string>& Entries) {
    FEntries.insert(FEntries.end(), Entries.begin(), Entries.end());
}

namespace {
void Collect(const QString& Folder, std::set<QString>& Visited, std::vector<std::string>& Urls) {
    const QString real = QFileInfo(Folder).canonicalFilePath();
    if (real.isEmpty() || !Visited.insert(real).second)
        return;
    const QString prefix = Folder.endsWith('/') ? Folder : Folder + '/';
    for (const std::string& name : EnumerateDirectory(ToCodePage(Folder), "*.url", TEntryKind::Files))
        Urls.push_back(
            GetPrivateProfileString("InternetShortcut", "URL", "", ToCodePage(prefix) + name, 2048));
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
