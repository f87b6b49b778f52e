#pragma once

#include "model/GlobalShortcut.h"
#include "model/PocketModel.h"

#include <iosfwd>
#include <memory>

class QWidget;

namespace pocket {

// The Linux choice of every platform service: X11 clipboard, active window and key grab, the
// Qt event loop, a save thread, Secret Service and the POSIX file system. Needs the
// QApplication to exist; lives as long as the model that uses it. Without an X display the
// clipboard reports itself always denied and the shortcut cannot be taken; the program still
// runs.
class LinuxBackends {
public:
    LinuxBackends();
    ~LinuxBackends();
    LinuxBackends(const LinuxBackends&) = delete;
    LinuxBackends& operator=(const LinuxBackends&) = delete;

    PocketServices services(std::ostream& errorStream);
    GlobalShortcut& shortcut();
    // The confirmation alert is modal over the history window.
    void setWindow(QWidget* window);

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

} // namespace pocket
