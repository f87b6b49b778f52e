#pragma once

#include "model/Confirmation.h"

#include <QPointer>
#include <QWidget>

namespace pocket {

// The clear-history confirmation as a modal message box over the window.
class QtConfirmation : public Confirmation {
public:
    explicit QtConfirmation(QWidget* parent = nullptr) : m_parent(parent) {}
    void setParentWidget(QWidget* parent) { m_parent = parent; }

    int ask(const std::string& message, const std::string& informative,
            const std::vector<std::string>& buttons) override;

private:
    QPointer<QWidget> m_parent;
};

} // namespace pocket
