#pragma once
// Line breaks of texts that come with CR LF, lone CR or lone LF.

#include <QString>

// The text with CR LF and lone CR turned into LF.
QString WithLfLineBreaks(const QString& Text);
