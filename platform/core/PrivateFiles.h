#pragma once
// The user's own state (history, favorites, settings, drafts, word lists): folders only the user
// can enter, files only the user can read, written whole or not at all, whatever the umask.

#include <QString>
#include <string>

// Makes Dir (missing parents with the usual mode) and leaves Dir itself 0700. A Dir that is a
// link, not a folder, or another user's folder is refused: false, and nothing changed.
bool MakePrivateFolder(const QString& Dir);

// FileName's whole new content (through QSaveFile): the file is 0600, or keeps its present mode
// when that is already stricter. Raises EFCreateError with the full path when it cannot be written.
void SavePrivateFile(const std::string& FileName, const std::string& Bytes);

// The mode a private file gets when it had Mode before (-1: none).
unsigned PrivateFileMode(int Mode);
