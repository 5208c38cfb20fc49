#pragma once
// Files the program reads and writes whole: the user's own state (history, favorites, settings,
// drafts, word lists) in folders only the user can enter, files only the user can read; the
// user's documents with the mode they have. Nothing is written through a symbolic link, and no
// read waits on a FIFO or a device.

#include <QString>
#include <cstdint>
#include <string>

// Makes Dir (missing parents with the usual mode) and leaves Dir itself 0700. A Dir that is a
// link, not a folder, or another user's folder is refused: false, and nothing changed.
bool MakePrivateFolder(const QString& Dir);

// What a whole-file write leaves the file's mode at.
enum class TFileMode {
    // 0600, or the present mode when that is already stricter: the user's own state.
    Private,
    // The present file's mode; a new file 0666 less the umask: the user's documents.
    Kept,
};

// FileName's whole new content, written to a new file beside it and renamed over it, so that the
// file is whole or not changed at all. A symbolic link, a folder, a FIFO or a device where the
// file is to be written is refused, never followed or replaced. Raises EFCreateError with the full
// path (and the refused entry's kind) when it cannot be written.
void SaveFileWhole(const std::string& FileName, const std::string& Bytes, TFileMode Mode);

inline void SavePrivateFile(const std::string& FileName, const std::string& Bytes) {
    SaveFileWhole(FileName, Bytes, TFileMode::Private);
}

// The mode a private file gets when it had Mode before (-1: none).
unsigned PrivateFileMode(int Mode);

// A descriptor of the regular file FileName, opened with Flags (O_RDONLY, O_RDWR, ...; O_CLOEXEC
// added) without waiting: a FIFO, a device, a socket or a folder, also one swapped in after any
// earlier look, is refused at once, checked on the descriptor itself. Raises EFOpenError, or
// EFCreateError when Flags has O_CREAT; with O_CREAT a link is refused too (O_NOFOLLOW).
int OpenRegularFile(const std::string& FileName, int Flags, unsigned CreateMode = 0666);

// The whole content of the regular file FileName (opened as above). Raises EFOpenError when it
// cannot be read or holds more than MaxBytes.
std::string ReadFileWhole(const std::string& FileName, size_t MaxBytes = SIZE_MAX);
