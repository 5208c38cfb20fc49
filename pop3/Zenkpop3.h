#pragma once
// The POP3 client: one mailbox on the server, read over one conversation, mail streamed to disk.

#include "net/Wirelet.h"
#include "pop3/Pop3Errors.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

class TPop3Maildir;

// How the connection is protected: not at all, upgraded after STLS, or TLS from the first byte.
enum TPop3Security : std::uint8_t { psNone = 0, psStartTLS = 1, psTLS = 2 };

struct TPop3Entry {
    int Number = 0;         // the message number in this session
    std::uint64_t Size = 0; // octets, as LIST says
    std::string Uidl;       // the server's lasting id
};

class TZenkPOP3 : public TWirelet {
public:
    explicit TZenkPOP3(TComponent* AOwner = nullptr);
    ~TZenkPOP3() override;

    // Connects, reads the greeting, asks CAPA, upgrades with STLS when asked (CAPA again over
    // TLS), and logs in when UserName is set. On a failure the connection is closed first.
    void Connect() override;
    // QUIT (deletions take effect), then closes the socket in every case.
    void Disconnect() override;

    // Count and total size of the mailbox.
    void Stat(int& Count, std::uint64_t& Size);
    // Every message with its size and UIDL, in number order.
    std::vector<TPop3Entry> List();
    // The header block of message Number and Lines lines of its body (TOP).
    std::string Top(int Number, int Lines = 0);
    // Message Number (RETR), dot-unstuffed, its lines ended by LF, handed to Sink in blocks.
    void Retrieve(int Number, const std::function<void(const char* Data, std::size_t Size)>& Sink);
    // Marks message Number for deletion at QUIT.
    void Delete(int Number);
    // Fetches every message whose UIDL Store does not know yet into Store (nothing twice; nothing
    // deleted on the server). Returns the new files' paths; Fetched hears each once it is kept.
    std::vector<std::string> FetchNew(TPop3Maildir& Store,
                                      const std::function<void(const std::string& Path)>& Fetched = {});

    // CAPA's answer, upper case keywords ("USER", "STLS", "SASL PLAIN", ...); empty without CAPA.
    const std::set<std::string>& Capabilities() const { return FCapabilities; }

    TPop3Security Security = psTLS;
    std::string UserName;
    std::string Password; // sent only over TLS, never shown
    std::string CAFile;   // an extra trusted authority (PEM), or empty
    // The largest message or listing taken, in bytes.
    std::uint64_t MaxMessageSize = 512ull * 1024 * 1024;

private:
    // Sends Line and reads its one-line answer; +OK returns it, -ERR raises ekReply.
    std::string Command(const std::string& Line, const std::string& Shown = {});
    std::string ReadReply(const std::string& Name);
    // The next line of a multi-line answer without its line end, dot-unstuffed; false at its end.
    // With Whole, a line beyond the engine's line buffer comes in pieces: Whole tells on return
    // whether Line ended its line.
    bool ReadDataLine(std::string& Line, bool* Whole = nullptr);
    // What has come up to and with the next LF, or up to 64 KiB of a longer line (Ended false);
    // empty when the peer has closed.
    std::string ReadPiece(bool& Ended);
    void AskCapabilities();
    void Login();
    void CloseAfterFailure(bool SayQuit);
    bool Offers(const std::string& Keyword) const;

    std::set<std::string> FCapabilities;
    bool FHasCapa = false;
};
