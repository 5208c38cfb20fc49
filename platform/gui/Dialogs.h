#pragma once
// Message, confirmation and input boxes and the file dialogs, behind one interface so that
// tests answer them from a script instead of blocking on a modal window.

#include <QString>
#include <QStringList>
#include <optional>

class QPrinter;
class QWidget;

enum class TMsgIcon { None, Information, Warning, Error, Question };

// The answer to a question that can also be called off.
enum class TAnswer { Yes, No, Cancel };

// What a login dialog gives back.
struct TLogin {
    QString User;
    QString Password;
};

class Dialogs {
public:
    virtual ~Dialogs() = default;

    // A box with one OK button.
    virtual void Message(QWidget* Parent, const QString& Caption, const QString& Text, TMsgIcon Icon) = 0;
    // Yes (the default) and No (also Esc); true for Yes.
    virtual bool Confirm(QWidget* Parent, const QString& Caption, const QString& Text) = 0;
    // Yes and No, No the default (and Esc): for questions where saying yes carelessly harms.
    virtual bool ConfirmDefaultNo(QWidget* Parent, const QString& Caption, const QString& Text) = 0;
    // User name (preset with User, focused) and password; nothing on Cancel.
    virtual std::optional<TLogin> Login(QWidget* Parent, const QString& Caption, const QString& Text,
                                        const QString& User) = 0;
    // One line of text preset with Value; nothing on Cancel.
    virtual std::optional<QString> Input(QWidget* Parent, const QString& Caption, const QString& Prompt,
                                         const QString& Value) = 0;
    // As Input, the line completing what is typed from Completions.
    virtual std::optional<QString> InputCompleted(QWidget* Parent, const QString& Caption,
                                                  const QString& Prompt, const QString& Value,
                                                  const QStringList& Completions) {
        Q_UNUSED(Completions);
        return Input(Parent, Caption, Prompt, Value);
    }
    // Yes (the default), No and Cancel (also Esc).
    virtual TAnswer YesNoCancel(QWidget* Parent, const QString& Caption, const QString& Text) = 0;
    // Filter in the form "Name|*.a;*.b|Name2|*.c"; the dialog starts in Folder (empty: the user's
    // home). Nothing on Cancel.
    virtual std::optional<QString> OpenFile(QWidget* Parent, const QString& Filter,
                                            const QString& Folder) = 0;
    virtual std::optional<QString> SaveFile(QWidget* Parent, const QString& Filter,
                                            const QString& Folder) = 0;
    // The print dialog for Printer (a printer, or a PDF file); false on Cancel.
    virtual bool PrintSetup(QWidget* Parent, QPrinter& Printer) = 0;
};

// Before typed work is let go (an editor's text, an unsent mail): Igen (the default), Nem and Mégse
// (also Esc) over Window, which is brought forward first. After Mégse the keyboard is back where it
// was in Window, so that the user goes on typing there.
TAnswer AskToKeepWork(QWidget* Window, const QString& Caption, const QString& Text);

// The dialogs in use: the real ones unless a test installed others.
Dialogs& CurrentDialogs();
// Installs D (not owned); nullptr restores the real dialogs.
void InstallDialogs(Dialogs* D);

// Turns "Name|*.a;*.b|..." into the file dialog's "Name (*.a *.b);;..." form.
QString QtFilterFromVcl(const QString& Filter);

// The real dialogs: QMessageBox, QInputDialog, QFileDialog; texts always shown as plain text.
class QtDialogs : public Dialogs {
public:
    void Message(QWidget* Parent, const QString& Caption, const QString& Text, TMsgIcon Icon) override;
    bool Confirm(QWidget* Parent, const QString& Caption, const QString& Text) override;
    bool ConfirmDefaultNo(QWidget* Parent, const QString& Caption, const QString& Text) override;
    std::optional<TLogin> Login(QWidget* Parent, const QString& Caption, const QString& Text,
                                const QString& User) override;
    std::optional<QString> Input(QWidget* Parent, const QString& Caption, const QString& Prompt,
                                 const QString& Value) override;
    std::optional<QString> InputCompleted(QWidget* Parent, const QString& Caption, const QString& Prompt,
                                          const QString& Value, const QStringList& Completions) override;
    TAnswer YesNoCancel(QWidget* Parent, const QString& Caption, const QString& Text) override;
    std::optional<QString> OpenFile(QWidget* Parent, const QString& Filter, const QString& Folder) override;
    std::optional<QString> SaveFile(QWidget* Parent, const QString& Filter, const QString& Folder) override;
    bool PrintSetup(QWidget* Parent, QPrinter& Printer) override;
};
