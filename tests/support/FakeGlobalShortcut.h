#pragma once

#include "model/GlobalShortcut.h"

#include <functional>
#include <utility>

namespace pocket::test {

// Answers registrations with a chosen outcome; press() is the delivery a backend queues on the
// main thread, run when the test says so.
class FakeGlobalShortcut : public GlobalShortcut {
public:
    void answerWith(Registration answer) { m_answer = answer; }
    int registrations() const { return m_registrations; }
    int releases() const { return m_releases; }
    bool held() const { return static_cast<bool>(m_pressed); }
    void press() const {
        if (m_pressed)
            m_pressed();
    }

    Registration registerShortcut(std::function<void()> pressed) override {
        ++m_registrations;
        if (m_answer == Registration::registered)
            m_pressed = std::move(pressed);
        return m_answer;
    }
    void release() override {
        ++m_releases;
        m_pressed = nullptr;
    }

private:
    Registration m_answer = Registration::registered;
    int m_registrations = 0;
    int m_releases = 0;
    std::function<void()> m_pressed;
};

} // namespace pocket::test
