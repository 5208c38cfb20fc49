/*
 * Replaces the application's Qt translators with the catalogs for the given locale. A repeated
 * call first removes what the last one installed, so the language can be switched at run time.
 */
#include "platform/gui/Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

bool InstallQtTranslations(const QLocale& Locale) {
    static QTranslator* installed[2] = {nullptr, nullptr};
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    const char* catalogs[2] = {"qtbase", "qtwebengine"};
    bool base = false;
    for (int i = 0; i < 2; ++i) {
        if (installed[i]) {
            QCoreApplication::removeTranslator(installed[i]);
            delete installed[i];
            installed[i] = nullptr;
        }
        auto* translator = new QTranslator(QCoreApplication::instance());
        if (translator->load(Locale, QString::fromLatin1(catalogs[i]), QStringLiteral("_"), folder)) {
            QCoreApplication::installTranslator(translator);
            installed[i] = translator;
            // Only qtbase, at index 0, decides the result: finding qtwebengine alone still returns
            // false.
            base = base || i == 0;
        } else {
            delete translator;
        }
    }
    return base;
}
