#pragma once
// Where the program keeps its state: the history (list.l), the favorites (kedv.list) and the
// sender settings (adat.ini).

#include <string>

// The reverse-DNS id that names the desktop entry, the icon and the user's state folders.
std::string ApplicationId();

// Beside the executable while the user can write its folder (a build, a portable copy); otherwise,
// once installed, list.l and kedv.list in the user's data folder and adat.ini in the user's config
// folder, both under the application id. A user folder is created on first need.
std::string StateFilePath(const std::string& Name);

// In the user's data folder, an empty list.l and kedv.list when none exist, as the build places
// them beside the executable: a first start opens the home page. Beside the executable nothing
// is touched.
void PlaceUserStateFiles();
