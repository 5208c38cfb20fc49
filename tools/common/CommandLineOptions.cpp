/*
 * Makes both the help text and the parser's options from one table of TOption, so the two cannot
 * drift apart. ParseOptions reads the command line and NumberOption checks a single value. Both
 * report a mistake by throwing UsageError with a finished message, and leave printing and exiting
 * to the caller.
 */
#include "CommandLineOptions.h"

#include <cerrno>
#include <cstdlib>

std::string OptionsHelp(std::span<const TOption> Options) {
    constexpr std::size_t column = 23;
    std::string text;
    for (const TOption& option : Options) {
        std::string head = std::string("  --") + option.Name;
        if (option.Value)
            head += std::string(" ") + option.Value;
        text += head;
        // "  --port PORT" has 13 characters and gets 10 blanks up to column 23. A head of 22 still
        // keeps one blank; from 23 on, the help text starts on a line of its own.
        if (head.size() + 1 > column)
            text += "\n" + std::string(column, ' ');
        else
            text += std::string(column - head.size(), ' ');
        for (const char* c = option.Help; *c; ++c) {
            text += *c;
            if (*c == '\n')
                text += std::string(column, ' ');
        }
        text += '\n';
    }
    return text;
}

void ParseOptions(QCommandLineParser& Parser, std::span<const TOption> Options, const QStringList& Arguments,
                  const std::string& PasswordRefusal) {
    for (const TOption& option : Options)
        Parser.addOption(option.Value ? QCommandLineOption(QString::fromLatin1(option.Name), QString(),
                                                           QString::fromLatin1(option.Value))
                                      : QCommandLineOption(QString::fromLatin1(option.Name)));
    // Known, so that it is refused with the reason rather than as an unknown option.
    Parser.addOption(QCommandLineOption("password", QString(), "PASSWORD"));
    // False for a name that is not in the table, so only known switches are blamed for a value.
    const auto isSwitch = [&Options](const QString& Name) {
        for (const TOption& option : Options)
            if (Name == QLatin1String(option.Name))
                return option.Value == nullptr;
        return false;
    };
    if (!Parser.parse(Arguments)) {
        if (!Parser.unknownOptionNames().isEmpty()) {
            // A name of one letter is shown with a single dash, "-x", and a longer one with two.
            const QString name = Parser.unknownOptionNames().constFirst();
            throw UsageError{std::string("unknown option ") + (name.size() > 1 ? "--" : "-") +
                             name.toLatin1().toStdString()};
        }
        // Otherwise a switch was given a value, or the last option lacks its value.
        for (const QString& a : Arguments.mid(1))
            if (a.startsWith(QLatin1String("--")) && a.contains(u'=') &&
                isSwitch(a.mid(2).section(u'=', 0, 0)))
                throw UsageError{a.section(u'=', 0, 0).toLatin1().toStdString() + " takes no value"};
        // With the other causes ruled out, the option that lacks its value must be the last
        // argument. "--password" gets its own refusal here too, before the general message.
        if (Arguments.constLast() == QLatin1String("--password"))
            throw UsageError{PasswordRefusal};
        throw UsageError{Arguments.constLast().toLatin1().toStdString() + " needs a value"};
    }
    if (Parser.isSet("password"))
        throw UsageError{PasswordRefusal};
}

long NumberOption(const std::string& Option, const std::string& Value, long Min, long Max) {
    // strtol reports overflow only through errno and never clears it, so an old error would
    // otherwise count against a good value. "12x" fails because end stops at the x, and an empty
    // value is refused separately because it would read as 0.
    errno = 0;
    char* end = nullptr;
    const long n = std::strtol(Value.c_str(), &end, 10);
    if (Value.empty() || *end != '\0' || errno != 0 || n < Min || n > Max)
        throw UsageError{Option + " needs a number from " + std::to_string(Min) + " to " +
                         std::to_string(Max)};
    return n;
}
