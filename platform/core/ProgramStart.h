#pragma once
// How the programs with a browser control start: the engine's own log lines and Qt's notes for
// developers kept off the terminal unless the user asks for them, and the arguments handed on.

#include <QByteArray>
#include <QStringList>
#include <vector>

// Everything after this argument belongs to the engine.
inline constexpr const char* EngineArgumentsMarker = "--webEngineArgs";

// Arguments with the engine told to log only fatal errors; switches the user gives after the
// marker come later and so win. QTWEBENGINE_CHROMIUM_FLAGS replaces them all: left as given.
QStringList WithQuietEngine(const QStringList& Arguments);

// Debug and info notes of Qt and the engine, and pages' console lines, off; QT_LOGGING_RULES
// turns them on again. Warnings and errors still show.
void QuietDeveloperNotes();

// Arguments as an application object takes them, valid as long as this lives.
class TProgramArguments {
public:
    explicit TProgramArguments(const QStringList& Arguments);
    int& Count() { return FCount; }
    char** Values() { return FPointers.data(); }

private:
    std::vector<QByteArray> FBytes;
    std::vector<char*> FPointers;
    int FCount = 0;
};
