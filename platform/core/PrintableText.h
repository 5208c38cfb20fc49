#pragma once
// Text from outside (a server's reply, a page's title, a file or draft name) made safe to show:
// nothing in it can steer a terminal, reorder a line or pass for a character it is not.

#include <QString>
#include <string>

// Text from outside made safe to show: control characters (C0, DEL, C1) become U+FFFD, so that
// it cannot move a terminal's cursor, clear its screen or set a title. A line end at the end is
// dropped; line breaks inside are kept when KeepLineBreaks.
QString PrintableText(const QString& Text, bool KeepLineBreaks = false);
// The same for 8-bit text in the system's code page.
std::string PrintableText(const std::string& Text, bool KeepLineBreaks = false);

// Characters that set the direction of the text around them: marks, embeddings, overrides and
// isolates (U+200E, U+200F, U+061C, U+202A-U+202E, U+2066-U+2069).
bool IsDirectionMark(char32_t C);
// Characters that change how a line reads without showing themselves: direction marks, embeddings,
// overrides and isolates (U+200E, U+200F, U+061C, U+202A-U+202E, U+2066-U+2069), zero-width ones
// (U+200B-U+200D, U+2060-U+2064, U+FEFF, U+180E) and the line and paragraph separators
// (U+2028, U+2029).
bool IsHiddenFormatting(char32_t C);
// Characters drawn like "/" or "\" that are no folder separator: U+2044, U+2215, U+2216, U+29F5,
// U+29F8, U+29F9, U+FF0F, U+FF3C, U+2571, U+2572.
bool IsSlashLookAlike(char32_t C);

// One line of a menu or a list from outside text (a draft's subject): control and hidden
// formatting characters as U+FFFD, line breaks included, so that the line shows what it holds.
QString SingleLineText(const QString& Text);
