#include "reader/ReaderAccount.h"

#include "platform/core/IniFile.h"

#include <cstdlib>

TReaderAccount ReadReaderAccount(const std::string& FileName) {
    const TIniFile ini(FileName);
    const char* section = "Levelolvaso";
    TReaderAccount a;
    a.Protocol = ini.ReadString(section, "protokoll", "imap") == "pop3" ? "pop3" : "imap";
    a.Host = ini.ReadString(section, "host", "");
    const std::string security = ini.ReadString(section, "biztonsag", "tls");
    a.Security = security == "nincs" ? 0 : security == "starttls" ? 1 : 2;
    const bool pop3 = a.Protocol == "pop3";
    const int proposed = a.Security == 2 ? (pop3 ? 995 : 993) : (pop3 ? 110 : 143);
    const int port = std::atoi(ini.ReadString(section, "port", "").c_str());
    a.Port = port > 0 && port < 65536 ? port : proposed;
    a.User = ini.ReadString(section, "felhasznalo", "");
    a.Address = ini.ReadString("Levelkuldo", "cim", "");
    return a;
}
