#pragma once
// Where the program keeps its state files: beside the executable while the user can write its
// folder, otherwise in the user's data or config folder under the application id.

#include <initializer_list>
#include <string>

// The reverse-DNS id that names the desktop entry, the icon and the user's state folders.
std::string ApplicationId();

// Lists and records go to the user's data folder, settings to the config folder.
enum class TStateKind { Data, Config };

// Beside the executable while the user can write its folder (a build, a portable copy); otherwise,
// once installed, in the user's folder of the Kind, under the application id. A user folder is
// created on first need.
std::string StateFilePath(const std::string& Name, TStateKind Kind);

// In the user's data folder, an empty file of each of Names when none exists, as the build
// places them beside the executable. Beside the executable nothing is touched.
void PlaceUserStateFiles(std::initializer_list<const char*> Names);
