// The program: the application titled "WEB" and its browser window.

#include "app/StartArguments.h"
#include "app/Unit1.h"
#include "browser/PageAccessibility.h"
#include "browser/WebBrowser.h"
#include "mail/MailSession.h"
#include "mail/PasswordStore.h"
#include "platform/core/StateFiles.h"
#include "platform/gui/Application.h"
#include "platform/gui/Translations.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QIcon>
#include <cstdio>
#include <vector>

namespace {

void Print(std::FILE* Stream, const QString& Text) {
    std::fputs(Text.toLocal8Bit().constData(), Stream);
    std::fflush(Stream);
}

// --help, --version and a wrong command line are answered here, before anything needs a display.
int AnswerCommandLine(const TCommandLine& Command) {
    switch (Command.Action) {
    case TCommandLine::ShowHelp:
        Print(stdout, CommandLineHelp());
        return 0;
    case TCommandLine::ShowVersion:
        Print(stdout, CommandLineVersion());
        return 0;
    case TCommandLine::Wrong:
        Print(stderr, "web: " + Command.Error + "\n" + CommandLineUsage());
        return 2;
    case TCommandLine::Start:
        break;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const TCommandLine command = ReadCommandLine(arguments);
    if (command.Action != TCommandLine::Start)
        return AnswerCommandLine(command);

    // The engine's and Qt's notes (its set-up, the sandbox) and a page's console messages are
    // for developers, who turn them on with QT_LOGGING_RULES; warnings and errors still show.
    QuietDeveloperNotes();
    TProgramArguments handed(WithQuietEngine(arguments));

    EnablePageAccessibility();
    QApplication app(handed.Count(), handed.Values());
    InstallQtTranslations();
    Application->Title = "WEB";
    // The program ends when the main window closes, whatever else is open.
    app.setQuitOnLastWindowClosed(false);
    // The desktop entry and the icon go by the application id.
    QGuiApplication::setDesktopFileName(QString::fromStdString(ApplicationId()));
    QApplication::setWindowIcon(QIcon(QString::fromStdString(":/icons/" + ApplicationId() + ".svg")));
    PlaceUserStateFiles({TForm1::HistoryFile, TForm1::FavoritesFile});

    // The run's mail account and passwords, shared by every mail window of the program.
    TMailSession mailSession(std::make_unique<TKeychainStore>());
    TForm1 Form1(nullptr, &mailSession);
    OpenStartRequest(Form1, ReadStartArguments(command.Addresses, QDir::currentPath()));
    QObject::connect(&Form1, &TForm1::Closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    QObject::connect(&Form1, &TForm1::TerminateRequested, &app, [] { QCoreApplication::exit(0); });

    // Start-up measurement: print the time the first page finished loading, then end ("menu":
    // through "Kilépés", as a user ends it).
    if (qEnvironmentVariableIsSet("WEB_EXIT_WHEN_LOADED")) {
        auto* browser = Form1.findChild<TWebBrowser*>("WebBrowser1");
        const bool byMenu = qgetenv("WEB_EXIT_WHEN_LOADED") == "menu";
        QObject::connect(browser, &TWebBrowser::DocumentComplete, &app, [browser, byMenu, &Form1](bool Ok) {
            std::printf("loaded %lld %d\n", QDateTime::currentMSecsSinceEpoch(), Ok ? 1 : 0);
            std::fflush(stdout);
            std::fprintf(stderr, "loaded address: %s\n", qPrintable(browser->LocationURL().toString()));
            if (auto* quit = Form1.findChild<QAction*>("Kilps1"); byMenu && quit)
                quit->trigger();
            else
                QCoreApplication::exit(0);
        });
    }

    Form1.show();
    return app.exec();
}
