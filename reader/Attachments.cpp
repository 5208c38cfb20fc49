/*
 * Stores a mail part as a new file in a folder, judges whether a file name or type may start a
 * program, and words a byte count for display. SaveAttachment settles a name, creates the file
 * exclusively through a descriptor of the folder, and only then lets the message write the part
 * into it. The other two functions are pure lookups and formatting; nothing is shared between the
 * three.
 */
#include "reader/Attachments.h"

#include "platform/core/FileNames.h"
#include "mime/MailMessage.h"
#include "platform/core/SysUtils.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

QString SaveAttachment(const TMailMessage& Message, const TMailPart& Part, const QString& Folder) {
    const QString given = QString::fromStdString(Part.FileName);
    const QString safe = given.isEmpty() ? QStringLiteral("melleklet") : SafeDownloadName(given, QUrl());
    // Creation and removal both go through this descriptor, so they act on the same directory even
    // if its path is renamed meanwhile.
    const int dir = ::open(QFile::encodeName(Folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        throw EFCreateError::ForFile(QDir(Folder).filePath(safe).toStdString());
    QSet<QString> taken;
    for (;;) {
        const QString name = UniqueDownloadName(Folder, safe, taken);
        // O_EXCL: never over an entry, a dangling link included; no execute bit whatever it is.
        const int fd = ::openat(dir, QFile::encodeName(name).constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        // The name was occupied after all: it joins the taken names, so the next round has to
        // offer a different one.
        if (fd < 0 && errno == EEXIST) {
            taken.insert(name);
            continue;
        }
        if (fd < 0) {
            ::close(dir);
            throw EFCreateError::ForFile(QDir(Folder).filePath(name).toStdString());
        }
        // A part that fails midway leaves no truncated file: the entry is removed before the
        // exception goes on to the caller.
        try {
            Message.WritePart(Part, fd);
        } catch (...) {
            ::close(fd);
            ::unlinkat(dir, QFile::encodeName(name).constData(), 0);
            ::close(dir);
            throw;
        }
        ::close(fd);
        ::close(dir);
        return QDir(Folder).filePath(name);
    }
}

// Either sign is enough, name or type. Only the last suffix counts, in any case: "photo.jpg.EXE"
// gives "exe". ContentType is compared whole, so it has to come without parameters.
bool AttachmentRuns(const QString& FileName, const QString& ContentType) {
    static const QSet<QString> extensions{
        "exe", "com",    "bat",     "cmd",      "scr",  "pif", "msi",  "msp",  "jar", "js",  "jse",
        "vbs", "vbe",    "wsf",     "ps1",      "lnk",  "sh",  "bash", "zsh",  "csh", "py",  "pl",
        "rb",  "php",    "desktop", "appimage", "run",  "bin", "deb",  "rpm",  "apk", "elf", "so",
        "out", "x86_64", "hta",     "reg",      "html", "htm", "svg",  "xhtml"};
    static const QSet<QString> types{"application/x-executable",
                                     "application/x-sharedlib",
                                     "application/x-msdownload",
                                     "application/x-sh",
                                     "application/x-shellscript",
                                     "application/x-desktop",
                                     "application/javascript",
                                     "text/javascript",
                                     "application/x-ms-dos-executable",
                                     "application/vnd.debian.binary-package",
                                     "application/java-archive",
                                     "text/html",
                                     "image/svg+xml"};
    // Without a dot, section returns the whole name; the check for a dot below keeps a file called
    // just "run" from matching.
    const QString suffix = FileName.section(u'.', -1).toLower();
    return (FileName.contains(u'.') && extensions.contains(suffix)) || types.contains(ContentType.toLower());
}

QString SizeText(quint64 Bytes) {
    const QLocale hu(QLocale::Hungarian);
    if (Bytes < 1024)
        return QStringLiteral("%1 bájt").arg(Bytes);
    // 1536 bytes give "1,5 kB". MB is the largest unit, however big the count.
    if (Bytes < 1024 * 1024)
        return hu.toString(Bytes / 1024.0, 'f', 1) + QStringLiteral(" kB");
    return hu.toString(Bytes / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB");
}
