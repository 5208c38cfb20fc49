#include "FileControls.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <QStyle>

namespace {
QString WithSlash(QString Path) {
    if (!Path.endsWith(u'/'))
        Path += u'/';
    return Path;
}
} // namespace

QString VolumeRootOf(const QString& Path) {
    // A folder outside every listed volume (as in a chroot) lies on the file system's root.
    const QStorageInfo volume(Path);
    return volume.isValid() ? WithSlash(volume.rootPath()) : QStringLiteral("/");
}

// ---- TDriveComboBox ----

TDriveComboBox::TDriveComboBox(QWidget* Parent) : QComboBox(Parent) {
    Refresh();
    connect(this, &QComboBox::currentIndexChanged, this, [this](int) {
        if (FDirList && !Drive().isEmpty())
            FDirList->SetDirectory(Drive());
    });
}

void TDriveComboBox::Refresh() {
    // The file system's root is always there to browse, even where it is no mount of its own.
    QStringList roots{QStringLiteral("/")};
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes())
        // Single files mounted into place (as containers do) are no volumes to browse.
        if (volume.isValid() && volume.isReady() && QFileInfo(volume.rootPath()).isDir())
            roots << WithSlash(volume.rootPath());
    roots.removeDuplicates();
    roots.sort();
    const QSignalBlocker block(this);
    clear();
    addItems(roots);
    // Start on the volume of the current directory, as the system's own selector does.
    const int current = findText(VolumeRootOf(QDir::currentPath()));
    setCurrentIndex(current >= 0 ? current : 0);
}

QString TDriveComboBox::Drive() const {
    return currentText();
}

void TDriveComboBox::SetDrive(const QString& Root) {
    const int index = findText(WithSlash(Root));
    if (index >= 0)
        setCurrentIndex(index);
}

void TDriveComboBox::SetDirList(TDirectoryListBox* List) {
    FDirList = List;
}

// ---- TDirectoryListBox ----

TDirectoryListBox::TDirectoryListBox(QWidget* Parent) : QListWidget(Parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    connect(this, &QListWidget::itemActivated, this, [this](QListWidgetItem* Item) {
        if (Item)
            SetDirectory(Item->data(Qt::UserRole).toString());
    });
}

void TDirectoryListBox::SetDirectory(const QString& Path) {
    const QString dir = QDir::cleanPath(QFileInfo(Path).absoluteFilePath());
    FDirectory = dir;
    clear();
    const QIcon openIcon = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closedIcon = style()->standardIcon(QStyle::SP_DirClosedIcon);

    // The path from the root down, one entry per folder, each a step further in.
    QStringList parts = dir.split(u'/', Qt::SkipEmptyParts);
    QString path = QStringLiteral("/");
    int depth = 0;
    auto addEntry = [&](const QString& Text, const QString& Full, const QIcon& Icon) {
        auto* item = new QListWidgetItem(Icon, QString(depth * 2, u' ') + Text, this);
        item->setData(Qt::UserRole, Full);
        return item;
    };
    QListWidgetItem* currentItem = addEntry(QStringLiteral("/"), path, openIcon);
    for (const QString& part : parts) {
        ++depth;
        path = QDir(path).filePath(part);
        currentItem = addEntry(part, path, openIcon);
    }
    ++depth;
    const QStringList subFolders =
        QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QString& name : subFolders)
        addEntry(name, QDir(dir).filePath(name), closedIcon);
    setCurrentItem(currentItem);

    if (FFileList)
        FFileList->SetDirectory(dir);
    emit DirectoryChanged(dir);
}

void TDirectoryListBox::SetFileList(TFileListBox* List) {
    FFileList = List;
    if (FFileList && !FDirectory.isEmpty())
        FFileList->SetDirectory(FDirectory);
}

// ---- TFileListBox ----

TFileListBox::TFileListBox(QWidget* Parent) : QListWidget(Parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
}

void TFileListBox::SetDirectory(const QString& Path) {
    FDirectory = Path;
    clear();
    addItems(QDir(Path).entryList(QDir::Files, QDir::Name | QDir::IgnoreCase));
}

QString TFileListBox::FileName() const {
    const QList<QListWidgetItem*> selected = selectedItems();
    if (selected.isEmpty())
        return QString();
    return QDir(FDirectory).filePath(selected.first()->text());
}
