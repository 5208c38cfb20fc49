#pragma once
// What the command line asks of the mail reader: `level` opens the window "Levelek"; `--help`
// and `--version` answer without a display.

#include <QLocale>
#include <QString>
#include <QStringList>

struct TReaderCommandLine {
    enum TAction { Start, ShowHelp, ShowVersion, Wrong };
    TAction Action = Start;
    // Wrong: what is wrong, in the language of the help.
    QString Error;
};

// Arguments with the program's name first. Qt's own options are accepted; everything after
// --webEngineArgs belongs to the engine.
TReaderCommandLine ReadReaderCommandLine(const QStringList& Arguments,
                                         const QLocale& Locale = QLocale::system());
QString ReaderHelp(const QLocale& Locale = QLocale::system());
QString ReaderUsage(const QLocale& Locale = QLocale::system());
// "level <version>".
QString ReaderVersion();
