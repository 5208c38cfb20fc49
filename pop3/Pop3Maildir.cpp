/*
 * Keeps fetched mail in a Maildir on disk, with a text index that ties a UIDL to its file. The
 * constructor prepares the folders and loads the index into FFiles; Deliver and Remove change the
 * file and the map, then call Save, and put the map back when Save throws. A message is written
 * and synced in tmp/ before it gets its name in new/, so a mail reader does not meet half a
 * message there. File errors found here are thrown as ekStore.
 */
#include "pop3/Pop3Maildir.h"

#include "platform/core/AccountFiles.h"
#include "platform/core/PrivateFiles.h"
#include "platform/core/StateFiles.h"
#include "pop3/Pop3Errors.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void StoreFailure(const std::string& What, const std::string& Path, int Error) {
    throw EPop3Error(EPop3Error::ekStore, What + " " + Path + ": " + std::strerror(Error));
}

// Makes Dir 0700 when missing; an existing one must be this user's own folder (not a link).
void PrivateFolder(const std::string& Dir) {
    // EEXIST passes because the folder is normally there from an earlier run; the lstat below
    // decides whether it is acceptable.
    if (::mkdir(Dir.c_str(), 0700) != 0 && errno != EEXIST)
        StoreFailure("Cannot create folder", Dir, errno);
    // lstat does not follow a link, so a link to a folder fails S_ISDIR, where stat would have let
    // it through.
    struct stat info {};
    if (::lstat(Dir.c_str(), &info) != 0)
        StoreFailure("Cannot create folder", Dir, errno);
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        StoreFailure("Cannot create folder", Dir, ENOTDIR);
    // The mask 07777 also covers the setuid, setgid and sticky bits: 02700 is set back to 0700
    // too.
    if ((info.st_mode & 07777) != 0700 && ::chmod(Dir.c_str(), 0700) != 0)
        StoreFailure("Cannot create folder", Dir, errno);
}

void MakeParents(const std::string& Path) {
    // For "/a/b/c" this makes "/a" and "/a/b"; the last part is left to PrivateFolder, which gives
    // it 0700. Results are not looked at: existing parents are normal, and a missing one makes
    // PrivateFolder fail.
    for (std::size_t slash = Path.find('/', 1); slash != std::string::npos; slash = Path.find('/', slash + 1))
        ::mkdir(Path.substr(0, slash).c_str(), 0755);
}

const char* const IndexName = "uidl";

} // namespace

TPop3Maildir::TPop3Maildir(std::string Root) : FRoot(std::move(Root)) {
    // Without this, MakeParents would take the last folder for a parent and create it 0755. The
    // size test keeps a plain "/".
    while (FRoot.size() > 1 && FRoot.back() == '/')
        FRoot.pop_back();
    MakeParents(FRoot);
    PrivateFolder(FRoot);
    for (const char* sub : {"tmp", "new", "cur"})
        PrivateFolder(FRoot + "/" + sub);
    Load();
}

std::string TPop3Maildir::PathFor(const std::string& AccountKey) {
    return AccountFilePath(AccountKey, ".maildir");
}

std::string TPop3Maildir::FileOf(const std::string& Uidl) const {
    const auto found = FFiles.find(Uidl);
    return found == FFiles.end() ? std::string() : FRoot + "/" + found->second;
}

// Adds to FFiles without clearing it, so Reload empties the map first. Of two lines with the same
// UIDL, the later one wins.
void TPop3Maildir::Load() {
    const std::string path = FRoot + "/" + IndexName;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // No index yet means that nothing has been fetched.
        if (errno == ENOENT)
            return;
        StoreFailure("Cannot open file", path, errno);
    }
    std::string text;
    char block[65536];
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(block, static_cast<std::size_t>(n));
    }
    ::close(fd);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // The first tab splits the line: "abc", tab, "new/1.M2P3Q1.host" maps "abc" to that path.
        // TZenkPOP3 takes only UIDLs of visible ASCII, so none holds a tab.
        const std::size_t tab = line.find('\t');
        // Only names this folder gave: "new/..." or "cur/..." without a way out.
        if (tab == std::string::npos || tab == 0)
            continue;
        const std::string file = line.substr(tab + 1);
        // Index 4 is the first character after "new/" or "cur/". A further slash, a leading dot or
        // an empty name drops the line, which shuts out "new/../x" and "new/..".
        if ((file.rfind("new/", 0) != 0 && file.rfind("cur/", 0) != 0) ||
            file.find('/', 4) != std::string::npos || file.size() <= 4 || file[4] == '.')
            continue;
        FFiles[line.substr(0, tab)] = file;
    }
}

// Writes the whole map anew, so a removed UIDL disappears from the index.
void TPop3Maildir::Save() const {
    std::string text;
    for (const auto& [uidl, file] : FFiles)
        text += uidl + "\t" + file + "\n";
    try {
        SavePrivateFile(FRoot + "/" + IndexName, text);
    } catch (const Exception& e) {
        throw EPop3Error(EPop3Error::ekStore, e.Message());
    }
}

std::string TPop3Maildir::UniqueName() {
    char host[256] = "localhost";
    ::gethostname(host, sizeof host - 1);
    std::string hostName;
    // The host part may hold neither "/" nor ":" (Maildir's own rule).
    for (const char* p = host; *p; ++p)
        hostName += *p == '/' ? std::string("\\057") : *p == ':' ? std::string("\\072") : std::string(1, *p);
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    const auto micro = std::chrono::duration_cast<std::chrono::microseconds>(now).count() % 1000000;
    // Gives names such as "1700000000.M250000P42Q1.mail". FCounter keeps two names of this object
    // apart even within one microsecond.
    return std::to_string(seconds) + ".M" + std::to_string(micro) + "P" + std::to_string(::getpid()) + "Q" +
           std::to_string(++FCounter) + "." + hostName;
}

std::string TPop3Maildir::Deliver(const std::string& Uidl, const std::function<void(int Fd)>& Write) {
    std::string name, temporary;
    int fd = -1;
    // O_EXCL turns a name already in use into EEXIST, and the next attempt gets another because
    // FCounter has moved on. Other errors end the loop at once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        name = UniqueName();
        temporary = FRoot + "/tmp/" + name;
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            StoreFailure("Cannot create file", temporary, errno);
    }
    if (fd < 0)
        StoreFailure("Cannot create file", temporary, EEXIST);
    try {
        Write(fd);
        // Synced before the link below, so that new/ does not name a message whose data is not yet
        // on disk.
        if (::fsync(fd) != 0)
            StoreFailure("Cannot write file", temporary, errno);
    } catch (...) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
    ::close(fd);
    const std::string relative = "new/" + name;
    // A link, not a rename: an entry of that name that appeared meanwhile is never replaced.
    if (::link(temporary.c_str(), (FRoot + "/" + relative).c_str()) != 0) {
        // Saved first, because unlink may overwrite errno.
        const int error = errno;
        ::unlink(temporary.c_str());
        StoreFailure("Cannot create file", FRoot + "/" + relative, error);
    }
    ::unlink(temporary.c_str());
    FFiles[Uidl] = relative;
    try {
        Save();
    } catch (...) {
        // Without its index entry the message would be fetched again later, so the file goes too
        // and the UIDL counts as not fetched.
        FFiles.erase(Uidl);
        ::unlink((FRoot + "/" + relative).c_str());
        throw;
    }
    return relative;
}

void TPop3Maildir::Reload() {
    // An unreadable list leaves the one known.
    std::map<std::string, std::string> kept;
    kept.swap(FFiles);
    try {
        Load();
    } catch (...) {
        // Also discards what Load had added before it failed.
        FFiles.swap(kept);
        throw;
    }
}

void TPop3Maildir::Remove(const std::string& Uidl) {
    const auto found = FFiles.find(Uidl);
    if (found == FFiles.end())
        return;
    const std::string path = FRoot + "/" + found->second;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        StoreFailure("Cannot delete file", path, errno);
    // Copied because erase invalidates found, and the failure path needs the name.
    const std::string file = found->second;
    FFiles.erase(found);
    try {
        Save();
    } catch (...) {
        // The UIDL stays known though its file is gone; a repeated Remove passes the ENOENT test
        // and tries the save again.
        FFiles[Uidl] = file;
        throw;
    }
}
