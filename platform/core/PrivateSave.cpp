/*
 * Keeps records owner-only through Qt: MakePrivateFolder prepares the folder, and SavePrivateFile
 * fills a temporary file that takes the target's place at commit().
 */
#include "platform/core/PrivateSave.h"

#include "platform/core/CodePage.h"
#include "platform/core/SysUtils.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

bool MakePrivateFolder(const std::string& Folder) {
    const QString path = FromCodePage(Folder);
    // A folder that already exists passes too and has its permissions reset below.
    if (!QDir().mkpath(path) || !QFileInfo(path).isDir())
        return false;
    return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void SavePrivateFile(const std::string& FileName, const std::string& Bytes) {
    const QString path = FromCodePage(FileName);
    if (QFileInfo(path).isDir())
        throw EFCreateError::ForFile(FileName);
    // A step that fails skips commit(), and QSaveFile's destructor then discards the temporary
    // file and leaves the target alone.
    QSaveFile file(path);
    // The temporary file takes these rights before a byte is written, and the rename keeps them.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner) ||
        file.write(Bytes.data(), static_cast<qint64>(Bytes.size())) != static_cast<qint64>(Bytes.size()) ||
        !file.commit())
        throw EFCreateError::ForFile(FileName);
}
