/*
 * Keeps the front application as plain state that the test and this program both set, and logs
 * this program's calls.
 */
#include "FakeWorkspace.h"

namespace pocket::test {

RunningApplication FakeWorkspace::bringToFront(std::optional<std::string> name,
                                               std::optional<std::string> bundle) {
    // Each call takes a new handle, 4096 first and then 4097, even for the same name.
    m_front = RunningApplication{m_nextHandle++, std::move(name), std::move(bundle)};
    return *m_front;
}

RunningApplication FakeWorkspace::bringOwnToFront() {
    return bringToFront(std::string("存芥"), m_ownId);
}

void FakeWorkspace::activate(const RunningApplication& application) {
    m_activations.push_back(application);
    m_log.push_back("activate:" + std::to_string(application.handle));
    m_front = application;
}

void FakeWorkspace::hideOwnApplication() {
    ++m_hides;
    m_log.emplace_back("hide");
}

} // namespace pocket::test
