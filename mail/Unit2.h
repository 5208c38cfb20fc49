#pragma once
// The mail composer: the sender settings (adat.ini) and the window that composes and sends
// one mail through its own SMTP component.

#include <QWidget>
#include <memory>
#include <string>

class QPlainTextEdit;
class TObject;
class TZenkSMTP;
class QLabel;
class QLineEdit;
class QListWidget;
class QToolButton;
class QFrame;
class TDriveComboBox;
class TDirectoryListBox;
class TFileListBox;

namespace Ui {
class TForm2;
}

// The sender settings shared by every composer window of the run (8-bit texts), empty at start.
extern std::string SenderAddress;
extern std::string SenderName;
extern std::string ServerHost;
extern std::string SenderUserID;

class TForm2 : public QWidget {
    Q_OBJECT
public:
    // Runs FormCreate (the sender settings, which may ask the user) before returning.
    explicit TForm2(QWidget* Parent = nullptr);
    ~TForm2() override;

    // Each wait of a send gives up after this long, so a silent server cannot hang the window.
    static constexpr int SendTimeOut = 60000;

    TZenkSMTP* ZenkSMTP1 = nullptr;
    // The full path of the file to attach, or empty for none (8-bit text).
    std::string AttachmentPath;

    // The controls, named as the window's layout names them.
    QFrame* Panel1;
    QFrame* Panel2;
    QLabel* Panel3;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* label4;
    QLineEdit* Edit1;
    QLineEdit* Edit2;
    QListWidget* ListBox1;
    QToolButton* SpeedButton1;
    QToolButton* SpeedButton3;
    TDriveComboBox* DriveComboBox1;
    TDirectoryListBox* DirectoryListBox1;
    TFileListBox* FileListBox1;
    QPlainTextEdit* Memo1;

    // True from the press of "Levél Küldése!" until the send has ended.
    bool Sending() const { return FSending; }

    void FormCreate();
    void FormResize();
    void FormClose();
    void ListBox1MouseUp(Qt::MouseButton Button);
    void ListBox1MouseMove(const QPoint& GlobalPos);
    void SpeedButton3Click();
    void SpeedButton1Click();
    void ZenkSMTP1Status(TObject* Sender, const std::string& Status);

protected:
    void resizeEvent(QResizeEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void FillPostMessage();
    // Back to composing after a failed send: enabled, status panel hidden, everything kept.
    void EndFailedSend();

    std::unique_ptr<Ui::TForm2> ui;
    bool FSending = false;
};

// Creates a new composer window (which runs the sender settings step, possibly asking the
// user), shows it without blocking and returns it. The window releases itself when closed.
TForm2* ShowNewMailComposer();

// The charset to declare for a text part: "us-ascii" while every byte is 7-bit, otherwise the
// MIME name of the system's 8-bit code page (for example "utf-8").
std::string TextCharset(const std::string& Subject, const std::string& Text);
