/*
 * Forwards the arguments to PocketwellEntry, whose result becomes the exit status.
 */
#include "app/PocketwellEntry.h"

int main(int argc, char** argv) { return pocket::PocketwellEntry::main(argc, argv); }
