#pragma once
// The content type of an attached file, from its name's extension.

#include <string>

// "application/pdf" for "report.PDF", ...; "application/octet-stream" for an unknown extension.
std::string ContentTypeOfFile(const std::string& FileName);
