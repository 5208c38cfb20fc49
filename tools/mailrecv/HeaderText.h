#pragma once
// Header text as a terminal line shows it: RFC 2047 encoded words decoded, raw 8-bit text taken as
// UTF-8 or else windows-1250, control characters (tabs too: they separate the columns) replaced.

#include <QString>

#include <string>

QString HeaderText(const std::string& Raw);
// The date of a Date header as "2026-12-07 10:00" in local time, or the text as it stands.
QString HeaderDate(const std::string& Raw);
