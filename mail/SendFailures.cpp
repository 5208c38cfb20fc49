/*
 * Turns a caught exception into a plain TSendFailure and that record into words. DescribeFailure
 * rethrows the exception to learn its type, then maps its kind through KindOfSmtp, KindOfSocket or
 * KindOfTls. The advice, the command line's text and the password decision read only the record,
 * so they need neither the exception nor its type. Nothing is kept between calls.
 */
#include "SendFailures.h"

#include "platform/core/CodePage.h"
#include "smtp/SmtpErrors.h"

namespace {
// Splits the socket engine's single TLS kind by verdict, so that the advice can tell a wrong name
// from an expired certificate. The switch has no default, so a compiler that warns about unhandled
// enumerators points here when a verdict is added; the three listed last share the general
// handshake kind.
TFailureKind KindOfTls(TTlsVerdict Verdict) {
    switch (Verdict) {
    case TTlsVerdict::tvUntrusted:
        return TFailureKind::fkTlsUntrusted;
    case TTlsVerdict::tvNameMismatch:
        return TFailureKind::fkTlsNameMismatch;
    case TTlsVerdict::tvExpired:
        return TFailureKind::fkTlsExpired;
    case TTlsVerdict::tvProtocolVersion:
        return TFailureKind::fkTlsProtocolVersion;
    case TTlsVerdict::tvNotTls:
        return TFailureKind::fkTlsNotTls;
    case TTlsVerdict::tvNone:
    case TTlsVerdict::tvHandshake:
    case TTlsVerdict::tvUnavailable:
        break;
    }
    return TFailureKind::fkTlsHandshake;
}

// DescribeFailure sends sfTls to KindOfTls, which knows the verdict, so the sfTls case here only
// keeps the switch complete. A value outside the enumeration ends as fkOther, as sfOther does.
TFailureKind KindOfSocket(TSockFailure Kind) {
    switch (Kind) {
    case TSockFailure::sfTimedOut:
        return TFailureKind::fkTimedOut;
    case TSockFailure::sfAborted:
        return TFailureKind::fkAborted;
    case TSockFailure::sfLookup:
        return TFailureKind::fkLookup;
    case TSockFailure::sfRefused:
        return TFailureKind::fkRefused;
    case TSockFailure::sfClosed:
        return TFailureKind::fkClosed;
    case TSockFailure::sfTls:
        return TFailureKind::fkTlsHandshake;
    case TSockFailure::sfBusy:
        return TFailureKind::fkBusy;
    case TSockFailure::sfOther:
        break;
    }
    return TFailureKind::fkOther;
}

// A refused login has its own kind apart from the other refused replies, because ForgetsPassword
// depends on it. ekClosed gives the same fkClosed as the socket's sfClosed, so the user reads the
// same advice whichever layer noticed the break.
TFailureKind KindOfSmtp(const ESmtpError& E) {
    switch (E.Kind) {
    case ESmtpError::ekReply:
        return TFailureKind::fkServerRefused;
    case ESmtpError::ekTooLarge:
        return TFailureKind::fkTooLarge;
    case ESmtpError::ekLoginRefused:
        return TFailureKind::fkLoginRefused;
    case ESmtpError::ekNoStartTls:
        return TFailureKind::fkNoStartTls;
    case ESmtpError::ekNotEncrypted:
        return TFailureKind::fkNotEncrypted;
    case ESmtpError::ekNoLoginMethod:
        return TFailureKind::fkNoLoginMethod;
    case ESmtpError::ekClosed:
        return TFailureKind::fkClosed;
    case ESmtpError::ekProtocol:
        return TFailureKind::fkProtocol;
    case ESmtpError::ekMessage:
        return TFailureKind::fkMessage;
    }
    return TFailureKind::fkOther;
}

// Each phrase must read on after "timed out after N ms ", since SendFailureLine appends it there.
// swNone gives an empty text, and the caller leaves out the blank too.
const char* WaitText(TSockWait Wait) {
    switch (Wait) {
    case TSockWait::swLookup:
        return "looking up its name";
    case TSockWait::swConnect:
        return "connecting";
    case TSockWait::swReply:
        return "waiting for its reply";
    case TSockWait::swSend:
        return "sending";
    case TSockWait::swHandshake:
        return "in the TLS handshake";
    case TSockWait::swNone:
        break;
    }
    return "";
}

} // namespace

TSendFailure DescribeFailure(const std::exception_ptr& Failure) {
    TSendFailure result;
    // std::rethrow_exception must not be given a null pointer, so an empty Failure returns the
    // defaults before the try.
    if (!Failure)
        return result;
    try {
        // Rethrowing is the way to get at the type behind an exception_ptr. The first matching
        // handler wins, so the two specific types stand before std::exception; fields a handler
        // does not set keep their defaults, for example ReplyCode 0 for a socket error.
        std::rethrow_exception(Failure);
    } catch (const ESmtpError& e) {
        result.Kind = KindOfSmtp(e);
        result.Text = e.Message();
        result.ReplyCode = e.Code;
        result.EnhancedCode = e.EnhancedCode;
        result.Size = e.Size;
        result.Limit = e.Limit;
    } catch (const ESockError& e) {
        // For a TLS failure the verdict says more than the kind: sfTls with tvExpired becomes
        // fkTlsExpired, where KindOfSocket would give only fkTlsHandshake.
        result.Kind = e.Kind == TSockFailure::sfTls ? KindOfTls(e.Verdict) : KindOfSocket(e.Kind);
        result.Text = e.Message();
        result.Wait = e.Wait;
        result.TlsDetail = e.Detail;
    } catch (const std::exception& e) {
        // Kind stays fkOther, so SendFailureAdvice returns nothing and this text is all there is
        // to show. Something thrown that is no std::exception leaves the text empty as well.
        result.Text = e.what();
    } catch (...) {
    }
    return result;
}

// Chooses by Kind alone; reply codes, sizes and TLS details play no part in the sentence. A new
// kind needs a case here, either with a sentence or in the group at the end that returns an empty
// text.
QString SendFailureAdvice(const TSendFailure& Failure) {
    switch (Failure.Kind) {
    case TFailureKind::fkTimedOut:
        return QStringLiteral("A kiszolgáló nem válaszolt időben.");
    case TFailureKind::fkLookup:
        return QStringLiteral("A kiszolgáló neve nem található: ellenőrizze a beállításokat.");
    case TFailureKind::fkRefused:
        return QStringLiteral("A kiszolgáló nem fogadta a kapcsolatot: ellenőrizze a kiszolgáló nevét és a "
                              "portot a beállításokban.");
    case TFailureKind::fkClosed:
        return QStringLiteral("A kiszolgáló váratlanul bontotta a kapcsolatot.");
    case TFailureKind::fkTlsUntrusted:
        return QStringLiteral("A kiszolgáló tanúsítványa nem megbízható, ezért a levél nem ment el.");
    case TFailureKind::fkTlsNameMismatch:
        return QStringLiteral("A kiszolgáló tanúsítványa más névre szól: ellenőrizze a kiszolgáló nevét "
                              "a beállításokban.");
    case TFailureKind::fkTlsExpired:
        return QStringLiteral(
            "A kiszolgáló tanúsítványa lejárt vagy még nem érvényes, ezért a levél nem ment el.");
    case TFailureKind::fkTlsProtocolVersion:
        return QStringLiteral("A kiszolgáló csak elavult titkosítást ismer (a TLS 1.2-nél régebbit), ezért a "
                              "levél nem ment el.");
    case TFailureKind::fkTlsNotTls:
        return QStringLiteral("A kiszolgáló nem titkosítva válaszolt: ellenőrizze a biztonsági módot és a "
                              "portot a beállításokban.");
    case TFailureKind::fkTlsHandshake:
        return QStringLiteral("A titkosított kapcsolat nem jött létre, ezért a levél nem ment el.");
    case TFailureKind::fkTooLarge:
        return QStringLiteral("A levél a melléklettel együtt nagyobb, mint amit a kiszolgáló elfogad.");
    case TFailureKind::fkLoginRefused:
        return QStringLiteral("A kiszolgáló nem fogadta el a felhasználónevet vagy a jelszót.");
    case TFailureKind::fkNoStartTls:
        return QStringLiteral("A kiszolgáló nem kínál titkosítást (STARTTLS), ezért a levél nem ment el: "
                              "válasszon másik biztonsági módot vagy portot a beállításokban.");
    case TFailureKind::fkNotEncrypted:
        return QStringLiteral("A jelszó csak titkosított kapcsolaton megy el: válasszon STARTTLS vagy TLS "
                              "biztonsági módot a beállításokban.");
    case TFailureKind::fkNoLoginMethod:
        return QStringLiteral("A kiszolgáló nem kínál olyan bejelentkezést, amelyet a program ismer.");
    case TFailureKind::fkBusy:
        return QStringLiteral("Egy másik küldés még folyamatban van: várja meg a végét, majd próbálja újra.");
    case TFailureKind::fkOther:
    case TFailureKind::fkAborted:
    case TFailureKind::fkServerRefused:
    case TFailureKind::fkProtocol:
    case TFailureKind::fkMessage:
        break;
    }
    return QString();
}

// Only a refused login speaks against the password itself. With fkNotEncrypted or fkNoLoginMethod
// the server has not judged it, and a time-out says nothing about it, so in those cases it is
// kept.
bool ForgetsPassword(const TSendFailure& Failure) {
    return Failure.Kind == TFailureKind::fkLoginRefused;
}

// Builds the time-out line from up to three pieces: 30000 with swReply gives "the server did not
// answer in time (timed out after 30000 ms waiting for its reply)". A TimeOutMs of 0 or less drops
// the number and swNone drops the wait, which leaves "(timed out)".
std::string SendFailureLine(const TSendFailure& Failure, int TimeOutMs) {
    if (Failure.Kind == TFailureKind::fkTimedOut) {
        std::string line = "the server did not answer in time (timed out";
        if (TimeOutMs > 0)
            line += " after " + std::to_string(TimeOutMs) + " ms";
        if (Failure.Wait != TSockWait::swNone)
            line += std::string(" ") + WaitText(Failure.Wait);
        return line + ")";
    }
    // The message may quote the server, whose control characters could otherwise reach the
    // terminal, so it is made printable here and not when the failure is recorded.
    return PrintableText(Failure.Text);
}
