// The reference for the start-up benchmark: a bare Qt WebEngine view loading the start page.

#include <QApplication>
#include <QDateTime>
#include <QWebEngineView>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWebEngineView view;
    QObject::connect(&view, &QWebEngineView::loadFinished, &app, [](bool Ok) {
        std::printf("loaded %lld %d\n", QDateTime::currentMSecsSinceEpoch(), Ok ? 1 : 0);
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
    view.resize(785, 540);
    view.load(QUrl(QStringLiteral("qrc:/web/start.html")));
    view.show();
    return app.exec();
}
