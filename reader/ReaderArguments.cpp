/*
 * Sorts a command line into start, help, version or error, and makes the texts for these answers
 * in Hungarian or English. ReadReaderCommandLine cuts off the engine's switches, parses the rest
 * with Qt's own options declared, and returns the outcome without printing or exiting. ReaderUsage
 * is cut from ReaderHelp, so the two agree on the first paragraph.
 */
#include "reader/ReaderArguments.h"

#include "platform/core/ProgramStart.h"

#include <QCommandLineParser>

#ifndef WEB_VERSION
#define WEB_VERSION "0"
#endif

namespace {

const QString EngineArguments = QString::fromLatin1(EngineArgumentsMarker);

// Options followed by a value are kept apart from plain flags. In "-style fusion" the parser then
// takes "fusion" as the value; declared as a flag, "style" would leave it behind as an unexpected
// argument.
const char* const QtOptionsWithValue[] = {
    "platform",    "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "session",       "style",  "stylesheet",
    "display",     "geometry",           "name",          "title"};
const char* const QtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

// The first interface language alone decides: a list of English, then Hungarian gives English, and
// so does an empty list.
bool Hungarian(const QLocale& Locale) {
    const QStringList languages = Locale.uiLanguages();
    return !languages.isEmpty() && QLocale(languages.constFirst()).language() == QLocale::Hungarian;
}

// An unknown option as the user wrote it: one dash or two.
QString AsWritten(const QStringList& Arguments, const QString& Name) {
    // The parser reports an unknown option without its dashes, so they are looked up in the
    // arguments: for the name "foo", "-foo=3" gives "-foo".
    for (const QString& a : Arguments)
        for (const QString& dashes : {QStringLiteral("-"), QStringLiteral("--")})
            if (a == dashes + Name || a.startsWith(dashes + Name + u'='))
                return dashes + Name;
    return QStringLiteral("--") + Name;
}

} // namespace

TReaderCommandLine ReadReaderCommandLine(const QStringList& Arguments, const QLocale& Locale) {
    const bool hu = Hungarian(Locale);
    QCommandLineParser parser;
    // Reads "-platform" as one long option, not as a row of one-letter options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{"h", "help"}), version(QStringList{"v", "version"});
    parser.addOption(help);
    parser.addOption(version);
    for (const char* name : QtOptionsWithValue)
        parser.addOption(QCommandLineOption(QString::fromLatin1(name), QString(), QStringLiteral("value")));
    for (const char* name : QtFlags)
        parser.addOption(QCommandLineOption(QString::fromLatin1(name)));
    QStringList own = Arguments;
    // The parser must not see the engine's switches, which it would call unknown. With the marker
    // at index 3, mid(0, 3) keeps the program's name and two arguments.
    const qsizetype engine = own.indexOf(EngineArguments);
    if (engine >= 0)
        own = own.mid(0, engine);
    TReaderCommandLine result;
    // parse() reports failure to the caller, where process() would print a message and end the
    // program itself.
    if (!parser.parse(own)) {
        result.Action = TReaderCommandLine::Wrong;
        const QStringList unknown = parser.unknownOptionNames();
        result.Error =
            !unknown.isEmpty()
                ? (hu ? QStringLiteral("ismeretlen kapcsoló: %1") : QStringLiteral("unknown option: %1"))
                      .arg(AsWritten(own, unknown.constFirst()))
                : (hu ? QStringLiteral("hibás parancssor") : QStringLiteral("wrong command line"));
        return result;
    }
    // The order settles mixed requests: help wins over version, and both win over a stray
    // argument, so "level --help x" shows the help.
    if (parser.isSet(help))
        result.Action = TReaderCommandLine::ShowHelp;
    else if (parser.isSet(version))
        result.Action = TReaderCommandLine::ShowVersion;
    else if (!parser.positionalArguments().isEmpty()) {
        result.Action = TReaderCommandLine::Wrong;
        result.Error =
            (hu ? QStringLiteral("fölösleges argumentum: %1") : QStringLiteral("unexpected argument: %1"))
                .arg(parser.positionalArguments().constFirst());
    }
    return result;
}

QString ReaderHelp(const QLocale& Locale) {
    if (Hungarian(Locale))
        return QStringLiteral(
            "Használat: level [kapcsolók]\n"
            "\n"
            "Megnyitja a WEB levelezőablakát (\"Levelek\"): a beérkező levelek olvasása IMAP vagy\n"
            "POP3 kiszolgálóról, válasz és továbbítás a WEB levélíróján át. A fiókot a WEB\n"
            "\"Levelezési beállítások\" ablaka adja meg (adat.ini, Levelolvaso szakasz).\n"
            "\n"
            "Kapcsolók:\n"
            "  -h, --help               ez a súgó\n"
            "  -v, --version            a program változata\n"
            "  --webEngineArgs KAPCSOLÓK\n"
            "                           az utána következő kapcsolókat a böngészőmotor kapja\n"
            "\n"
            "A Qt saját kapcsolói (-platform, -style, -display, ...) is használhatók.\n");
    return QStringLiteral(
        "Usage: level [options]\n"
        "\n"
        "Opens the WEB mail window (\"Levelek\"): reading mail from an IMAP or POP3 server,\n"
        "replying and forwarding through WEB's mail composer. The account is the one set in\n"
        "WEB's mail settings window (adat.ini, section Levelolvaso).\n"
        "\n"
        "Options:\n"
        "  -h, --help               show this text\n"
        "  -v, --version            show the version\n"
        "  --webEngineArgs SWITCHES\n"
        "                           hand the switches after it to the browser engine\n"
        "\n"
        "Qt's own options (-platform, -style, -display, ...) are accepted as well.\n");
}

QString ReaderUsage(const QLocale& Locale) {
    const QString help = ReaderHelp(Locale);
    // Keeps the text before the first blank line; the + 1 takes in the newline that ends it.
    return help.left(help.indexOf(QStringLiteral("\n\n")) + 1) +
           (Hungarian(Locale) ? QStringLiteral("Részletek: level --help\n")
                              : QStringLiteral("Try 'level --help'.\n"));
}

QString ReaderVersion() {
    // Joined from adjacent literals while compiling, so WEB_VERSION must be a quoted string.
    return QStringLiteral("level " WEB_VERSION "\n");
}
