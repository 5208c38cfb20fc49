/*
 * Keeps unsent mails as JSON files, one per draft, and the reached addresses as a text file with
 * one per line. Nothing is cached: listing, loading and changing the book each read the disk anew,
 * so what is on disk is the only state. Save and Load must agree on the JSON keys, and List runs
 * Load on each candidate, dropping those that throw. The recipient book is changed by reading it
 * whole, editing the list and writing it whole again.
 */
#include "mail/Drafts.h"

#include "platform/core/CodePage.h"
#include "platform/core/PrintableText.h"
#include "platform/core/PrivateFiles.h"
#include "platform/core/StateFiles.h"
#include "platform/core/SysUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <sys/stat.h>

namespace {
// A draft file holds a mail, so nothing larger is read as one.
constexpr size_t MaxDraftSize = 64 * 1024 * 1024;
// Many thousand addresses; a larger file is no book of this program's.
constexpr size_t MaxBookSize = 16 * 1024 * 1024;

// A missing key or a value that is not a string gives an empty string, so a draft lacking some
// fields still loads.
QString Field(const QJsonObject& Object, const char* Name) {
    return Object.value(QLatin1String(Name)).toString();
}
} // namespace

QString TDrafts::Folder() {
    return FromCodePage(StateFilePath(FolderName, TStateKind::Data));
}

QList<TDraftFile> TDrafts::List() {
    QList<TDraftFile> drafts;
    // A link in the folder's place could lead anywhere, to drafts someone else wrote for the user.
    struct stat st {};
    // lstat describes a link itself rather than its target, so a linked folder fails S_ISDIR. A
    // folder that does not exist yet ends here too, with an empty list.
    if (::lstat(QFile::encodeName(Folder()).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return drafts;
    const QFileInfoList files =
        QDir(Folder()).entryInfoList({QStringLiteral("*.json")}, QDir::Files | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo& file : files) {
        try {
            drafts.append({file.absoluteFilePath(), file.lastModified(), Load(file.absoluteFilePath())});
        } catch (const std::exception&) {
            // Not a draft, or not readable: not offered.
        }
    }
    // The files arrive in name order, and the stable sort keeps that order among drafts with equal
    // times.
    std::stable_sort(drafts.begin(), drafts.end(),
                     [](const TDraftFile& A, const TDraftFile& B) { return A.Saved > B.Saved; });
    return drafts;
}

TDraft TDrafts::Load(const QString& Path) {
    std::string bytes;
    try {
        bytes = ReadFileWhole(ToCodePage(Path), MaxDraftSize);
    } catch (const EFOpenError& e) {
        // An oversized file is not rethrown: bytes stays empty, and the check below reports it as
        // an unreadable draft. Other faults reach the caller as EFOpenError.
        if (e.Fault != TFileFault::TooLarge)
            throw;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(bytes), &error);
    if (bytes.empty() || error.error != QJsonParseError::NoError || !document.isObject())
        throw Exception(ToCodePage(QStringLiteral("A piszkozat nem olvasható: ") + Path));
    const QJsonObject object = document.object();
    TDraft draft;
    draft.To = Field(object, "to");
    draft.Subject = Field(object, "subject");
    for (const QJsonValue& copy : object.value(QLatin1String("cc")).toArray())
        draft.Copies << copy.toString();
    draft.Body = Field(object, "body");
    draft.Attachment = Field(object, "attachment");
    return draft;
}

QString TDrafts::Save(const TDraft& Draft, const QString& Path) {
    QString path = Path;
    if (path.isEmpty()) {
        const QString folder = Folder();
        if (!MakePrivateFolder(folder))
            throw EFCreateError::ForFile(ToCodePage(folder));
        const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
        path = folder + QStringLiteral("/piszkozat-") + stamp + QStringLiteral(".json");
        // exists() follows links and is false for a dangling one, hence the separate link test. If
        // the stamped name is taken, the next tries end in -2, -3 and so on.
        for (int n = 2; QFileInfo::exists(path) || QFileInfo(path).isSymLink(); ++n)
            path = folder + QStringLiteral("/piszkozat-") + stamp + u'-' + QString::number(n) +
                   QStringLiteral(".json");
    }
    QJsonObject object;
    object.insert(QLatin1String("to"), Draft.To);
    object.insert(QLatin1String("subject"), Draft.Subject);
    object.insert(QLatin1String("cc"), QJsonArray::fromStringList(Draft.Copies));
    object.insert(QLatin1String("body"), Draft.Body);
    object.insert(QLatin1String("attachment"), Draft.Attachment);
    SavePrivateFile(ToCodePage(path), QJsonDocument(object).toJson().toStdString());
    // Passing this path to the next Save overwrites the same draft instead of creating another.
    return path;
}

void TDrafts::Remove(const QString& Path) {
    // Only direct children of the folder qualify; a file in a subfolder is left alone as well.
    if (Path.isEmpty() || QFileInfo(Path).absolutePath() != QFileInfo(Folder()).absoluteFilePath())
        return;
    QFile::remove(Path);
}

bool TDrafts::AttachmentOutsideHome(const QString& Attachment) {
    const QString real = QFileInfo(Attachment).canonicalFilePath();
    const QString home = QDir(QDir::homePath()).canonicalPath();
    // The added slash keeps sibling folders apart: with home /home/a, the file /home/ab/x does not
    // count as inside.
    return real.isEmpty() || home.isEmpty() || !real.startsWith(home + u'/');
}

QString TDrafts::Title(const TDraftFile& File) {
    QString subject = File.Draft.Subject.simplified();
    if (subject.isEmpty())
        subject = QStringLiteral("(nincs tárgy)");
    QString title = subject;
    if (!File.Draft.To.trimmed().isEmpty())
        title += QStringLiteral(" \u2013 ") + File.Draft.To.simplified();
    title += QStringLiteral(" (") + File.Saved.toString(QStringLiteral("yyyy.MM.dd. HH:mm")) + u')';
    // A menu line: nothing that reorders or hides part of it, no mnemonic from the text, no
    // endless width.
    title = SingleLineText(title);
    title.replace(u'&', QStringLiteral("&&"));
    // 100 characters stay as they are; 101 become 99 plus the ellipsis, so the result never
    // exceeds 100.
    if (title.size() > 100)
        title = title.left(99) + QChar(0x2026);
    return title;
}

// ---- TRecipientBook ----

TRecipientBook TRecipientBook::Program() {
    return TRecipientBook(FromCodePage(StateFilePath(FileName, TStateKind::Data)));
}

QStringList TRecipientBook::Addresses() const {
    QStringList addresses;
    std::string bytes;
    try {
        bytes = ReadFileWhole(ToCodePage(FPath), MaxBookSize);
    } catch (const EFOpenError& e) {
        // A missing book is an empty one; a FIFO, a device or a huge file in its place is said.
        if (e.Fault == TFileFault::Other)
            return addresses;
        // This also stops Add and Remove before they write, so a book too large to read is not
        // replaced by a short one.
        throw;
    }
    for (const QByteArray& line : QByteArray::fromStdString(bytes).split('\n')) {
        const QString address = QString::fromUtf8(line).trimmed();
        if (!address.isEmpty())
            addresses << address;
    }
    return addresses;
}

void TRecipientBook::Add(const QStringList& Reached) {
    QStringList addresses = Addresses();
    bool changed = false;
    for (const QString& reached : Reached) {
        // One address a line: a line break inside one would make two.
        const QString address = QString(reached).replace(u'\r', u' ').replace(u'\n', u' ').trimmed();
        // The list searched grows within the loop, so an address given twice in Reached, even in
        // different case, is added once, in its first spelling.
        if (address.isEmpty() || addresses.contains(address, Qt::CaseInsensitive))
            continue;
        addresses << address;
        changed = true;
    }
    if (!changed)
        return;
    SavePrivateFile(ToCodePage(FPath), (addresses.join(u'\n') + u'\n').toUtf8().toStdString());
}

void TRecipientBook::Remove(const QString& Address) {
    QStringList addresses = Addresses();
    const qsizetype before = addresses.size();
    // Addresses() returns trimmed entries, so only the argument needs trimming. Every entry
    // differing only in case goes.
    addresses.removeIf(
        [&](const QString& A) { return A.compare(Address.trimmed(), Qt::CaseInsensitive) == 0; });
    if (addresses.size() == before)
        return;
    // Removing the last address leaves an empty file, not a lone line break.
    SavePrivateFile(ToCodePage(FPath),
                    (addresses.join(u'\n') + (addresses.isEmpty() ? "" : "\n")).toUtf8().toStdString());
}
