#include "smtp/SmtpErrors.h"

#include "smtp/SmtpReply.h"

ESmtpError ESmtpError::Refusal(const std::string& Line, TKind AKind, const std::string& Msg) {
    ESmtpError failure(AKind, Msg.empty() ? Line : Msg);
    failure.Line = Line;
    try {
        failure.Code = ReplyCodeOf(Line);
    } catch (const ERangeError&) {
        failure.Code = 0; // no reply code an SMTP server sends
    }
    if (failure.Code != 0)
        failure.EnhancedCode = EnhancedCodeOf(Line);
    // "Too large" is decided here, where the reply becomes a failure, and nowhere else.
    if (AKind == ekReply && SaysTooLarge(failure.Code, failure.EnhancedCode))
        failure.Kind = ekTooLarge;
    return failure;
}
