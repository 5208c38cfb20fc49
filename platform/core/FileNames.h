#pragma once
// Names from outside (a download's suggested name, an attachment's name) made safe before they
// touch the file system, and the two steps that keep a saved file from replacing anything: a name
// no entry has, and a move that never replaces.

#include <QSet>
#include <QString>
#include <QUrl>
#include <system_error>
#include <utility>

// The temporary names a file being saved under Name takes: Name + PartSuffix while it is written,
// Name + PartSuffix + EngineSuffix by the browser engine's own writer.
inline constexpr const char* DownloadPartSuffix = ".part";
inline constexpr const char* DownloadEngineSuffix = ".download";

// "a.txt" -> ("a", ".txt"); "a.tar.gz" -> ("a", ".tar.gz"); "README" -> ("README", "").
std::pair<QString, QString> SplitFileExtension(const QString& Name);

// A server's suggested Name as a plain name in the download folder: cut at the first NUL, no
// folder part, control, hidden formatting (direction, zero-width, line separators) and slash
// look-alike characters as "_", no leading dots, no trailing dots or spaces, at most MaxBytes of
// UTF-8 (the extension kept). Nothing left: the last part of Url made safe the same way, else
// "letoltes".
QString SafeDownloadName(const QString& Name, const QUrl& Url = {}, int MaxBytes = 255);

// Name (a safe one), or "Name (1).ext", "Name (2).ext", ...: the first for which neither the name
// nor its temporary names are an entry of Folder (a file, a folder, a link even when dangling)
// and which is not in Taken. Shortened so that the temporary names fit a file name too.
QString UniqueDownloadName(const QString& Folder, const QString& Name, const QSet<QString>& Taken = {});

// Moves From to To only when nothing is at To: never replaces, never follows a link, never
// copies. The error, none when moved (std::errc::file_exists: To is taken).
std::error_code MoveIntoPlace(const QString& From, const QString& To);
