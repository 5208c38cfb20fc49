#pragma once
// A mailto: address as a mail link or the desktop hands it over: recipients, copies, subject
// and body, percent-decoded.

#include <QString>
#include <QStringList>
#include <optional>

struct TMailtoLink {
    QStringList To;
    QStringList Cc;
    // Blind copies: the composer has no place for them, so they are kept apart and never
    // turned into visible copies.
    QStringList Bcc;
    QString Subject;
    // Line breaks as LF.
    QString Body;

    // Nothing when Text is not a mailto: address. Values are UTF-8 after percent-decoding; a
    // "+" stays a plus sign.
    static std::optional<TMailtoLink> Parse(const QString& Text);
};
