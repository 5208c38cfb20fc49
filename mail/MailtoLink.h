#pragma once
// A mailto: address as a mail link or the desktop hands it over: recipients, copies, subject
// and body, percent-decoded, and a new composer window filled from it.

#include <QString>
#include <QStringList>
#include <optional>

class QUrl;
class TForm2;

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
    static bool IsMailto(const QUrl& Url);
};

// A new composer (its sender settings step included) with the first recipient as the
// addressee, the further recipients and the copies in its copy list, the subject and the body.
TForm2* ShowMailComposerFor(const TMailtoLink& Link);
