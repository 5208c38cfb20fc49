#pragma once
// Qt's own texts (dialog buttons, standard dialogs) in the desktop's language.

#include <QLocale>

// Loads Qt's catalogs for Locale into the application; true when the base catalog was found.
// Without one (English, or the language package missing) Qt's English texts stay.
bool InstallQtTranslations(const QLocale& Locale = QLocale::system());
