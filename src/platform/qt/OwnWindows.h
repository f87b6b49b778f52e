#pragma once

namespace pocket {

// Hides every visible top-level window of this program (the X11 tray icon, itself a
// top-level widget embedded into the panel, stays).
void hideOwnWindows();

} // namespace pocket
