#include "platform/core/FileNames.h"

#include "platform/core/PrintableText.h"

#include <QDir>
#include <QFile>
#include <QTextBoundaryFinder>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
qsizetype Utf8Size(const QString& Text) {
    return Text.toUtf8().size();
}

// Base cut at a character boundary so that Base + Tail takes at most MaxBytes of UTF-8.
QString Fit(const QString& Base, const QString& Tail, qsizetype MaxBytes) {
    const qsizetype room = MaxBytes - Utf8Size(Tail);
    if (Utf8Size(Base) <= room)
        return Base + Tail;
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, Base);
    qsizetype cut = 0;
    for (qsizetype next = characters.toNextBoundary(); next > 0; next = characters.toNextBoundary()) {
        if (Utf8Size(Base.left(next)) > room)
            break;
        cut = next;
    }
    return Base.left(cut) + Tail;
}

// Name, or Base (n) Extension, within the bytes a file name may take.
QString Numbered(const QString& Name, int N, qsizetype MaxBytes) {
    auto [base, extension] = SplitFileExtension(Name);
    // An "extension" that long is rather a part of the name.
    if (Utf8Size(extension) > MaxBytes / 4) {
        base = Name;
        extension.clear();
    }
    const QString tail = N > 0 ? QStringLiteral(" (%1)%2").arg(N).arg(extension) : extension;
    return Fit(base, tail, MaxBytes);
}

bool Unsafe(char32_t C) {
    return C < 0x20 || (C >= 0x7f && C <= 0x9f) || IsHiddenFormatting(C) || IsSlashLookAlike(C);
}

QString Cleaned(QString Name, qsizetype MaxBytes) {
    const qsizetype nul = Name.indexOf(QChar(0));
    if (nul >= 0)
        Name.truncate(nul);
    Name = Name.mid(std::max(Name.lastIndexOf(u'/'), Name.lastIndexOf(u'\\')) + 1);
    for (qsizetype i = 0; i < Name.size(); ++i) {
        const char16_t c = Name.at(i).unicode();
        const bool pair = QChar::isHighSurrogate(c) && i + 1 < Name.size() && Name.at(i + 1).isLowSurrogate();
        if (pair) {
            ++i;
            continue;
        }
        if (QChar::isSurrogate(c) || Unsafe(c))
            Name[i] = u'_';
    }
    qsizetype first = 0, last = Name.size();
    while (first < last && (Name.at(first) == u'.' || Name.at(first) == u' '))
        ++first;
    while (last > first && (Name.at(last - 1) == u'.' || Name.at(last - 1) == u' '))
        --last;
    Name = Name.mid(first, last - first);
    Name = Numbered(Name, 0, MaxBytes);
    // A cut may leave a trailing space or dot before the extension-less end.
    while (Name.endsWith(u'.') || Name.endsWith(u' '))
        Name.chop(1);
    return Name;
}

// An entry of that name, whatever it is: lstat, so a dangling link counts.
bool Occupied(const QString& Path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(Path).constData(), &st) == 0 || errno != ENOENT;
}
} // namespace

std::pair<QString, QString> SplitFileExtension(const QString& Name) {
    qsizetype dot = Name.lastIndexOf(u'.');
    if (dot <= 0)
        return {Name, QString()};
    const qsizetype tar = Name.lastIndexOf(QLatin1String(".tar."), -1, Qt::CaseInsensitive);
    if (tar > 0 && tar + 4 == dot)
        dot = tar;
    return {Name.left(dot), Name.mid(dot)};
}

QString SafeDownloadName(const QString& Name, const QUrl& Url, int MaxBytes) {
    QString name = Cleaned(Name, MaxBytes);
    if (name.isEmpty())
        name = Cleaned(Url.fileName(QUrl::FullyDecoded), MaxBytes);
    return name.isEmpty() ? QStringLiteral("letoltes") : name;
}

QString UniqueDownloadName(const QString& Folder, const QString& Name, const QSet<QString>& Taken) {
    const QDir folder(Folder);
    const QString part = QString::fromLatin1(DownloadPartSuffix);
    const QString engine = part + QString::fromLatin1(DownloadEngineSuffix);
    for (int n = 0;; ++n) {
        const QString candidate = Numbered(Name, n, 255 - engine.size());
        if (!Taken.contains(candidate) && !Occupied(folder.filePath(candidate)) &&
            !Occupied(folder.filePath(candidate + part)) && !Occupied(folder.filePath(candidate + engine)))
            return candidate;
    }
}

std::error_code MoveIntoPlace(const QString& From, const QString& To) {
    const QByteArray from = QFile::encodeName(From), to = QFile::encodeName(To);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return {};
    if (errno != EINVAL && errno != ENOSYS)
        return {errno, std::generic_category()};
    // A file system without the flag: a new hard link fails as well when To is taken.
    if (::link(from.constData(), to.constData()) != 0)
        return {errno, std::generic_category()};
    ::unlink(from.constData());
    return {};
}
