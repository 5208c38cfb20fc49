#pragma once
// What the command line asks of the program: `web ADDRESS` opens that address instead of the
// home page; `web mailto:...` opens a composer filled from it beside the browser window.

#include "mail/MailtoLink.h"

class TForm1;

#include <QString>
#include <QStringList>
#include <optional>

struct TStartRequest {
    // Empty: the home page.
    QString Address;
    std::optional<TMailtoLink> Mailto;
};

// Arguments without the program's name. Options (a leading "-", for Qt and the browser engine)
// are passed over up to "--"; of several addresses the first counts, as there is one window. A
// path to an existing file becomes absolute against WorkingDirectory.
TStartRequest ReadStartArguments(const QStringList& Arguments, const QString& WorkingDirectory);

// Hands Request to the main window before it is shown: its show opens the address instead of the
// home page; a mailto: address opens a filled composer once the event loop runs, owned like the
// composers of the menu.
void OpenStartRequest(TForm1& Form, const TStartRequest& Request);
