// The program: the application titled "WEB" and its browser window.

#include "app/Unit1.h"
#include "platform/Application.h"
#include "platform/Translations.h"
#include "platform/WebBrowser.h"

#include <QApplication>
#include <QDateTime>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    InstallQtTranslations();
    Application->Title = "WEB";
    // The program ends when the main window closes, whatever else is open.
    app.setQuitOnLastWindowClosed(false);

    TForm1 Form1;
    QObject::connect(&Form1, &TForm1::Closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    QObject::connect(&Form1, &TForm1::TerminateRequested, &app, [] { QCoreApplication::exit(0); });

    // Start-up measurement: print the time the first page finished loading, then end.
    if (qEnvironmentVariableIsSet("WEB_EXIT_WHEN_LOADED")) {
        QObject::connect(Form1.findChild<TWebBrowser*>("WebBrowser1"), &TWebBrowser::DocumentComplete, &app,
                         [](bool Ok) {
                             std::printf("loaded %lld %d\n", QDateTime::currentMSecsSinceEpoch(), Ok ? 1 : 0);
                             std::fflush(stdout);
                             QCoreApplication::exit(0);
                         });
    }

    Form1.show();
    return app.exec();
}
