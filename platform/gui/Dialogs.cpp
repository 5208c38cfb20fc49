/*
 * Shows the program's modal questions and messages through Qt, behind a Dialogs object that can be
 * swapped. Callers reach it by CurrentDialogs, which gives the installed replacement or else the
 * shared Qt one. Each Qt method builds its box on the stack, runs it until the user answers and
 * turns the result into a plain value; where a text, login or file name is asked for, a cancelled
 * box gives nullopt. Most boxes also hold a guard that hands the keyboard back to the parent's
 * window when the method returns.
 */
#include "platform/gui/Dialogs.h"

#include "platform/core/LineBreaks.h"

#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>

namespace {
// Borrowed, not owned: whoever installs an object must keep it alive until another, or null, is
// installed. Null selects the Qt dialogs.
Dialogs* installed = nullptr;

// Boxes show text as text: line breaks kept, other control characters made visible.
QString Displayable(const QString& Text) {
    // Line breaks are converted first, because a CR still in the text would count as a control
    // character below and show as U+FFFD.
    QString result = WithLfLineBreaks(Text);
    for (QChar& c : result)
        if (c != u'\n' && c != u'\t' && c.category() == QChar::Other_Control)
            c = QChar(0xFFFD);
    return result;
}

QMessageBox::Icon ToQt(TMsgIcon Icon) {
    switch (Icon) {
    case TMsgIcon::Information:
        return QMessageBox::Information;
    case TMsgIcon::Warning:
        return QMessageBox::Warning;
    case TMsgIcon::Error:
        return QMessageBox::Critical;
    case TMsgIcon::Question:
        return QMessageBox::Question;
    case TMsgIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}
} // namespace

Dialogs& CurrentDialogs() {
    // Made on the first call, even when a replacement is installed, and then kept for the rest of
    // the run.
    static QtDialogs real;
    return installed ? *installed : real;
}

void InstallDialogs(Dialogs* D) {
    installed = D;
}

QString QtFilterFromVcl(const QString& Filter) {
    const QStringList parts = Filter.split(u'|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(u';', Qt::SkipEmptyParts);
        filters << parts[i] + " (" + patterns.join(u' ') + ")";
    }
    return filters.join(";;");
}

// ---- QtDialogs ----

namespace {
// A modal box gives the keyboard back to the window it was asked over: window managers may hand
// it to another window (a tool window such as the composer is often passed over).
class GiveKeyboardBack {
public:
    explicit GiveKeyboardBack(QWidget* Parent) : FWindow(Parent ? Parent->window() : nullptr) {}
    ~GiveKeyboardBack() {
        // A hidden window is left alone; raising it would serve nothing.
        if (FWindow && FWindow->isVisible()) {
            FWindow->raise();
            FWindow->activateWindow();
        }
    }

private:
    // The box runs its own event loop, in which the window may be destroyed; the QPointer then
    // turns null instead of dangling.
    QPointer<QWidget> FWindow;
};
} // namespace

void QtDialogs::Message(QWidget* Parent, const QString& Caption, const QString& Text, TMsgIcon Icon) {
    // Declared before the box so that it is destroyed after it: the window is activated once the
    // box is gone. The other methods keep this order too.
    const GiveKeyboardBack back(Parent);
    QMessageBox box(ToQt(Icon), Caption, Displayable(Text), QMessageBox::Ok, Parent);
    // Otherwise Qt guesses the format, and a text that looks like HTML would be rendered as
    // markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

namespace {
// The standard buttons carry Qt's own texts, so they follow the desktop's language.
bool AskYesNo(QWidget* Parent, const QString& Caption, const QString& Text,
              QMessageBox::StandardButton Default) {
    const GiveKeyboardBack back(Parent);
    QMessageBox box(QMessageBox::Question, Caption, Displayable(Text), QMessageBox::Yes | QMessageBox::No,
                    Parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(Default);
    // Escape or closing the box counts as No, also when Yes is the default button that Enter
    // presses.
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}
} // namespace

bool QtDialogs::Confirm(QWidget* Parent, const QString& Caption, const QString& Text) {
    return AskYesNo(Parent, Caption, Text, QMessageBox::Yes);
}

bool QtDialogs::ConfirmDefaultNo(QWidget* Parent, const QString& Caption, const QString& Text) {
    return AskYesNo(Parent, Caption, Text, QMessageBox::No);
}

std::optional<TLogin> QtDialogs::Login(QWidget* Parent, const QString& Caption, const QString& Text,
                                       const QString& User) {
    const GiveKeyboardBack back(Parent);
    // Everything created with new below gets the dialog as its parent, directly or through the
    // layout, and is freed with it on return.
    QDialog dialog(Parent);
    dialog.setWindowTitle(Caption);
    auto* layout = new QFormLayout(&dialog);
    auto* text = new QLabel(Displayable(Text), &dialog);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    layout->addRow(text);
    auto* user = new QLineEdit(User, &dialog);
    user->setObjectName("LoginUser");
    auto* password = new QLineEdit(&dialog);
    password->setObjectName("LoginPassword");
    password->setEchoMode(QLineEdit::Password);
    layout->addRow(QStringLiteral("Felhasználónév:"), user);
    layout->addRow(QStringLiteral("Jelszó:"), password);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    layout->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    // With the name known, what the user types first is the password: never into the name field,
    // where it would stand on the screen in the clear.
    (User.isEmpty() ? user : password)->setFocus();
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // Accepted fields are returned as typed, even empty ones, so an empty login differs from a
    // cancelled one.
    return TLogin{user->text(), password->text()};
}

std::optional<QString> QtDialogs::Input(QWidget* Parent, const QString& Caption, const QString& Prompt,
                                        const QString& Value) {
    const GiveKeyboardBack back(Parent);
    QInputDialog dialog(Parent);
    dialog.setWindowTitle(Caption);
    dialog.setLabelText(Displayable(Prompt));
    dialog.setTextValue(Value);
    dialog.setInputMode(QInputDialog::TextInput);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // An empty text that was accepted comes back as an empty string, not as nullopt.
    return dialog.textValue();
}

std::optional<QString> QtDialogs::InputCompleted(QWidget* Parent, const QString& Caption,
                                                 const QString& Prompt, const QString& Value,
                                                 const QStringList& Completions) {
    QInputDialog dialog(Parent);
    dialog.setWindowTitle(Caption);
    dialog.setLabelText(Displayable(Prompt));
    dialog.setTextValue(Value);
    dialog.setInputMode(QInputDialog::TextInput);
    // QInputDialog has no accessor for its edit, so it is looked up among the children. If none is
    // found, the question still works, just without completion.
    if (auto* line = dialog.findChild<QLineEdit*>()) {
        auto* completer = new QCompleter(Completions, &dialog);
        completer->setCaseSensitivity(Qt::CaseInsensitive);
        // Completions match anywhere in the entry, not only at its start: "ann" also finds
        // "Joanna".
        completer->setFilterMode(Qt::MatchContains);
        line->setCompleter(completer);
    }
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}

TAnswer QtDialogs::YesNoCancel(QWidget* Parent, const QString& Caption, const QString& Text) {
    QMessageBox box(QMessageBox::Question, Caption, Displayable(Text),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, Parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::Cancel);
    switch (box.exec()) {
    case QMessageBox::Yes:
        return TAnswer::Yes;
    case QMessageBox::No:
        return TAnswer::No;
    // Cancel, Escape and closing the box all end here, so only an explicit No is taken as No.
    default:
        return TAnswer::Cancel;
    }
}

namespace {
// Without a folder from the caller the file dialogs open in the home folder, rather than wherever
// Qt would start.
QString StartFolder(const QString& Folder) {
    return Folder.isEmpty() ? QDir::homePath() : Folder;
}
} // namespace

// Brings the window forward, asks, and on Cancel puts the user back where they were: window in
// front, same control focused. After Yes or No the window is left as it is, and the caller acts on
// the answer. Window may be null; then only the question is asked.
TAnswer AskToKeepWork(QWidget* Window, const QString& Caption, const QString& Text) {
    // Noted before the box opens, and held weakly because the control may be deleted while the box
    // runs.
    QPointer<QWidget> focus = Window ? Window->focusWidget() : nullptr;
    if (Window) {
        Window->raise();
        Window->activateWindow();
    }
    const TAnswer answer = CurrentDialogs().YesNoCancel(Window, Caption, Text);
    if (answer == TAnswer::Cancel && Window) {
        Window->raise();
        Window->activateWindow();
        if (focus)
            focus->setFocus(Qt::OtherFocusReason);
    }
    return answer;
}

std::optional<QString> QtDialogs::OpenFile(QWidget* Parent, const QString& Filter, const QString& Folder) {
    const GiveKeyboardBack back(Parent);
    const QString name =
        QFileDialog::getOpenFileName(Parent, QString(), StartFolder(Folder), QtFilterFromVcl(Filter));
    // Qt reports a cancelled file dialog as an empty name.
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

std::optional<QString> QtDialogs::SaveFile(QWidget* Parent, const QString& Filter, const QString& Folder) {
    const GiveKeyboardBack back(Parent);
    // Qt's save dialog itself asks before an existing file is chosen, so the name returned may be
    // one that exists.
    const QString name =
        QFileDialog::getSaveFileName(Parent, QString(), StartFolder(Folder), QtFilterFromVcl(Filter));
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

bool QtDialogs::PrintSetup(QWidget* Parent, QPrinter& Printer) {
    const GiveKeyboardBack back(Parent);
    // The dialog works on the caller's Printer, so the accepted choices are found there; the
    // result only tells whether the user accepted.
    QPrintDialog dialog(&Printer, Parent);
    return dialog.exec() == QDialog::Accepted;
}
