/*
 * Builds the draft of a reply, a reply to all or a forward from a received message: subject,
 * recipients, quoted body and the ids that tie an answer to its thread. BuildReply puts it
 * together, taking the subject from ReplySubject and the body from ShownText by way of QuotedText.
 * A forward returns early with subject and body only, leaving recipients and thread ids unset.
 * Nothing is kept between calls but the compiled patterns of ReplySubject.
 */
#include "reader/ReplyRules.h"

#include "mime/MailMessage.h"
#include "reader/MessageHtml.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>

namespace {

QString Display(const TMailAddress& A) {
    return QString::fromStdString(A.Display());
}

// An id that may stand in a header line: printable ASCII without blanks or brackets.
bool UsableId(const std::string& Id) {
    // Refusing control characters keeps an id from breaking the header line, and refusing brackets
    // matters because BuildReply adds its own pair. The length limit also bounds the References
    // line built there.
    if (Id.empty() || Id.size() > 250)
        return false;
    for (unsigned char c : Id)
        if (c <= 32 || c >= 127 || c == '<' || c == '>')
            return false;
    return true;
}

} // namespace

// Strips only the prefixes of its own kind, however many there are, then sets one. "RE: Re[2]: Fw:
// Ajánlat" becomes "Re: Fw: Ajánlat" for a reply, but a forward puts "Fw: " before the whole of
// it. The loop ends because each match takes at least three characters off.
QString ReplySubject(const QString& Subject, TReplyKind Kind) {
    static const QRegularExpression reply(QStringLiteral(R"RE(^\s*(?:re|vá|aw|sv)\s*(?:\[\d+\])?\s*:\s*)RE"),
                                          QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression forward(QStringLiteral(R"RE(^\s*(?:fw|fwd|tov)\s*(?:\[\d+\])?\s*:\s*)RE"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpression& prefix = Kind == TReplyKind::Forward ? forward : reply;
    QString s = Subject.trimmed();
    for (;;) {
        const auto m = prefix.match(s);
        if (!m.hasMatch())
            break;
        s = s.mid(m.capturedEnd());
    }
    return (Kind == TReplyKind::Forward ? QStringLiteral("Fw: ") : QStringLiteral("Re: ")) + s;
}

// A line already quoted gets a bare ">" so that the depth stays readable: "Hi", "> old" and an
// empty last line become "> Hi" and ">> old". Newlines at the end are cut first, or each would
// leave an empty quoted line. Empty text still gives one "> " line.
QString QuotedText(const QString& Text) {
    QString t = Text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    while (t.endsWith(u'\n'))
        t.chop(1);
    QStringList lines = t.split(u'\n');
    for (QString& line : lines)
        line = line.startsWith(u'>') ? u'>' + line : QStringLiteral("> ") + line;
    return lines.join(u'\n') + u'\n';
}

// The quote follows the format the reader shows. A message with only HTML is turned into text even
// when plain text is asked for, so the quote is not empty.
QString ShownText(const TMailMessage& Message, TMessageFormat Format) {
    const QString text = QString::fromStdString(Message.Text());
    const QString html = QString::fromStdString(Message.Html());
    if (html.isEmpty() || (Format == TMessageFormat::PlainText && !text.isEmpty()))
        return text;
    return HtmlAsText(Format == TMessageFormat::Simplified ? SimplifiedHtml(html) : html);
}

TReplyDraft BuildReply(const TMailMessage& Message, TReplyKind Kind, const QString& OwnAddress,
                       TMessageFormat Format) {
    TReplyDraft d;
    d.Link.Subject = ReplySubject(QString::fromStdString(Message.Subject()), Kind);
    const QString shown = ShownText(Message, Format);
    const auto from = Message.From();
    const QString author = from.empty() ? QStringLiteral("A feladó") : Display(from.front());
    // A date of 0 means none and gives an empty string; otherwise the time is in this machine's
    // zone.
    const QString date = Message.Date()
                             ? QLocale(QLocale::Hungarian)
                                   .toString(QDateTime::fromSecsSinceEpoch(Message.Date()).toLocalTime(),
                                             QStringLiteral("yyyy. MMMM d. HH:mm"))
                             : QString();
    if (Kind == TReplyKind::Forward) {
        QStringList to;
        for (const TMailAddress& a : Message.To())
            to << Display(a);
        // All four values go into one arg call, so a "%1" inside a subject or a name is not taken
        // for a placeholder.
        d.Link.Body =
            QStringLiteral(
                "\n\n-------- Továbbított levél --------\nFeladó: %1\nDátum: %2\nTárgy: %3\nCímzett: %4\n\n")
                .arg(author, date, QString::fromStdString(Message.Subject()), to.join(QStringLiteral(", "))) +
            QuotedText(shown);
        return d;
    }
    // Recipients: whom the sender asked answers to go to, else the sender.
    QSet<QString> seen;
    // The own address enters seen first, so add() skips it. When the own mail is answered this can
    // leave To empty, and the fallback further down then takes the original's To without the own
    // address.
    const QString own = OwnAddress.trimmed().toLower();
    if (!own.isEmpty())
        seen.insert(own);
    // Duplicates are found by the address in lower case, whatever the display name. The first list
    // to get an address keeps it, so someone in To is not repeated in Cc.
    auto add = [&](QStringList& List, const TMailAddress& A) {
        const QString key = QString::fromStdString(A.Address).toLower();
        if (key.isEmpty() || seen.contains(key))
            return;
        seen.insert(key);
        List << Display(A);
    };
    const auto replyTo = Message.ReplyTo();
    for (const TMailAddress& a : replyTo.empty() ? from : replyTo)
        add(d.Link.To, a);
    if (Kind == TReplyKind::ReplyAll) {
        for (const TMailAddress& a : Message.To())
            add(d.Link.To, a);
        for (const TMailAddress& a : Message.Cc())
            add(d.Link.Cc, a);
    }
    // The own mail answered again: back to whom it went.
    if (d.Link.To.isEmpty() && !from.empty())
        for (const TMailAddress& a : Message.To())
            if (QString::fromStdString(a.Address).toLower() != own)
                d.Link.To << Display(a);
    d.Link.Body = QStringLiteral("\n\n%1%2 írta:\n")
                      .arg(date.isEmpty() ? QString() : date + QStringLiteral(", "), author) +
                  QuotedText(shown);

    const std::string id = Message.MessageId();
    if (UsableId(id))
        d.InReplyTo = QStringLiteral("<%1>").arg(QString::fromStdString(id));
    // The ids run from the oldest to the newest: the message's References, or its In-Reply-To when
    // none of those is usable, and last its own id.
    QStringList refs;
    for (const std::string& r : Message.References())
        if (UsableId(r))
            refs << QStringLiteral("<%1>").arg(QString::fromStdString(r));
    if (refs.isEmpty() && UsableId(Message.InReplyTo()))
        refs << QStringLiteral("<%1>").arg(QString::fromStdString(Message.InReplyTo()));
    if (!d.InReplyTo.isEmpty())
        refs << d.InReplyTo;
    // One header line: the first id and the newest ones that fit.
    while (refs.size() > 2 && refs.join(u' ').size() > 900)
        refs.removeAt(1);
    // Ten ids of 100 characters make 1009 with the blanks; the second is dropped twice, through
    // 909 to 807, leaving the first and the newest seven. Two ids are at most 252 characters each
    // with brackets, 505 together, so stopping at two still keeps within 900.
    d.References = refs.join(u' ');
    return d;
}
