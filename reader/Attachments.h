#pragma once
// Saving and opening a mail's attachments: a safe name in the folder the user chose, never over
// an entry that is there, never through a link, no execute bit; opening only what was saved.

#include <QString>

class TMailMessage;
struct TMailPart;

// Writes Part of Message into Folder under a safe, unused name; returns the full path written.
// Raises EFCreateError when no file can be made there.
QString SaveAttachment(const TMailMessage& Message, const TMailPart& Part, const QString& Folder);

// Whether opening a file of this name or type may run a program.
bool AttachmentRuns(const QString& FileName, const QString& ContentType);

// "12 bájt", "3,4 kB", "1,2 MB".
QString SizeText(quint64 Bytes);
