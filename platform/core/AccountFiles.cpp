/*
 * Maps an account key to a single file name inside the levelek state folder.
 */
#include "platform/core/AccountFiles.h"

#include "platform/core/StateFiles.h"

std::string AccountFilePath(const std::string& AccountKey, const std::string& Extension) {
    static const char hex[] = "0123456789ABCDEF";
    std::string name;
    for (const unsigned char c : AccountKey) {
        // A leading dot is escaped, so ".x" becomes "%2Ex"; '%' itself becomes "%25", which keeps
        // different keys apart.
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '_' || c == '@' || (c == '.' && !name.empty()))
            name += static_cast<char>(c);
        else
            name += std::string("%") + hex[c >> 4] + hex[c & 15];
    }
    return StateFilePath("levelek", TStateKind::Data) + "/" + name + Extension;
}
