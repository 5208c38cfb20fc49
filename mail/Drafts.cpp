#include "mail/Drafts.h"

#include "platform/core/CodePage.h"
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

namespace {
// A draft file holds a mail, so nothing larger is read as one.
constexpr qint64 MaxDraftSize = 64 * 1024 * 1024;

QString Field(const QJsonObject& Object, const char* Name) {
    return Object.value(QLatin1String(Name)).toString();
}
} // namespace

QString TDrafts::Folder() {
    return FromCodePage(StateFilePath(FolderName, TStateKind::Data));
}

QList<TDraftFile> TDrafts::List() {
    QList<TDraftFile> drafts;
    const QFileInfoList files =
        QDir(Folder()).entryInfoList({QStringLiteral("*.json")}, QDir::Files | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo& file : files) {
        try {
            drafts.append({file.absoluteFilePath(), file.lastModified(), Load(file.absoluteFilePath())});
        } catch (const std::exception&) {
            // Not a draft, or not readable: not offered.
        }
    }
    std::stable_sort(drafts.begin(), drafts.end(),
                     [](const TDraftFile& A, const TDraftFile& B) { return A.Saved > B.Saved; });
    return drafts;
}

TDraft TDrafts::Load(const QString& Path) {
    QFile file(Path);
    if (QFileInfo(Path).isDir() || !file.open(QIODevice::ReadOnly))
        throw EFOpenError::ForFile(ToCodePage(Path));
    const QByteArray bytes = file.read(MaxDraftSize + 1);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (bytes.size() > MaxDraftSize || error.error != QJsonParseError::NoError || !document.isObject())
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
    return path;
}

void TDrafts::Remove(const QString& Path) {
    if (Path.isEmpty() || QFileInfo(Path).absolutePath() != QFileInfo(Folder()).absoluteFilePath())
        return;
    QFile::remove(Path);
}

QString TDrafts::Title(const TDraftFile& File) {
    QString subject = File.Draft.Subject.simplified();
    if (subject.isEmpty())
        subject = QStringLiteral("(nincs tárgy)");
    QString title = subject;
    if (!File.Draft.To.trimmed().isEmpty())
        title += QStringLiteral(" \u2013 ") + File.Draft.To.simplified();
    title += QStringLiteral(" (") + File.Saved.toString(QStringLiteral("yyyy.MM.dd. HH:mm")) + u')';
    // A menu line: no mnemonic from the text, no endless width.
    title.replace(u'&', QStringLiteral("&&"));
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
    QFile file(FPath);
    if (!file.open(QIODevice::ReadOnly))
        return addresses;
    for (const QByteArray& line : file.readAll().split('\n')) {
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
    addresses.removeIf(
        [&](const QString& A) { return A.compare(Address.trimmed(), Qt::CaseInsensitive) == 0; });
    if (addresses.size() == before)
        return;
    SavePrivateFile(ToCodePage(FPath),
                    (addresses.join(u'\n') + (addresses.isEmpty() ? "" : "\n")).toUtf8().toStdString());
}
