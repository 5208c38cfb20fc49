#pragma once
// The find bar under a page: the text to find, next, previous, the match count, close (Esc).

#include <QWidget>

class QLabel;
class QLineEdit;
class QToolButton;
class QWebEnginePage;

class TFindBar : public QWidget {
    Q_OBJECT
public:
    TFindBar(QWebEnginePage* Page, QWidget* Parent);

    // Shows the bar with its text selected and focused.
    void Open();
    // Hides the bar and clears the page's highlight.
    void Close();
    void FindNext();
    void FindPrevious();

    QLineEdit* Edit() const { return FEdit; }
    // "3 / 7", "Nincs találat" or empty.
    QString ResultText() const;

signals:
    void Closed();

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void Find(bool Backward);

    QWebEnginePage* FPage;
    QLineEdit* FEdit;
    QToolButton* FNext;
    QToolButton* FPrevious;
    QToolButton* FClose;
    QLabel* FResult;
};
