#pragma once
// The pages the message view shows, made from a mail's bodies: plain text with links made
// clickable and quotes shaded; HTML reduced to an allow-list of tags and attributes; the visible
// text of each link; whether a link's visible text names another host than it goes to.

#include <QHash>
#include <QString>
#include <QUrl>

// Plain Text as an HTML page: escaped, http(s) and mailto addresses as links, lines quoted with
// ">" shaded (deeper quotes darker).
QString PlainTextPage(const QString& Text);

// Html kept to an allow-list of tags and attributes: no scripts, styles, frames, forms, objects
// or event attributes; links only http, https and mailto; pictures only cid: and data:.
QString SimplifiedHtml(const QString& Html);

// Html as plain text (for a mail with no text/plain alternative).
QString HtmlAsText(const QString& Html);

// The visible text of every link of Html, by its target as the engine resolves it.
QHash<QString, QString> LinkTexts(const QString& Html);

// A warning for a link to Url whose visible text is VisibleText: the host is a bare IP address,
// or the text names another host than Url's. Empty when nothing is suspicious.
QString LinkWarning(const QUrl& Url, const QString& VisibleText);
