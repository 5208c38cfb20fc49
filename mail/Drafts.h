#pragma once
// Mails kept as drafts: one file each in the drafts folder among the program's state files,
// readable by the user alone, and the addresses that earlier sends reached.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// What a composer holds.
struct TDraft {
    QString To;
    QString Subject;
    QStringList Copies;
    QString Body;
    QString Attachment;

    bool IsEmpty() const {
        return To.isEmpty() && Subject.isEmpty() && Copies.isEmpty() && Body.isEmpty() &&
               Attachment.isEmpty();
    }
    bool operator==(const TDraft&) const = default;
};

// A draft on disk.
struct TDraftFile {
    QString Path;
    QDateTime Saved;
    TDraft Draft;
};

class TDrafts {
public:
    // The folder's name among the state files.
    static constexpr const char* FolderName = "piszkozatok";

    // The drafts folder (beside the other state files).
    static QString Folder();
    // Every readable draft, the newest first. Files that are not drafts are passed over; a drafts
    // folder that is a link is not followed (no drafts).
    static QList<TDraftFile> List();
    // Raises EFOpenError when the file cannot be read (at once for a FIFO or a device), Exception
    // when it is not a draft.
    static TDraft Load(const QString& Path);
    // Writes Draft to Path, or to a new file of the folder when Path is empty; returns the path.
    // Raises EFCreateError when it cannot be written.
    static QString Save(const TDraft& Draft, const QString& Path = QString());
    // Gone when it is gone; a file outside the drafts folder is left alone.
    static void Remove(const QString& Path);
    // Whether a draft's attachment lies outside the user's home folder (its real place, links
    // resolved; one that cannot be found counts as outside): such a draft may come from someone
    // else, and is shown with a warning before it can be sent.
    static bool AttachmentOutsideHome(const QString& Attachment);
    static QString AttachmentWarning(const QString& Attachment) {
        return QStringLiteral("A piszkozat csatolt fájlja nem a saját mappájában van:\n%1\n"
                              "Küldés előtt nézze meg, valóban ezt a fájlt akarja-e elküldeni.")
            .arg(Attachment);
    }
    // The line of the "Levelezés" menu: subject (or "(nincs tárgy)"), addressee and time.
    static QString Title(const TDraftFile& File);
};

// The addresses earlier sends reached, for completing the recipient fields.
class TRecipientBook {
public:
    static constexpr const char* FileName = "cimzettek.list";

    // The program's book among the state files.
    static TRecipientBook Program();
    explicit TRecipientBook(const QString& Path) : FPath(Path) {}

    // In the order they were first reached; a missing file is an empty book. Raises EFOpenError
    // at once when a FIFO, a device or a folder is in the file's place.
    QStringList Addresses() const;
    // Adds the new ones (compared without regard to case and surrounding blanks) and writes the
    // book (0600). Raises EFCreateError when it cannot be written.
    void Add(const QStringList& Reached);
    // Forgets Address (compared as Add compares) and writes the book; raises EFCreateError.
    void Remove(const QString& Address);

private:
    QString FPath;
};
