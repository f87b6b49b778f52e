#pragma once

#include "FakeConfirmation.h"
#include "FakeImageCodec.h"
#include "FakePasteboard.h"
#include "FakeWallClock.h"
#include "FakeWorkspace.h"
#include "ManualSaveQueue.h"
#include "ManualScheduler.h"
#include "ManualWorker.h"

#include "model/PocketModel.h"
#include "storage/FileSystem.h"
#include "storage/MemoryKeyStore.h"

#include <sstream>

namespace pocket::test {

// Every service of the model as a fake with its driving methods, over the real file system.
// services() hands them out; a test that needs another one swaps that member of the result
// (for example `auto s = services(); s.fileSystem = faulty;`).
struct FakeServices {
    FakePasteboard pasteboard;
    FakeWorkspace workspace;
    FakeImageCodec images;
    ManualScheduler scheduler;
    ManualSaveQueue saveQueue;
    ManualWorker worker;
    FakeConfirmation confirmation;
    FakeWallClock clock;
    MemoryKeyStore keyStore;
    std::ostringstream errors;

    PocketServices services() {
        return {
            .pasteboard = pasteboard,
            .workspace = workspace,
            .images = images,
            .scheduler = scheduler,
            .saveQueue = saveQueue,
            .worker = worker,
            .confirmation = confirmation,
            .clock = clock,
            .keyStore = keyStore,
            .fileSystem = FileSystem::real(),
            .errorStream = errors,
        };
    }
};

} // namespace pocket::test
