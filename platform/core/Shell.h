#pragma once
// The shell: the user's Favorites folder, the profile-string reader, directory listing and
// starting another program.

#include <string>
#include <vector>

// $HOME/Favorites with a trailing "/", or "" when there is no such folder.
std::string FavoritesFolder();

// The value of Key in [Section] of an INI-format file, as the profile-string reader gives it
// into a buffer of BufferSize characters: at most BufferSize - 1 characters. Default when the
// file, the section or the key is missing or the file cannot be read. Names ignore case.
std::string GetPrivateProfileString(const std::string& Section, const std::string& Key,
                                    const std::string& Default, const std::string& FileName,
                                    int BufferSize = 2048);

enum class TEntryKind { Files, Folders };

// Names (not paths) of the entries of Folder of one kind, hidden ones included, in name order
// ignoring case. Pattern is a wildcard such as "*.url" (letter case ignored). Folders leave
// out "." and "..". An unreadable folder gives nothing.
std::vector<std::string> EnumerateDirectory(const std::string& Folder, const std::string& Pattern,
                                            TEntryKind Kind);

// Starts the program file with no arguments, not awaited. False when it could not start.
bool StartProgramDetached(const std::string& Program);
