/*
 * Fills a TReaderAccount from a settings file: the shared key readers fill a TMailAccount, and
 * what a connection needs is copied out.
 */
#include "reader/ReaderAccount.h"

#include "mail/MailAccount.h"
#include "platform/core/IniFile.h"

#include <cstdlib>

TReaderAccount ReadReaderAccount(const std::string& FileName) {
    // The account model reads the keys; the reader takes what its connection needs.
    const TIniFile ini(FileName);
    TMailAccount account;
    ReadIncomingKeys(ini, account.Incoming);
    ReadSenderKeys(ini, account);
    const TServerEndpoint& server = account.Incoming.Server;
    TReaderAccount a;
    a.Protocol = account.Incoming.Protocol == TIncomingProtocol::Pop3 ? "pop3" : "imap";
    a.Host = server.Host;
    // Turns the enum into the header's numbers: smNone gives 0, smStartTLS 1 and any other value
    // 2.
    a.Security = server.Security == smNone ? 0 : server.Security == smStartTLS ? 1 : 2;
    a.Port = server.Port;
    a.User = server.LoginName;
    a.Address = account.Identity.SenderAddress;
    return a;
}
