/*
 * Decides whether a text is an address to open or words to search for, and builds the search URL
 * for such words. Classify trims the text and tries a scheme first, then a local path, then the
 * look of a host name; what fits none of them becomes words. An address fills url, words fill
 * words, and empty text returns the result as constructed. SearchUrlWithWords works on its own,
 * from a base URL and words given by the caller.
 */
#include "browser/AddressInput.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {
bool LooksLocal(const QString& Text, const QString& WorkingDirectory) {
    if (Text.startsWith(u'/') || Text.startsWith(QLatin1String("~/")) ||
        Text.startsWith(QLatin1String("./")) || Text.startsWith(QLatin1String("../")))
        return true;
    // An existing file wins over a host name or words, so its name may hold dots or spaces.
    return !WorkingDirectory.isEmpty() && QFileInfo::exists(QDir(WorkingDirectory).filePath(Text));
}
} // namespace

bool TAddressInput::KnownScheme(const QString& Scheme) {
    static const QStringList known = {"http", "https", "file", "ftp",         "about",
                                      "data", "blob",  "qrc",  "view-source", "mailto"};
    return known.contains(Scheme.toLower());
}

TAddressInput TAddressInput::Classify(const QString& Text, const QString& WorkingDirectory) {
    TAddressInput result;
    const QString text = Text.trimmed();
    if (text.isEmpty())
        return result;
    result.kind = Kind::Address;
    // "localhost:8080" matches too, with "localhost" as an unknown scheme; having no "//", it
    // falls through to the host patterns.
    static const QRegularExpression schemeRe(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):"));
    const QRegularExpressionMatch scheme = schemeRe.match(text);
    // "x://" is meant as an address even when its scheme is unknown (the caller names it).
    const bool addressForm =
        scheme.hasMatch() && (KnownScheme(scheme.captured(1)) ||
                              text.mid(scheme.capturedLength()).startsWith(QLatin1String("//")));
    if (addressForm || LooksLocal(text, WorkingDirectory)) {
        result.url = QUrl::fromUserInput(text, WorkingDirectory);
        return result;
    }
    static const QRegularExpression hostPort(QStringLiteral("^[^\\s/:]+:\\d{1,5}(/\\S*)?$"));
    static const QRegularExpression localhost(QStringLiteral("^localhost([/?#]\\S*)?$"),
                                              QRegularExpression::CaseInsensitiveOption);
    const bool hasSpace = text.contains(QRegularExpression(QStringLiteral("\\s")));
    const bool hostLike = text.contains(u'.') || text.startsWith(u'[') || hostPort.match(text).hasMatch() ||
                          localhost.match(text).hasMatch();
    // A space outweighs a dot: "3.5 mm" is words, "example.org" an address.
    if (hasSpace || !hostLike) {
        result.kind = Kind::Words;
        result.words = text;
        return result;
    }
    result.url = QUrl::fromUserInput(text, WorkingDirectory);
    return result;
}

QUrl SearchUrlWithWords(const QUrl& Base, const QString& Words) {
    QUrl url = Base;
    // Spaces as "+" and a literal plus encoded, as search forms send them.
    QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(Words, " "));
    // A typed plus is already "%2B" here, so "c++ qt" becomes "c%2B%2B+qt".
    encoded.replace(u' ', u'+');
    // The base's own parameters stay in front: "hl=hu" becomes "hl=hu&q=...".
    QString query = url.query(QUrl::FullyEncoded);
    if (!query.isEmpty())
        query += u'&';
    url.setQuery(query + QStringLiteral("q=") + encoded, QUrl::StrictMode);
    return url;
}
