#include "platform/core/PrivateFiles.h"

#include "platform/core/CodePage.h"
#include "platform/core/SysUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstdio>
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

namespace {
// Closes the descriptor on every way out.
struct TDescriptor {
    int Fd = -1;
    ~TDescriptor() {
        if (Fd >= 0)
            ::close(Fd);
    }
};

// "/a/b/c" -> ("/a/b", "c"); "c" -> (".", "c"); "/c" -> ("/", "c").
std::pair<std::string, std::string> SplitPath(const std::string& FileName) {
    const size_t slash = FileName.find_last_of('/');
    if (slash == std::string::npos)
        return {".", FileName};
    return {slash == 0 ? std::string("/") : FileName.substr(0, slash), FileName.substr(slash + 1)};
}

bool WriteAll(int Fd, const std::string& Bytes) {
    size_t done = 0;
    while (done < Bytes.size()) {
        const ssize_t n = ::write(Fd, Bytes.data() + done, Bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

[[noreturn]] void Refuse(const std::string& FileName, bool Create, TFileFault Fault) {
    if (Create)
        throw EFCreateError::ForFile(FileName, Fault);
    throw EFOpenError::ForFile(FileName, Fault);
}
} // namespace

void SaveFileWhole(const std::string& FileName, const std::string& Bytes, TFileMode Mode) {
    const auto [folder, name] = SplitPath(FileName);
    if (name.empty() || name == "." || name == "..")
        throw EFCreateError::ForFile(FileName, TFileFault::NotAFile);
    // Everything below happens in this one folder, whatever its path comes to mean meanwhile.
    TDescriptor dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.Fd < 0)
        throw EFCreateError::ForFile(FileName);
    struct stat st {};
    int before = -1;
    if (::fstatat(dir.Fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode))
            throw EFCreateError::ForFile(FileName, TFileFault::Link);
        if (!S_ISREG(st.st_mode))
            throw EFCreateError::ForFile(FileName, TFileFault::NotAFile);
        before = int(st.st_mode & 07777);
    } else if (errno != ENOENT) {
        throw EFCreateError::ForFile(FileName);
    }
    // A new entry of a name no one else can have picked: O_EXCL refuses whatever is there.
    std::string temporary;
    TDescriptor file;
    for (int attempt = 0; attempt < 100 && file.Fd < 0; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x", unsigned(QRandomGenerator::global()->generate()));
        temporary = "." + name.substr(0, 200) + suffix;
        file.Fd = ::openat(dir.Fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           Mode == TFileMode::Private ? 0600 : 0666);
        if (file.Fd < 0 && errno != EEXIST)
            break;
    }
    if (file.Fd < 0)
        throw EFCreateError::ForFile(FileName);
    // The mode is set before a byte is in the file; the rename then puts it in place, replacing
    // the entry itself (never what a link planted meanwhile points to).
    const bool modeSet = Mode == TFileMode::Private ? ::fchmod(file.Fd, PrivateFileMode(before)) == 0
                         : before >= 0              ? ::fchmod(file.Fd, mode_t(before)) == 0
                                                    : true;
    const bool written = modeSet && WriteAll(file.Fd, Bytes) && ::fdatasync(file.Fd) == 0;
    ::close(file.Fd);
    file.Fd = -1;
    if (!written || ::renameat(dir.Fd, temporary.c_str(), dir.Fd, name.c_str()) != 0) {
        ::unlinkat(dir.Fd, temporary.c_str(), 0);
        throw EFCreateError::ForFile(FileName);
    }
}

int OpenRegularFile(const std::string& FileName, int Flags, unsigned CreateMode) {
    const bool create = (Flags & O_CREAT) != 0;
    // Without O_NONBLOCK, opening a FIFO waits for a writer for ever.
    const int flags = Flags | O_NONBLOCK | O_CLOEXEC | (create ? O_NOFOLLOW : 0);
    int fd;
    do
        fd = ::open(FileName.c_str(), flags, CreateMode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        Refuse(FileName, create,
               errno == ELOOP && create            ? TFileFault::Link
               : errno == EISDIR || errno == ENXIO ? TFileFault::NotAFile
                                                   : TFileFault::Other);
    // What was opened is what counts, not what a look at the name saw before.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        Refuse(FileName, create, TFileFault::NotAFile);
    }
    // Reads and writes of a regular file may wait as usual.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::string ReadFileWhole(const std::string& FileName, size_t MaxBytes) {
    TDescriptor file{OpenRegularFile(FileName, O_RDONLY)};
    std::string bytes;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(file.Fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw EFOpenError::ForFile(FileName);
        if (n == 0)
            return bytes;
        if (bytes.size() + size_t(n) > MaxBytes)
            throw EFOpenError::ForFile(FileName, TFileFault::TooLarge);
        bytes.append(chunk, size_t(n));
    }
}
