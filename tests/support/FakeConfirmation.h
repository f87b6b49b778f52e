#pragma once

#include "model/Confirmation.h"

#include <string>
#include <vector>

namespace pocket::test {

// Answers the clear-history question with a chosen button and remembers what it was asked.
class FakeConfirmation : public Confirmation {
public:
    void answerWith(int index) { m_answer = index; }
    int askCount() const { return m_asks; }
    const std::string& lastMessage() const { return m_message; }
    const std::string& lastInformative() const { return m_informative; }
    const std::vector<std::string>& lastButtons() const { return m_buttons; }

    int ask(const std::string& message, const std::string& informative,
            const std::vector<std::string>& buttons) override {
        ++m_asks;
        m_message = message;
        m_informative = informative;
        m_buttons = buttons;
        return m_answer;
    }

private:
    int m_answer = 0; // the default button, as if Return was pressed
    int m_asks = 0;
    std::string m_message;
    std::string m_informative;
    std::vector<std::string> m_buttons;
};

} // namespace pocket::test
