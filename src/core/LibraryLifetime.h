#pragma once

namespace pocket {

// Two libraries keep state that an exit handler registered after their first use outlives:
// OpenSSL frees its own from an exit handler it registers when first used, and the JSON
// library picks its CPU-specific code on first use, in objects destroyed at exit. The
// history's final save can run from an exit handler of this program (the toolkit calls exit()
// when the display goes away) or on the save thread while exit() runs, and the key that first
// brings OpenSSL in may arrive after that handler was registered. Call this first thing in
// main: OpenSSL's state then lasts until the process ends, and the JSON library's outlives
// every handler registered later. False when OpenSSL refused (it then cleans up at exit).
bool keepLibrariesUntilExit();

} // namespace pocket
