/*
 * Judges what a page may load, move to or open in a window, from the addresses and, for local
 * files, from the paths on disk. No state is kept. A page that is not a local file passes the load
 * and move rules at once, while the window rule checks every opener.
 */
#include "browser/PageRules.h"

#include <QDir>
#include <QFileInfo>

namespace {
bool SchemeIs(const QUrl& Url, QLatin1String Scheme) {
    return Url.scheme().compare(Scheme, Qt::CaseInsensitive) == 0;
}

bool IsFile(const QUrl& Url) {
    return SchemeIs(Url, QLatin1String("file"));
}
} // namespace

bool IsLocalAddress(const QUrl& Url) {
    for (const char* scheme : {"file", "data", "blob", "qrc", "about"})
        if (SchemeIs(Url, QLatin1String(scheme)))
            return true;
    return false;
}

bool PageMayLoad(const QUrl& Page, const QUrl& Target, TPagePart Part, const QString& OwnFolder) {
    if (!IsFile(Page))
        return true;
    if (!IsLocalAddress(Target))
        return false;
    if (!IsFile(Target))
        return true;
    if (Part == TPagePart::Read)
        return false;
    // Resolves links and "..", so a link is judged by where it leads; a missing file gives an
    // empty path and is refused.
    const QString target = QFileInfo(Target.toLocalFile()).canonicalFilePath();
    if (target.isEmpty())
        return false;
    if (Part == TPagePart::Frame) {
        const QString suffix = QFileInfo(target).suffix().toLower();
        if (suffix != u"html" && suffix != u"htm" && suffix != u"xhtml")
            return false;
    }
    auto inside = [&target](const QString& Folder) {
        const QString folder = QFileInfo(Folder).canonicalFilePath();
        // The added slash keeps out siblings: /a/doc does not cover /a/document/x.png. The root
        // already ends in one.
        return !folder.isEmpty() && target.startsWith(folder == u"/" ? folder : folder + u'/');
    };
    return inside(QFileInfo(Page.toLocalFile()).absolutePath()) ||
           (!OwnFolder.isEmpty() && inside(OwnFolder));
}

bool PageMayNavigate(const QUrl& Page, const QUrl& Target, bool UserActed) {
    return !IsFile(Page) || IsLocalAddress(Target) || UserActed;
}

// A list of what is allowed: a scheme that no test names ends as false.
bool PageMayOpen(const QUrl& Opener, const QUrl& Target) {
    if (!Target.isValid())
        return false;
    if (IsFile(Target))
        return IsFile(Opener);
    if (SchemeIs(Target, QLatin1String("mailto")) || SchemeIs(Target, QLatin1String("blob")))
        return true;
    const bool web = SchemeIs(Target, QLatin1String("http")) || SchemeIs(Target, QLatin1String("https")) ||
                     SchemeIs(Target, QLatin1String("ftp"));
    return web && !IsFile(Opener);
}
