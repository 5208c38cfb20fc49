#pragma once
// The attachment picker's three linked controls: a drive selector (the mounted volumes'
// roots), a directory list (the path down to the chosen folder, then its sub-folders) and
// a file list (the chosen folder's files in name order).

#include <QComboBox>
#include <QListWidget>

class TDirectoryListBox;
class TFileListBox;

class TDriveComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TDriveComboBox(QWidget* Parent = nullptr);

    // The chosen volume's root, with its trailing "/".
    QString Drive() const;
    void SetDrive(const QString& Root);
    // The directory list follows the chosen drive.
    void SetDirList(TDirectoryListBox* List);

    // Fills the list afresh from the mounted volumes.
    void Refresh();

private:
    TDirectoryListBox* FDirList = nullptr;
};

class TDirectoryListBox : public QListWidget {
    Q_OBJECT
public:
    explicit TDirectoryListBox(QWidget* Parent = nullptr);

    QString Directory() const { return FDirectory; }
    // Shows the folders from the root down to Path, then Path's sub-folders; the file list follows.
    void SetDirectory(const QString& Path);
    void SetFileList(TFileListBox* List);

signals:
    void DirectoryChanged(const QString& Path);

private:
    QString FDirectory;
    TFileListBox* FFileList = nullptr;
};

class TFileListBox : public QListWidget {
    Q_OBJECT
public:
    explicit TFileListBox(QWidget* Parent = nullptr);

    QString Directory() const { return FDirectory; }
    void SetDirectory(const QString& Path);
    // The selected file's full path, or empty when none is selected.
    QString FileName() const;

private:
    QString FDirectory;
};

// The volume root that holds Path, with its trailing "/".
QString VolumeRootOf(const QString& Path);
