/*
 * Looks up an attachment's content type by the lower-cased text after the last dot of its name, in
 * a fixed table, and falls back to a general binary type when nothing matches.
 */
#include "ContentTypes.h"

#include <cctype>
#include <cstring>

namespace {

struct TExtensionType {
    const char* Extension;
    const char* Type;
};

// Text types are left out on purpose: an attached file's charset is unknown, and a text part
// without one would be read as US-ASCII.
const TExtensionType Types[] = {
    {"7z", "application/x-7z-compressed"},
    {"avi", "video/x-msvideo"},
    {"bmp", "image/bmp"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"eml", "message/rfc822"},
    {"epub", "application/epub+zip"},
    {"gif", "image/gif"},
    {"gz", "application/gzip"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"json", "application/json"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"odp", "application/vnd.oasis.opendocument.presentation"},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"rtf", "application/rtf"},
    {"svg", "image/svg+xml"},
    {"tar", "application/x-tar"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"wav", "audio/wav"},
    {"webm", "video/webm"},
    {"webp", "image/webp"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xml", "application/xml"},
    {"zip", "application/zip"},
};

} // namespace

std::string ContentTypeOfFile(const std::string& FileName) {
    // The last dot decides: "a.tar.gz" is looked up as "gz" and gives application/gzip. A dot in
    // first place, as in ".pdf", starts a hidden file's name and counts as no extension.
    const size_t dot = FileName.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        std::string extension;
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which bytes of a UTF-8 name can be where char is signed.
        for (size_t i = dot + 1; i < FileName.size(); ++i)
            extension += static_cast<char>(std::tolower(static_cast<unsigned char>(FileName[i])));
        // The comparison is exact, so a new table entry must be in lower case and without its dot.
        // A name ending in a dot gives an empty extension, which matches no entry.
        for (const TExtensionType& entry : Types)
            if (extension == entry.Extension)
                return entry.Type;
    }
    return "application/octet-stream";
}
