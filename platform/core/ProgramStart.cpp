/*
 * Prepares a program's start: the argument list gains the engine's log switch, Qt's log filter is
 * set, and the list is turned into a count and a pointer array.
 */
#include "platform/core/ProgramStart.h"

#include <QLoggingCategory>

QStringList WithQuietEngine(const QStringList& Arguments) {
    if (qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS"))
        return Arguments;
    QStringList arguments = Arguments;
    const QString marker = QString::fromLatin1(EngineArgumentsMarker);
    const qsizetype engine = arguments.indexOf(marker);
    if (engine < 0)
        arguments << marker << QStringLiteral("--log-level=3");
    else
        arguments.insert(engine + 1, QStringLiteral("--log-level=3"));
    return arguments;
}

void QuietDeveloperNotes() {
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\njs=false"));
}

TProgramArguments::TProgramArguments(const QStringList& Arguments) {
    for (const QString& a : Arguments)
        FBytes.push_back(a.toLocal8Bit());
    // Pointers are taken in a second pass, since FBytes moves its elements while it grows.
    for (QByteArray& a : FBytes)
        FPointers.push_back(a.data());
    // The null ends the array as argv does and is not counted.
    FPointers.push_back(nullptr);
    FCount = static_cast<int>(FBytes.size());
}
