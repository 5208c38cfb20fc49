#include "MailtoLink.h"

#include "codec/MimeDecoders.h"
#include "platform/core/LineBreaks.h"

#include <algorithm>
#include <utility>

namespace {
// "%HH" becomes its byte; a "%" without two hex digits stays as it is.
QString PercentDecoded(const QString& Text) {
    return QString::fromStdString(DecodeHexEscapes(Text.toStdString(), '%'));
}

void AddAddresses(QStringList& List, const QString& Encoded) {
    // Split before decoding: an encoded comma belongs to the address (a quoted name).
    for (const QString& part : Encoded.split(u',')) {
        const QString address = PercentDecoded(part).trimmed();
        // A line break in an address would end the mail command it goes into.
        const bool control = std::any_of(address.begin(), address.end(),
                                         [](QChar C) { return C.category() == QChar::Other_Control; });
        if (!address.isEmpty() && !control)
            List << address;
    }
}
} // namespace

std::optional<TMailtoLink> TMailtoLink::Parse(const QString& Text) {
    const QString text = Text.trimmed();
    if (!text.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive))
        return std::nullopt;
    const QString rest = text.mid(7);
    const qsizetype question = rest.indexOf(u'?');
    TMailtoLink link;
    AddAddresses(link.To, rest.left(question < 0 ? rest.size() : question));
    if (question < 0)
        return link;
    bool hasSubject = false, hasBody = false;
    QString query = rest.mid(question + 1);
    // A fragment is not part of the fields.
    query = query.left(query.indexOf(u'#') < 0 ? query.size() : query.indexOf(u'#'));
    for (const QString& field : query.split(u'&', Qt::SkipEmptyParts)) {
        const qsizetype equals = field.indexOf(u'=');
        const QString name = PercentDecoded(field.left(equals < 0 ? field.size() : equals)).toLower();
        const QString value = equals < 0 ? QString() : field.mid(equals + 1);
        if (name == u"to")
            AddAddresses(link.To, value);
        else if (name == u"cc")
            AddAddresses(link.Cc, value);
        else if (name == u"bcc")
            AddAddresses(link.Bcc, value);
        else if (name == u"subject" && !std::exchange(hasSubject, true))
            link.Subject = PercentDecoded(value);
        else if (name == u"body" && !std::exchange(hasBody, true))
            link.Body = WithLfLineBreaks(PercentDecoded(value));
    }
    // A subject is one line.
    link.Subject = WithLfLineBreaks(link.Subject).replace(u'\n', u' ');
    return link;
}
