// Test-only build of the program whose capture tool does not exist, for the exit-status-4
// path. The shipped program has no way to change its tool.
#include "app/PocketwellEntry.h"

int main(int argc, char** argv) {
    return pocket::PocketwellEntry::main(argc, argv, {"/nonexistent/pocketwell-test/import"});
}
