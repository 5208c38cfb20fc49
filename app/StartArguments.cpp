#include "StartArguments.h"

#include "Unit1.h"
#include "platform/gui/Application.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#ifndef WEB_VERSION
#define WEB_VERSION "0"
#endif

namespace {

// Every option of web's own command line, declared once: the parser takes them from here and the
// help lists the shown ones from here.
struct TWebOption {
    enum TKind { Help, Version, Engine, QtValue, QtFlag };
    TKind Kind;
    // A one-letter name takes one dash in the help, a longer one two.
    const char* Names[2];
    // The value's name in the help, English and Hungarian; none for a switch.
    const char* Value[2];
    // The help, English and Hungarian, one line of the help per line of the text; none: not shown
    // (Qt's own options, which the help names as a group).
    const char* Text[2];
};

const TWebOption Options[] = {
    {TWebOption::Help, {"h", "help"}, {nullptr, nullptr}, {"show this text", "ez a súgó"}},
    {TWebOption::Version, {"v", "version"}, {nullptr, nullptr}, {"show the version", "a program változata"}},
    {TWebOption::Engine,
     {"webEngineArgs", nullptr},
     {"SWITCHES", "KAPCSOLÓK"},
     {"hand the switches after it to the browser engine\n(Chromium)",
      "az utána következő kapcsolókat a böngészőmotor (Chromium)\nkapja"}},
    // The options QGuiApplication, QApplication and the X11 platform take out of the command line.
    {TWebOption::QtValue, {"platform", nullptr}, {}, {}},
    {TWebOption::QtValue, {"platformpluginpath", nullptr}, {}, {}},
    {TWebOption::QtValue, {"platformtheme", nullptr}, {}, {}},
    {TWebOption::QtValue, {"plugin", nullptr}, {}, {}},
    {TWebOption::QtValue, {"qmljsdebugger", nullptr}, {}, {}},
    {TWebOption::QtValue, {"qwindowgeometry", nullptr}, {}, {}},
    {TWebOption::QtValue, {"qwindowicon", nullptr}, {}, {}},
    {TWebOption::QtValue, {"qwindowtitle", nullptr}, {}, {}},
    {TWebOption::QtValue, {"session", nullptr}, {}, {}},
    {TWebOption::QtValue, {"style", nullptr}, {}, {}},
    {TWebOption::QtValue, {"stylesheet", nullptr}, {}, {}},
    {TWebOption::QtValue, {"display", nullptr}, {}, {}},
    {TWebOption::QtValue, {"geometry", nullptr}, {}, {}},
    {TWebOption::QtValue, {"name", nullptr}, {}, {}},
    {TWebOption::QtValue, {"title", nullptr}, {}, {}},
    {TWebOption::QtFlag, {"reverse", nullptr}, {}, {}},
    {TWebOption::QtFlag, {"widgetcount", nullptr}, {}, {}},
    {TWebOption::QtFlag, {"nograb", nullptr}, {}, {}},
    {TWebOption::QtFlag, {"dograb", nullptr}, {}, {}},
    {TWebOption::QtFlag, {"sync", nullptr}, {}, {}},
    {TWebOption::QtFlag, {"testability", nullptr}, {}, {}},
};

const TWebOption& OptionOf(TWebOption::TKind Kind) {
    for (const TWebOption& option : Options)
        if (option.Kind == Kind)
            return option;
    return Options[0];
}

QStringList NamesOf(const TWebOption& Option) {
    QStringList names;
    for (const char* name : Option.Names)
        if (name)
            names << QString::fromUtf8(name);
    return names;
}

// Chromium's switches follow this one; the engine reads them from the command line itself.
QString EngineArguments() {
    return QStringLiteral("--") + NamesOf(OptionOf(TWebOption::Engine)).constFirst();
}

const char* const HelpHead[2] = {
    "Usage: web [options] [ADDRESS]\n"
    "  or:  web [options] 'mailto:ADDRESS?subject=SUBJECT'\n"
    "\n"
    "Opens the WEB browser window: a web browser with an HTML editor and a mail\n"
    "composer. Without an address it shows the home page. ADDRESS is a web address\n"
    "(https://example.org/), a host name (example.org) or a local file (page.html).\n"
    "A mailto: address also opens a mail composer filled from it beside the browser\n"
    "window.\n"
    "\n"
    "Options:\n",
    "Használat: web [kapcsolók] [CÍM]\n"
    "     vagy: web [kapcsolók] 'mailto:CÍM?subject=TÁRGY'\n"
    "\n"
    "Megnyitja a WEB böngészőablakát: webböngésző HTML-szerkesztővel és levélíróval.\n"
    "Cím nélkül a kezdőlapot mutatja. A CÍM webcím (https://example.org/), gépnév\n"
    "(example.org) vagy helyi fájl (oldal.html). Egy mailto: cím a böngészőablak mellett\n"
    "a címből kitöltött levélírót is megnyit.\n"
    "\n"
    "Kapcsolók:\n"};

const char* const HelpTail[2] = {
    "\n"
    "Qt's own options (-platform, -style, -display, ...) are accepted as well.\n"
    "\n"
    "Qt's and the browser engine's notes are not printed; the environment variable\n"
    "QT_LOGGING_RULES='*.info=true' shows them, and --webEngineArgs --log-level=0 the\n"
    "engine's own log. Warnings and errors are always printed.\n",
    "\n"
    "A Qt saját kapcsolói (-platform, -style, -display, ...) is használhatók.\n"
    "\n"
    "A Qt és a böngészőmotor tájékoztató üzenetei nem jelennek meg; megmutatja őket\n"
    "a QT_LOGGING_RULES='*.info=true' környezeti változó, a motor saját naplóját pedig\n"
    "a --webEngineArgs --log-level=0. A figyelmeztetések és a hibák mindig megjelennek.\n"};

// The shown options, their help beginning in this column, at least two blanks after the names.
QString OptionLines(int Language) {
    constexpr qsizetype column = 27;
    QString text;
    for (const TWebOption& option : Options) {
        if (!option.Text[Language])
            continue;
        QStringList names;
        for (const QString& name : NamesOf(option))
            names << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
        QString head = QStringLiteral("  ") + names.join(QStringLiteral(", "));
        if (option.Value[Language])
            head += u' ' + QString::fromUtf8(option.Value[Language]);
        text += head;
        text +=
            head.size() + 2 > column ? u'\n' + QString(column, u' ') : QString(column - head.size(), u' ');
        text += QString::fromUtf8(option.Text[Language]).replace(u'\n', u'\n' + QString(column, u' '));
        text += u'\n';
    }
    return text;
}

// An unknown option as the user wrote it: Qt's options take one dash or two.
QString AsWritten(const QStringList& Arguments, const QString& Name) {
    for (const QString& a : Arguments)
        for (const QString& dashes : {QStringLiteral("-"), QStringLiteral("--")})
            if (a == dashes + Name || a.startsWith(dashes + Name + u'='))
                return dashes + Name;
    return QStringLiteral("--") + Name;
}

// The language of messages (LANGUAGE, LC_MESSAGES), as Qt's own translations choose it.
bool Hungarian(const QLocale& Locale) {
    const QStringList languages = Locale.uiLanguages();
    return !languages.isEmpty() && QLocale(languages.constFirst()).language() == QLocale::Hungarian;
}

} // namespace

TCommandLine ReadCommandLine(const QStringList& Arguments, const QLocale& Locale) {
    const bool hu = Hungarian(Locale);
    QCommandLineParser parser;
    // Qt's options come with one dash ("-platform offscreen"), so "-xyz" is one option, not three.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(NamesOf(OptionOf(TWebOption::Help))),
        version(NamesOf(OptionOf(TWebOption::Version)));
    parser.addOption(help);
    parser.addOption(version);
    for (const TWebOption& o : Options) {
        if (o.Kind != TWebOption::QtValue && o.Kind != TWebOption::QtFlag)
            continue;
        QCommandLineOption option(NamesOf(o), QString(),
                                  o.Kind == TWebOption::QtValue ? QStringLiteral("value") : QString());
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }

    QStringList ours = Arguments.isEmpty() ? QStringList{QStringLiteral("web")} : Arguments;
    if (const qsizetype engine = ours.indexOf(EngineArguments()); engine > 0)
        ours.resize(engine);

    TCommandLine command;
    if (!parser.parse(ours)) {
        command.Action = TCommandLine::Wrong;
        if (!parser.unknownOptionNames().isEmpty()) {
            const QString option = AsWritten(ours, parser.unknownOptionNames().constFirst());
            command.Error =
                (hu ? QStringLiteral("ismeretlen kapcsoló: ") : QStringLiteral("unknown option ")) + option;
        } else {
            // A missing or unexpected value: Qt's own words name the option.
            command.Error =
                (hu ? QStringLiteral("hibás parancssor: ") : QStringLiteral("wrong command line: ")) +
                parser.errorText();
        }
        return command;
    }
    if (parser.isSet(help))
        command.Action = TCommandLine::ShowHelp;
    else if (parser.isSet(version))
        command.Action = TCommandLine::ShowVersion;
    command.Addresses = parser.positionalArguments();
    return command;
}

QString CommandLineHelp(const QLocale& Locale) {
    const int language = Hungarian(Locale) ? 1 : 0;
    return QString::fromUtf8(HelpHead[language]) + OptionLines(language) +
           QString::fromUtf8(HelpTail[language]);
}

QString CommandLineUsage(const QLocale& Locale) {
    const QString help = CommandLineHelp(Locale);
    return help.left(help.indexOf(QStringLiteral("\n\n")) + 1) +
           (Hungarian(Locale) ? QStringLiteral("Részletek: web --help\n")
                              : QStringLiteral("Try 'web --help'.\n"));
}

QString CommandLineVersion() {
    return QStringLiteral("web " WEB_VERSION "\n");
}

TStartRequest ReadStartArguments(const QStringList& Addresses, const QString& WorkingDirectory) {
    QString argument;
    for (const QString& a : Addresses)
        if (!a.isEmpty()) {
            argument = a;
            break;
        }
    TStartRequest request;
    if (argument.isEmpty())
        return request;
    if ((request.Mailto = TMailtoLink::Parse(argument)))
        return request;
    const QFileInfo file(QDir(WorkingDirectory), argument);
    // A name that is also a host ("example.org") opens the file only when there is one.
    request.Address = file.exists() ? QDir::cleanPath(file.absoluteFilePath()) : argument;
    return request;
}

void OpenStartRequest(TForm1& Form, const TStartRequest& Request) {
    Form.StartAddress = Request.Address;
    if (!Request.Mailto)
        return;
    QTimer::singleShot(0, &Form,
                       [&Form, link = *Request.Mailto] { Guarded([&] { Form.OpenComposer(&link); }); });
}
