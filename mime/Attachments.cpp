/*
 * Writes one part of a message into a folder under a cleaned name. SaveAttachment fills a
 * neighbouring partial file first and moves it to the final name only after the descriptor has
 * closed without error, so the final name never shows half a file. On a failure while writing,
 * closing or moving, the partial file is removed again.
 */
#include "mime/Attachments.h"

#include "mime/Charsets.h"
#include "platform/core/FileNames.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QUrl>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

std::string SafeAttachmentName(const std::string& Name, const std::string& Fallback, std::size_t MaxBytes) {
    // The downloads' rule, with Fallback as the name of last resort.
    const QUrl fallback(QStringLiteral("file:///") + QString::fromStdString(Fallback));
    return SafeDownloadName(QString::fromStdString(ValidUtf8(Name)), fallback, static_cast<int>(MaxBytes))
        .toStdString();
}

std::string SaveAttachment(const TMailMessage& Message, const TMailPart& Part, const std::string& Folder) {
    const QString folder = QString::fromStdString(Folder);
    // The name checked is the name written: made safe again, whatever the part says.
    const QString safe = QString::fromStdString(SafeAttachmentName(Part.SafeName));
    // Each round asks for a free name anew, since another program can take it between the look and
    // the open or the move. After a hundred lost rounds the error below the loop ends it.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = UniqueDownloadName(folder, safe);
        const QString target = QDir(folder).filePath(name);
        const QString partial = target + QString::fromLatin1(DownloadPartSuffix);
        const QByteArray partialPath = QFile::encodeName(partial);
        const int fd =
            ::open(partialPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue; // taken between the look and the making
            throw EFCreateError::ForFile(target.toStdString());
        }
        try {
            Message.WritePart(Part, fd);
        } catch (...) {
            ::close(fd);
            ::unlink(partialPath.constData());
            throw;
        }
        // A delayed write error can surface only at close, so its result counts as part of the
        // writing. errno is kept first because unlink may change it.
        if (::close(fd) != 0) {
            const int error = errno;
            ::unlink(partialPath.constData());
            throw EWriteError(target.toStdString() + ": " + std::strerror(error));
        }
        const std::error_code moved = MoveIntoPlace(partial, target);
        if (!moved)
            return QFile::encodeName(target).toStdString();
        ::unlink(partialPath.constData());
        if (moved != std::errc::file_exists)
            throw EFCreateError::ForFile(target.toStdString());
    }
    throw EFCreateError::ForFile(QDir(folder).filePath(safe).toStdString());
}
