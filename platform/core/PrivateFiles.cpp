#include "platform/core/PrivateFiles.h"

#include "platform/core/CodePage.h"
#include "platform/core/SysUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool MakePrivateFolder(const QString& Dir) {
    const QString clean = QDir::cleanPath(Dir);
    const QString parent = QFileInfo(clean).path();
    if (!parent.isEmpty() && !QDir().mkpath(parent))
        return false;
    const QByteArray path = QFile::encodeName(clean);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    // Opened without following a link, so what is checked is what is tightened.
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    // A folder an earlier version made readable by all becomes private too.
    if (ok && (st.st_mode & 07777) != 0700)
        ok = ::fchmod(fd, 0700) == 0;
    ::close(fd);
    return ok;
}

unsigned PrivateFileMode(int Mode) {
    // Only the owner's read and write bits, and only those already given.
    if (Mode >= 0 && (unsigned(Mode) & ~0600u & 07777u) == 0)
        return unsigned(Mode) & 0600u;
    return 0600;
}

void SavePrivateFile(const std::string& FileName, const std::string& Bytes) {
    const QString path = FromCodePage(FileName);
    if (QFileInfo(path).isDir())
        throw EFCreateError::ForFile(FileName);
    struct stat st {};
    const int before = ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    QSaveFile file(path);
    // The mode is set on the new file before a byte is in it; the rename then puts it in place.
    if (!file.open(QIODevice::WriteOnly) || ::fchmod(file.handle(), PrivateFileMode(before)) != 0 ||
        file.write(Bytes.data(), static_cast<qint64>(Bytes.size())) != static_cast<qint64>(Bytes.size()) ||
        !file.commit())
        throw EFCreateError::ForFile(FileName);
}
