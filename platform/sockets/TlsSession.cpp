#include "platform/sockets/TlsSession.h"

#include "platform/sockets/PosixSocket.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>

struct TTlsSession::TState {
    SSL_CTX* Context = nullptr;
    SSL* Ssl = nullptr;
    ~TState() {
        if (Ssl)
            SSL_free(Ssl);
        if (Context)
            SSL_CTX_free(Context);
    }
};

namespace {
bool IsIpAddress(const std::string& Host) {
    unsigned char scratch[16];
    return inet_pton(AF_INET, Host.c_str(), scratch) == 1 || inet_pton(AF_INET6, Host.c_str(), scratch) == 1;
}

// OpenSSL's words for its last error; Reason (when given) takes its reason code, 0 for none.
std::string OpenSslReason(int* Reason = nullptr) {
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    if (Reason)
        *Reason = code == 0 ? 0 : ERR_GET_REASON(code);
    if (code == 0)
        return "the connection closed during the handshake";
    const char* reason = ERR_reason_error_string(code);
    return reason ? reason : "error " + std::to_string(code);
}

// The kind of a handshake that failed after the certificate passed (or was never seen).
TTlsVerdict HandshakeVerdict(int Reason) {
    switch (Reason) {
    case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_NO_PROTOCOLS_AVAILABLE:
    case SSL_R_VERSION_TOO_LOW:
        return TTlsVerdict::tvProtocolVersion;
    case SSL_R_WRONG_VERSION_NUMBER:
    case SSL_R_PACKET_LENGTH_TOO_LONG:
    case SSL_R_HTTP_REQUEST:
        return TTlsVerdict::tvNotTls;
    default:
        return TTlsVerdict::tvHandshake;
    }
}

// The name the certificate is for: its first DNS or IP subject alternative name, else its
// common name, said to be one (a common name alone names no host).
std::string CertificateName(X509* Certificate) {
    if (!Certificate)
        return "an unknown name";
    std::string result;
    auto* names =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(Certificate, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names) && result.empty(); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        if (name->type == GEN_DNS) {
            result.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName)),
                          static_cast<std::size_t>(ASN1_STRING_length(name->d.dNSName)));
        } else if (name->type == GEN_IPADD) {
            const int length = ASN1_STRING_length(name->d.iPAddress);
            char text[INET6_ADDRSTRLEN] = {};
            if (inet_ntop(length == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(name->d.iPAddress), text,
                          sizeof text))
                result = text;
        }
    }
    GENERAL_NAMES_free(names);
    if (result.empty()) {
        char common[256] = {};
        if (X509_NAME_get_text_by_NID(X509_get_subject_name(Certificate), NID_commonName, common,
                                      sizeof common) > 0)
            result = std::string(common) + " in its common name only (no subjectAltName)";
    }
    return result.empty() ? "an unknown name" : result;
}
// Keeps the name of the server's own certificate for the mismatch text; the verdict stays
// OpenSSL's.
int NoteServerCertificate(int PreverifyOk, X509_STORE_CTX* Context) {
    if (X509_STORE_CTX_get_error_depth(Context) == 0) {
        auto* ssl =
            static_cast<SSL*>(X509_STORE_CTX_get_ex_data(Context, SSL_get_ex_data_X509_STORE_CTX_idx()));
        if (auto* name = ssl ? static_cast<std::string*>(SSL_get_app_data(ssl)) : nullptr)
            *name = CertificateName(X509_STORE_CTX_get_current_cert(Context));
    }
    return PreverifyOk;
}
} // namespace

TTlsSession::TTlsSession(int Fd, const std::string& HostName, const std::string& CAFile)
    : F(std::make_unique<TState>()), FHostName(HostName), FFd(Fd) {
    F->Context = SSL_CTX_new(TLS_client_method());
    if (!F->Context) {
        FError = "TLS is not available: " + OpenSslReason();
        FVerdict = TTlsVerdict::tvUnavailable;
        return;
    }
    SSL_CTX_set_min_proto_version(F->Context, TLS1_2_VERSION);
    // Servers often close after QUIT without a closing alert: that reads as the end, as on TCP.
    SSL_CTX_set_options(F->Context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_verify(F->Context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_default_verify_paths(F->Context);
    if (!CAFile.empty() && SSL_CTX_load_verify_locations(F->Context, CAFile.c_str(), nullptr) != 1) {
        FError = "TLS CA file cannot be read: " + CAFile;
        FVerdict = TTlsVerdict::tvUnavailable;
        FDetail = OpenSslReason();
        return;
    }
    F->Ssl = SSL_new(F->Context);
    if (!F->Ssl) {
        FError = "TLS is not available: " + OpenSslReason();
        FVerdict = TTlsVerdict::tvUnavailable;
        return;
    }
    // Writes are retried with the rest of the data, maybe from another place in memory.
    SSL_set_mode(F->Ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    BIO* input = BIO_new(BIO_s_mem());
    BIO* output = BIO_new(BIO_s_mem());
    if (!input || !output) {
        BIO_free(input);
        BIO_free(output);
        SSL_free(F->Ssl);
        F->Ssl = nullptr;
        FError = "TLS is not available: " + OpenSslReason();
        return;
    }
    BIO_set_mem_eof_return(input, -1); // empty means "more to come" until the socket's end
    SSL_set_bio(F->Ssl, input, output);
    SSL_set_app_data(F->Ssl, &FPeerName);
    SSL_set_verify(F->Ssl, SSL_VERIFY_PEER, &NoteServerCertificate);
    if (IsIpAddress(HostName)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(F->Ssl), HostName.c_str());
    } else {
        SSL_set_tlsext_host_name(F->Ssl, HostName.c_str());
        SSL_set1_host(F->Ssl, HostName.c_str());
        // The name counts only in subjectAltName, as browsers check it: never the common name.
        X509_VERIFY_PARAM_set_hostflags(SSL_get0_param(F->Ssl), X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    }
    SSL_set_connect_state(F->Ssl);
}

TTlsSession::~TTlsSession() = default;

bool TTlsSession::FillInput() {
    if (!F->Ssl || FEndOfInput || FSocketError)
        return false;
    bool came = false;
    char block[65536];
    BIO* input = SSL_get_rbio(F->Ssl);
    for (;;) {
        // The rest stays in the socket: the memory BIO moves and regrows what it holds on every
        // write, so a long answer taken in whole would be copied over and over.
        if (BIO_ctrl_pending(input) >= sizeof block)
            return came;
        const long n = posixsocket::Receive(FFd, block, sizeof block, false, false);
        if (n > 0) {
            BIO_write(input, block, static_cast<int>(n));
            came = true;
            continue;
        }
        if (n == 0) {
            FEndOfInput = true;
            BIO_set_mem_eof_return(input, 0);
            return true;
        }
        const int error = posixsocket::LastErrno();
        if (error == EINTR)
            continue;
        if (error != EAGAIN && error != EWOULDBLOCK)
            FSocketError = error;
        return came;
    }
}

bool TTlsSession::SendOutput() {
    if (!F->Ssl)
        return true;
    BIO* output = SSL_get_wbio(F->Ssl);
    char block[16384];
    for (int n; (n = BIO_read(output, block, sizeof block)) > 0;)
        FOutput.append(block, static_cast<std::size_t>(n));
    while (FOutputSent < FOutput.size() && !FSocketError) {
        const long n =
            posixsocket::Send(FFd, FOutput.data() + FOutputSent, FOutput.size() - FOutputSent, false);
        if (n > 0) {
            FOutputSent += static_cast<std::size_t>(n);
            continue;
        }
        const int error = posixsocket::LastErrno();
        if (error == EINTR)
            continue;
        if (error != EAGAIN && error != EWOULDBLOCK)
            FSocketError = error;
        break;
    }
    if (FOutputSent == FOutput.size()) {
        FOutput.clear();
        FOutputSent = 0;
        return true;
    }
    return false;
}

void TTlsSession::FlushOutput() {
    SendOutput();
}

TTlsSession::TStep TTlsSession::Failed(int Result) {
    const int error = SSL_get_error(F->Ssl, Result);
    if ((error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) && FSocketError) {
        FError = std::strerror(FSocketError);
        return tsFailed;
    }
    if (error == SSL_ERROR_WANT_READ)
        return tsWantRead;
    if (error == SSL_ERROR_WANT_WRITE)
        return tsWantWrite;
    if (error == SSL_ERROR_ZERO_RETURN) {
        ERR_clear_error();
        return tsClosed;
    }
    FReason = 0;
    if (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
        FError = FSocketError ? std::strerror(FSocketError) : "the connection closed during the handshake";
        return tsFailed;
    }
    FError = OpenSslReason(&FReason);
    return tsFailed;
}

TTlsSession::TStep TTlsSession::Handshake() {
    if (FEstablished)
        return tsDone;
    if (!F->Ssl)
        return tsFailed;
    int result;
    TStep step;
    for (;;) {
        FillInput();
        result = SSL_do_handshake(F->Ssl);
        SendOutput();
        if (result == 1) {
            FEstablished = true;
            return tsDone;
        }
        step = Failed(result);
        // Input that came meanwhile is worked on at once.
        if (step == tsWantRead && FillInput())
            continue;
        break;
    }
    if (step != tsFailed && step != tsClosed)
        return step;
    const long verify = SSL_get_verify_result(F->Ssl);
    if (verify == X509_V_ERR_HOSTNAME_MISMATCH || verify == X509_V_ERR_IP_ADDRESS_MISMATCH) {
        FVerdict = TTlsVerdict::tvNameMismatch;
        FDetail = X509_verify_cert_error_string(verify);
        FError = "TLS host name mismatch: certificate is for " +
                 (FPeerName.empty() ? "an unknown name" : FPeerName);
    } else if (verify != X509_V_OK) {
        FVerdict = verify == X509_V_ERR_CERT_HAS_EXPIRED || verify == X509_V_ERR_CERT_NOT_YET_VALID
                       ? TTlsVerdict::tvExpired
                       : TTlsVerdict::tvUntrusted;
        FDetail = X509_verify_cert_error_string(verify);
        FError = std::string("TLS certificate not trusted: ") + FDetail;
    } else {
        FVerdict = HandshakeVerdict(FReason);
        FDetail = FError;
        FError = "TLS handshake failed: " + (FError.empty() ? std::string("the connection closed") : FError);
    }
    return tsFailed;
}

long TTlsSession::Send(const void* Data, std::size_t Length, TStep& Step) {
    Step = tsDone;
    if (Length == 0)
        return 0;
    // Encrypted bytes wait in memory for one socket write at most: new data goes in once the last
    // has left.
    if (!SendOutput()) {
        if (FSocketError)
            FError = std::strerror(FSocketError);
        Step = FSocketError ? tsFailed : tsWantWrite;
        return 0;
    }
    const int n = SSL_write(F->Ssl, Data, static_cast<int>(std::min<std::size_t>(Length, 65536)));
    if (n <= 0) {
        Step = Failed(n);
        return 0;
    }
    SendOutput();
    return n;
}

long TTlsSession::Receive(void* Data, std::size_t Length, bool Peek, TStep& Step) {
    Step = tsDone;
    if (Length == 0)
        return 0;
    if (FFailedLater != tsDone) {
        Step = FFailedLater;
        FFailedLater = tsDone;
        return 0;
    }
    SendOutput();
    FillInput();
    // A peer that writes short records would otherwise cost the caller a call, and the socket
    // engine a look at the socket, per record.
    long total = 0;
    for (;;) {
        const int size =
            static_cast<int>(std::min<std::size_t>(Length - static_cast<std::size_t>(total), 1 << 30));
        char* at = static_cast<char*>(Data) + total;
        const int n = Peek ? SSL_peek(F->Ssl, at, size) : SSL_read(F->Ssl, at, size);
        if (n > 0) {
            total += n;
            if (Peek || static_cast<std::size_t>(total) == Length)
                break;
            continue;
        }
        const TStep step = Failed(n);
        if (total == 0)
            Step = step;
        else if (step != tsWantRead && step != tsWantWrite)
            FFailedLater = step;
        break;
    }
    SendOutput(); // a read may answer the peer (a key update)
    return total;
}

bool TTlsSession::Pending() {
    if (!F->Ssl || !FEstablished)
        return false;
    // A failure kept for the next read is news for the reader too.
    if (FFailedLater != tsDone)
        return true;
    if (SSL_pending(F->Ssl) > 0)
        return true;
    // A whole record received but not yet opened counts; part of one does not.
    if (BIO_ctrl_pending(SSL_get_rbio(F->Ssl)) == 0)
        return false;
    char byte;
    const int n = SSL_peek(F->Ssl, &byte, 1);
    if (n <= 0)
        ERR_clear_error();
    SendOutput();
    return n > 0;
}

void TTlsSession::Close() {
    if (F->Ssl && FEstablished) {
        FEstablished = false;
        SSL_shutdown(F->Ssl); // the close_notify goes out if there is room; no answer is awaited
        SendOutput();
        ERR_clear_error();
    }
}
