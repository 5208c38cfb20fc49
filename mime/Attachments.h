#pragma once
// Saving a message's parts into a folder of the user's choice, under the downloads' safe-name
// rules: a safe name, never over an existing entry, never through a link, no execute bit.

#include "mime/MailMessage.h"

#include <string>

// Saves Part of Message into Folder under its safe name, numbered ("név (1).pdf") when the name
// is taken; the file is 0600 and written whole before it appears under its name. Returns the
// path written. EFCreateError when Folder takes no file; EWriteError when the writing fails.
std::string SaveAttachment(const TMailMessage& Message, const TMailPart& Part, const std::string& Folder);
