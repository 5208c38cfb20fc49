#pragma once
// What the command line asks of the program: `web ADDRESS` opens that address instead of the
// home page; `web mailto:...` opens a composer filled from it beside the browser window;
// `--help` and `--version` answer without a display.

#include "mail/MailtoLink.h"

class TForm1;

#include "platform/core/ProgramStart.h"
#include <QLocale>
#include <QString>

#include <QStringList>
#include <optional>

// The command line as read before anything needs a display or the browser engine.
struct TCommandLine {
    enum TAction { Start, ShowHelp, ShowVersion, Wrong };
    TAction Action = Start;
    // Wrong: what is wrong, in the language of the help.
    QString Error;
    // The arguments that are not options, in order.
    QStringList Addresses;
};

// Arguments with the program's name first, as the program was started. Qt's own options
// (-platform, -style, ...) are accepted; everything after --webEngineArgs belongs to the engine.
TCommandLine ReadCommandLine(const QStringList& Arguments, const QLocale& Locale = QLocale::system());

// The usage text: Hungarian where Locale is Hungarian, else English.
QString CommandLineHelp(const QLocale& Locale = QLocale::system());

// The usage lines of the help and where to find more, for a wrong command line.
QString CommandLineUsage(const QLocale& Locale = QLocale::system());

// "web <version>".
QString CommandLineVersion();

struct TStartRequest {
    // Empty: the home page.
    QString Address;
    std::optional<TMailtoLink> Mailto;
};

// The addresses of the command line; of several the first counts, as there is one window. A
// path to an existing file becomes absolute against WorkingDirectory.
TStartRequest ReadStartArguments(const QStringList& Addresses, const QString& WorkingDirectory);

// Hands Request to the main window before it is shown: its show opens the address instead of the
// home page; a mailto: address opens a filled composer once the event loop runs, owned like the
// composers of the menu.
void OpenStartRequest(TForm1& Form, const TStartRequest& Request);
