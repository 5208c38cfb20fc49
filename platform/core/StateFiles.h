#pragma once
// Where the programs of the family (`web` and the programs in sub-folders beside it, such as
// `level/level`) keep their state files: beside the main program while the user can write its
// folder, otherwise in the user's data or config folder under the application id. Every program
// of the family finds the same files.

#include <initializer_list>
#include <string>

// The reverse-DNS id that names the desktop entry, the icon and the user's state folders.
std::string ApplicationId();

// The main program of the family, which the others' folders lie beside.
inline constexpr const char* MainProgramName = "web";

// The family's folder (with a trailing "/") for a program in ProgramDirectory: that folder when
// it holds the main program, its parent when the parent does (a program in a sub-folder of the
// main program's folder), else ProgramDirectory itself.
std::string FamilyDirectoryOf(const std::string& ProgramDirectory);

// Lists and records go to the user's data folder, settings to the config folder.
enum class TStateKind { Data, Config };

// Beside the main program while the user can write the family's folder (a build, a portable copy); otherwise,
// once installed, in the user's folder of the Kind, under the application id. A user folder is
// created on first need.
std::string StateFilePath(const std::string& Name, TStateKind Kind);

// In the user's data folder, an empty file of each of Names when none exists, as the build
// places them beside the main program. Beside the main program nothing is touched.
void PlaceUserStateFiles(std::initializer_list<const char*> Names);
