#pragma once
// Text of outside mail in UTF-8, whatever its label says: the label when the bytes fit it,
// otherwise the fallbacks a Hungarian reader meets (UTF-8, windows-1250, ISO-8859-2).

#include <string>

// Bytes labelled with Charset (empty: no label) as valid UTF-8.
// - A Latin-1, Windows-1252, US-ASCII or missing label on bytes that are valid UTF-8: UTF-8.
// - A Latin-1 or Windows-1252 label on text whose only letters outside ASCII are those that
//   Latin-1 and Latin-2 share plus õ/û (the places of ő/ű): read as Windows-1250, where they are
//   ő/ű. Such text is Hungarian written by a mailer that labelled it wrongly.
// - A label that iconv does not know, or bytes that do not fit it: UTF-8 with its stray bytes
//   replaced when it holds valid UTF-8 letters, otherwise Windows-1250, otherwise ISO-8859-2.
std::string TextToUtf8(const std::string& Bytes, const std::string& Charset);

// Text as it can be shown: valid UTF-8, invalid sequences replaced by U+FFFD.
std::string ValidUtf8(const std::string& Text);
