#pragma once
// What the command-line programs share: their option table, the help text made from it, and the
// reading of the command line with one set of messages for what is wrong with it.

#include <QCommandLineParser>
#include <QStringList>
#include <span>
#include <string>

struct TOption {
    const char* Name;
    const char* Value; // the value's placeholder; nullptr for a switch
    const char* Help;  // may hold line breaks
};

// A wrong command line: the message says what is wrong; the program exits 2.
struct UsageError {
    std::string Message;
};

// The options' lines of a help text, help texts in one column.
std::string OptionsHelp(std::span<const TOption> Options);

// Parses Arguments (the program's name first, each byte one Latin-1 character) into Parser with
// Options. "--password" is known only to be refused with PasswordRefusal. Unknown options, a
// switch given a value and an option without its value raise UsageError.
void ParseOptions(QCommandLineParser& Parser, std::span<const TOption> Options, const QStringList& Arguments,
                  const std::string& PasswordRefusal);

// Value as a number from Min to Max, or UsageError naming Option.
long NumberOption(const std::string& Option, const std::string& Value, long Min, long Max);
