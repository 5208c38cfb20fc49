/*
 * Makes displayable pages from a mail's plain text or HTML, reduces HTML to text, and compares a
 * link's visible text with its real target. PlainTextPage escapes everything and builds its own
 * links, while SimplifiedHtml rebuilds the markup from lists of permitted tags, attributes and
 * address schemes. LinkTexts gathers the visible text under each encoded target, which is the kind
 * of text LinkWarning takes along with the URL. The functions keep no state between calls beyond
 * constant patterns and sets.
 */
#include "reader/MessageHtml.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QSet>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>

namespace {

// A document that never loads a resource: a mail's picture address is not a path to read.
class TInertDocument : public QTextDocument {
protected:
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

QString Escaped(const QString& Text) {
    return Text.toHtmlEscaped();
}

// The last character may not be closing punctuation, so the match backs off from it: in a sentence
// ending "page)." the bracket and the full stop stay outside the link.
const QRegularExpression& LinkPattern() {
    static const QRegularExpression pattern(
        QStringLiteral(R"RE((?:https?://|mailto:)[^\s<>"']+[^\s<>"'.,;:!?)\]])RE"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// Matching runs on the raw line and each piece is escaped afterwards; on escaped text an "&amp;"
// would end up inside the target.
QString LinkedLine(const QString& Line) {
    QString out;
    qsizetype at = 0;
    auto it = LinkPattern().globalMatch(Line);
    while (it.hasNext()) {
        const auto m = it.next();
        out += Escaped(Line.mid(at, m.capturedStart() - at));
        const QString target = m.captured();
        // Both values go in with one call of arg: a target holding "%20" would otherwise offer a
        // second call a place marker of its own.
        out += QStringLiteral("<a href=\"%1\">%2</a>")
                   .arg(Escaped(QUrl(target).toString(QUrl::FullyEncoded)), Escaped(target));
        at = m.capturedEnd();
    }
    out += Escaped(Line.mid(at));
    return out;
}

// Blanks between the marks are skipped and the first other character ends the count: "> > text"
// gives 2, "a > b" gives 0.
int QuoteDepth(const QString& Line) {
    int depth = 0;
    for (const QChar c : Line) {
        if (c == u'>')
            ++depth;
        else if (c != u' ')
            break;
    }
    return depth;
}

// The value as the engine reads it: entities decoded.
QString Decoded(const QString& Value) {
    // Escaping keeps a "<" in the value from opening a tag, and turning "&amp;" back into "&" lets
    // the value's own entities be decoded: "a&amp;b" comes out as "a&b".
    return QTextDocumentFragment::fromHtml(
               Value.toHtmlEscaped().replace(QStringLiteral("&amp;"), QStringLiteral("&")))
        .toPlainText();
}

// Blanks and control characters are taken out first, so a scheme broken by a tab or line end is
// judged as the joined word. A relative address has an empty scheme and fails.
bool SchemeAllowed(const QString& Value, const QSet<QString>& Schemes) {
    QString v = Value.trimmed();
    v.remove(QRegularExpression(QStringLiteral("[\\x00-\\x20]")));
    const QUrl url(v);
    return url.isValid() && Schemes.contains(url.scheme().toLower());
}

} // namespace

QString PlainTextPage(const QString& Text) {
    QString body;
    const QStringList lines =
        QString(Text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).split(u'\n');
    for (const QString& line : lines) {
        // The style sheet has classes q1 to q3; deeper quotes share the last one.
        const int depth = std::min(QuoteDepth(line), 3);
        // An empty block would collapse to no height and the blank line would vanish.
        const QString html = line.isEmpty() ? QStringLiteral("&nbsp;") : LinkedLine(line);
        // In the quoted case the depth goes in before the text, so a "%1" in the mail itself is
        // not replaced by it.
        if (depth == 0)
            body += QStringLiteral("<div>%1</div>").arg(html);
        else
            body += QStringLiteral("<div class=\"q%1\">%2</div>").arg(depth).arg(html);
    }
    // No line break between the lines' own blocks: the page keeps white space as it stands.
    return QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>"
                          "body{font-family:monospace;white-space:pre-wrap;word-wrap:break-word}"
                          ".q1{background:#eef2f8;color:#234}.q2{background:#dde5f0;color:#234}"
                          ".q3{background:#ccd8e8;color:#234}</style></head><body>") +
           body + QStringLiteral("</body></html>\n");
}

// Walks the tags in order and copies the text between them. Tags are not balanced: a kept closing
// tag is written even if nothing opened it.
QString SimplifiedHtml(const QString& Html) {
    static const QSet<QString> keep{"p",      "br",         "div",   "span",  "b",      "i",     "u",   "s",
                                    "strong", "em",         "a",     "ul",    "ol",     "li",    "dl",  "dt",
                                    "dd",     "blockquote", "pre",   "code",  "h1",     "h2",    "h3",  "h4",
                                    "h5",     "h6",         "table", "thead", "tbody",  "tfoot", "tr",  "td",
                                    "th",     "img",        "hr",    "font",  "center", "small", "big", "sub",
                                    "sup",    "caption",    "abbr",  "cite",  "q"};
    // Their content goes too, not only the tags.
    static const QSet<QString> drop{"script",   "style",  "head",     "title",  "iframe",   "frame",
                                    "frameset", "object", "embed",    "applet", "noscript", "template",
                                    "svg",      "math",   "textarea", "select", "button",   "audio",
                                    "video",    "canvas", "xml"};
    static const QSet<QString> attributes{"href",    "src",   "alt",    "title", "colspan",
                                          "rowspan", "align", "valign", "width", "height",
                                          "border",  "color", "size"};
    static const QSet<QString> linkSchemes{"http", "https", "mailto"};
    static const QSet<QString> pictureSchemes{"cid", "data"};
    // Quoted attribute values may contain ">" without ending the tag, and an unclosed comment runs
    // to the end of the input. A "<" that starts none of these forms remains text.
    static const QRegularExpression token(
        QStringLiteral(
            R"RE(<!--.*?(?:-->|$)|<![^>]*>?|<\?[^>]*>?|<(/?)([a-zA-Z][a-zA-Z0-9]*)((?:[^>"']|"[^"]*"|'[^']*')*)>)RE"),
        QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression attribute(
        QStringLiteral(R"RE(([a-zA-Z_:][-a-zA-Z0-9_:.]*)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'>]+)))?)RE"));

    QString out;
    QString dropping; // the element whose content is being left out
    qsizetype at = 0;
    // Angle brackets left in the text are escaped so that they cannot form a tag, but "&" stays,
    // since the source's entities are already HTML.
    auto text = [&](qsizetype From, qsizetype To) {
        if (dropping.isEmpty())
            out += QString(Html.mid(From, To - From))
                       .replace(u'<', QStringLiteral("&lt;"))
                       .replace(u'>', QStringLiteral("&gt;"));
    };
    auto it = token.globalMatch(Html);
    while (it.hasNext()) {
        const auto m = it.next();
        text(at, m.capturedStart());
        at = m.capturedEnd();
        const QString name = m.captured(2).toLower();
        if (name.isEmpty())
            continue; // a comment, a declaration or a processing instruction
        const bool closing = !m.captured(1).isEmpty();
        // Inside a dropped element only its own closing tag matters; if that never comes, the rest
        // of the mail is left out.
        if (!dropping.isEmpty()) {
            if (closing && name == dropping)
                dropping.clear();
            continue;
        }
        if (drop.contains(name)) {
            // A self-closed tag has no content, so starting to drop there would swallow what
            // follows.
            if (!closing && !m.captured(3).trimmed().endsWith(u'/'))
                dropping = name;
            continue;
        }
        // Only the tag goes, its text stays: "<section>Hi</section>" becomes "Hi".
        if (!keep.contains(name))
            continue;
        if (closing) {
            out += QStringLiteral("</%1>").arg(name);
            continue;
        }
        QString tag = u'<' + name;
        auto ait = attribute.globalMatch(m.captured(3));
        while (ait.hasNext()) {
            const auto a = ait.next();
            const QString an = a.captured(1).toLower();
            if (!attributes.contains(an))
                continue;
            // At most one of the three captures, by quoting style, holds text, so joining them
            // gives the value; an attribute without one gives an empty string.
            const QString value = Decoded(a.captured(2) + a.captured(3) + a.captured(4));
            if (an == QLatin1String("href") &&
                (name != QLatin1String("a") || !SchemeAllowed(value, linkSchemes)))
                continue;
            // Pictures keep only sources carried in the mail (cid) or in the address itself
            // (data), so the page names none on a server.
            if (an == QLatin1String("src") &&
                (name != QLatin1String("img") || !SchemeAllowed(value, pictureSchemes)))
                continue;
            // The value was decoded above and is escaped anew, so a quote in it cannot end the
            // attribute.
            tag += QStringLiteral(" %1=\"%2\"").arg(an, value.toHtmlEscaped());
        }
        out += tag + u'>';
    }
    text(at, Html.size());
    return QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>") + out +
           QStringLiteral("</body></html>\n");
}

QString HtmlAsText(const QString& Html) {
    TInertDocument doc;
    doc.setHtml(Html);
    return doc.toPlainText();
}

QHash<QString, QString> LinkTexts(const QString& Html) {
    TInertDocument doc;
    doc.setHtml(Html);
    QHash<QString, QString> texts;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            const QTextCharFormat format = f.charFormat();
            if (!format.isAnchor() || format.anchorHref().isEmpty())
                continue;
            const QString key = QUrl(format.anchorHref().trimmed()).toString(QUrl::FullyEncoded);
            // A link with a bold word in it arrives as several fragments, joined here. Separate
            // links to one target are joined too, with nothing between them.
            texts[key] += f.text();
        }
    return texts;
}

// Returns an empty string when there is nothing to warn of, which includes targets without a host,
// such as mailto.
QString LinkWarning(const QUrl& Url, const QString& VisibleText) {
    const QString host = Url.host(QUrl::FullyEncoded).toLower();
    if (host.isEmpty())
        return {};
    QHostAddress address;
    if (address.setAddress(host.startsWith(u'[') ? host.mid(1, host.size() - 2) : host))
        return QStringLiteral("A cím nem gépnevet, hanem puszta IP-címet (%1) nevez meg.").arg(host);
    // A name needs at least two labels, the last of two or more letters, so "1.25" is not taken
    // for a host. A match cannot begin inside a word or right after "@".
    static const QRegularExpression domain(
        QStringLiteral(
            R"RE((?<![\w.@-])((?:[\p{L}\p{N}](?:[\p{L}\p{N}-]*[\p{L}\p{N}])?\.)+\p{L}{2,})(?![\w-]))RE"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    auto it = domain.globalMatch(VisibleText);
    while (it.hasNext()) {
        // Both sides are compared in their ASCII form and lower case; text that has no such form
        // is passed over.
        const QString named = QString::fromLatin1(QUrl::toAce(it.next().captured(1))).toLower();
        if (named.isEmpty() || named == host || host.endsWith(u'.' + named))
            continue;
        return QStringLiteral(
                   "A hivatkozás szövege más gépet nevez meg (%1), mint ahová valójában visz (%2).")
            .arg(QString::fromLatin1(QUrl::fromAce(named.toLatin1()).toUtf8()).isEmpty()
                     ? named
                     : QUrl::fromAce(named.toLatin1()),
                 QUrl::fromAce(host.toLatin1()));
    }
    return {};
}
