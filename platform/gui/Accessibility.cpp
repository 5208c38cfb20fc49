#include "platform/gui/Accessibility.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QLineEdit>

namespace {
// The box, its drop-down list and, when editable, its edit, as Qt's own combo box gives them,
// but named by its accessible name when it has one.
class NamedComboBox : public QAccessibleWidget {
public:
    explicit NamedComboBox(QComboBox* Box) : QAccessibleWidget(Box, QAccessible::ComboBox) {}

    int childCount() const override { return Box()->isEditable() && Box()->lineEdit() ? 2 : 1; }
    QAccessibleInterface* child(int Index) const override {
        if (Index == 0)
            return QAccessible::queryAccessibleInterface(Box()->view());
        if (Index == 1 && childCount() == 2)
            return QAccessible::queryAccessibleInterface(Box()->lineEdit());
        return nullptr;
    }
    int indexOfChild(const QAccessibleInterface* Child) const override {
        if (!Child)
            return -1;
        if (Child->object() == Box()->view())
            return 0;
        if (childCount() == 2 && Child->object() == Box()->lineEdit())
            return 1;
        return -1;
    }
    QAccessibleInterface* childAt(int X, int Y) const override {
        if (childCount() == 2 &&
            Box()->lineEdit()->rect().contains(Box()->lineEdit()->mapFromGlobal(QPoint(X, Y))))
            return child(1);
        return nullptr;
    }

    QString text(QAccessible::Text T) const override {
        const QString value =
            Box()->isEditable() && Box()->lineEdit() ? Box()->lineEdit()->text() : Box()->currentText();
        // A box without a name of its own is named by its text, as Qt names it.
        if (T == QAccessible::Name)
            return Box()->accessibleName().isEmpty() ? value : Box()->accessibleName();
        if (T == QAccessible::Value)
            return value;
        return QAccessibleWidget::text(T);
    }

    QStringList actionNames() const override {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& Action) override {
        if (Action == showMenuAction() || Action == pressAction()) {
            if (Box()->view()->isVisible())
                Box()->hidePopup();
            else
                Box()->showPopup();
            return;
        }
        QAccessibleWidget::doAction(Action);
    }

private:
    QComboBox* Box() const { return static_cast<QComboBox*>(widget()); }
};

QAccessibleInterface* ComboBoxFactory(const QString& ClassName, QObject* Object) {
    if (ClassName != QLatin1String("QComboBox") || !Object || !Object->isWidgetType())
        return nullptr;
    // Every box: the interface is made once, often before the box is given its name.
    return new NamedComboBox(static_cast<QComboBox*>(Object));
}
} // namespace

void UseComboBoxNames() {
    static const bool installed = [] {
        QAccessible::installFactory(ComboBoxFactory);
        return true;
    }();
    (void)installed;
}

void NameComboBoxLists(QWidget* Window) {
    for (QComboBox* box : Window->findChildren<QComboBox*>())
        if (!box->accessibleName().isEmpty())
            box->view()->setAccessibleName(box->accessibleName());
}
