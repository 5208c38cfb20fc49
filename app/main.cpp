// The program: the application titled "WEB" and its browser window.

#include "app/StartArguments.h"
#include "app/Unit1.h"
#include "browser/PageAccessibility.h"
#include "browser/WebBrowser.h"
#include "platform/core/StateFiles.h"
#include "platform/gui/Application.h"
#include "platform/gui/Translations.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QIcon>
#include <cstdio>

int main(int argc, char** argv) {
    EnablePageAccessibility();
    QApplication app(argc, argv);
    InstallQtTranslations();
    Application->Title = "WEB";
    // The program ends when the main window closes, whatever else is open.
    app.setQuitOnLastWindowClosed(false);
    // The desktop entry and the icon go by the application id.
    QGuiApplication::setDesktopFileName(QString::fromStdString(ApplicationId()));
    QApplication::setWindowIcon(QIcon(QString::fromStdString(":/icons/" + ApplicationId() + ".svg")));
    PlaceUserStateFiles({TForm1::HistoryFile, TForm1::FavoritesFile});

    TForm1 Form1;
    OpenStartRequest(Form1, ReadStartArguments(app.arguments().mid(1), QDir::currentPath()));
    QObject::connect(&Form1, &TForm1::Closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    QObject::connect(&Form1, &TForm1::TerminateRequested, &app, [] { QCoreApplication::exit(0); });

    // Start-up measurement: print the time the first page finished loading, then end.
    if (qEnvironmentVariableIsSet("WEB_EXIT_WHEN_LOADED")) {
        auto* browser = Form1.findChild<TWebBrowser*>("WebBrowser1");
        QObject::connect(browser, &TWebBrowser::DocumentComplete, &app, [browser](bool Ok) {
            std::printf("loaded %lld %d\n", QDateTime::currentMSecsSinceEpoch(), Ok ? 1 : 0);
            std::fflush(stdout);
            std::fprintf(stderr, "loaded address: %s\n", qPrintable(browser->LocationURL().toString()));
            QCoreApplication::exit(0);
        });
    }

    Form1.show();
    return app.exec();
}
