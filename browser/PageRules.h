#pragma once
// What a page may reach by itself. A local file is a document, not a program with the user's
// rights: it reaches neither the network nor, through the engine's settings, other files. A
// page's request for a new window is the page's act and keeps the page's limits.

#include <QUrl>

// Whether Url stays on the machine and names no outside party (file:, data:, blob:, qrc:, about:).
bool IsLocalAddress(const QUrl& Url);

// What a page loads as a part of itself.
enum class TPagePart {
    Shown, // a picture, style sheet, script, font, sound or video, the page's icon
    Frame, // a frame's document
    Read,  // anything a script reads (requests, workers, objects, prefetches, reports)
};

// Whether a page at Page may load Target as a part of itself. A local file: nothing from the
// network; of the local files only what is shown or framed (HTML) from its own folder, or from
// OwnFolder (the folder a preview stands for), links resolved; no file read by script.
bool PageMayLoad(const QUrl& Page, const QUrl& Target, TPagePart Part, const QString& OwnFolder = {});

// Whether a page at Page may move itself to Target: a local file leaves the machine only on the
// user's click or key (UserActed), never by script alone.
bool PageMayNavigate(const QUrl& Page, const QUrl& Target, bool UserActed);

// Whether a window the page at Opener asks for may show Target at the top level of the browser:
// web addresses, a page's own blob: and a mail address; a local file only from a local file;
// never data:, javascript:, view-source:, the program's own pages, nor the network from a file.
bool PageMayOpen(const QUrl& Opener, const QUrl& Target);
