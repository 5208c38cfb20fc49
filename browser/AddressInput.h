#pragma once
// What a user types into an address bar: an address to go to, or words to look up.

#include <QString>
#include <QUrl>

struct TAddressInput {
    enum class Kind { Empty, Address, Words };
    Kind kind = Kind::Empty;
    // Address: where to go (possibly invalid or of an unknown scheme, for the caller to refuse).
    QUrl url;
    // Words: the trimmed text.
    QString words;

    // Text with a space, or with no dot, no scheme and no port, that is not a local path,
    // is words; everything else an address (local paths relative to WorkingDirectory).
    static TAddressInput Classify(const QString& Text, const QString& WorkingDirectory);
    // The schemes a browser goes to, or hands on (mailto: to the desktop's mail program).
    static bool KnownScheme(const QString& Scheme);
};

// Base with a "q" query item holding Words.
QUrl SearchUrlWithWords(const QUrl& Base, const QString& Words);
