/*
 * Shows a question in a modal message box, blocks until it closes, and answers with the position
 * of the pressed button in the caller's list.
 */
#include "ui/QtConfirmation.h"

#include <QMessageBox>
#include <QPushButton>

namespace pocket {

int QtConfirmation::ask(const std::string& message, const std::string& informative,
                        const std::vector<std::string>& buttons)
{
    QMessageBox box(m_parent);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QStringLiteral("存芥"));
    box.setText(QString::fromStdString(message));
    box.setInformativeText(QString::fromStdString(informative));
    std::vector<QPushButton*> added;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        const QString title = QString::fromStdString(buttons[i]);
        QMessageBox::ButtonRole role = QMessageBox::AcceptRole;
        // The title is tested before the position, so this button stays destructive even when it
        // comes first; otherwise the first button rejects and later ones accept.
        if (title == QStringLiteral("清空"))
            role = QMessageBox::DestructiveRole;
        else if (i == 0)
            role = QMessageBox::RejectRole;
        QPushButton* b = box.addButton(title, role);
        b->setAccessibleName(title);
        added.push_back(b);
    }
    if (!added.empty()) {
        // The first button answers Return and Escape.
        box.setDefaultButton(added.front());
        box.setEscapeButton(added.front());
    }
    box.exec();
    // An empty list makes the box supply its own OK button, which matches nothing here, so the
    // answer is -1.
    for (std::size_t i = 0; i < added.size(); ++i)
        if (box.clickedButton() == added[i])
            return static_cast<int>(i);
    return -1;
}

} // namespace pocket
