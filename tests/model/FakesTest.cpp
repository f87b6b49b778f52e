/*
 * Checks two fakes that other model tests rely on: a scheduler whose time moves by hand, and an
 * image codec that reads sizes from PNG and TIFF headers. The scheduler test compares one log of
 * everything that ran, so order and cancellation are checked together.
 */
#include "FakeImageCodec.h"
#include "ManualScheduler.h"

#include <gtest/gtest.h>

namespace pocket::test {
namespace {

using namespace std::chrono_literals;

TEST(FakesTest, ManualSchedulerRunsInTimeOrder) {
    ManualScheduler scheduler;
    std::vector<std::string> log;
    auto late = scheduler.after(2s, [&] { log.push_back("after 2s"); });
    auto cancelled = scheduler.after(1s, [&] { log.push_back("cancelled"); });
    auto timer = scheduler.every(750ms, [&] {
        log.push_back("tick " + std::to_string(scheduler.now() / 1ms));
        scheduler.post([&] { log.push_back("posted by tick"); });
    });
    scheduler.post([&] { log.push_back("posted"); });
    cancelled->cancel();

    // Runs what is due up to and including 2 s: the posted task, the ticks at 750 and 1500 ms,
    // each followed by what it posted, then the one-off. The next tick would be at 2250 ms.
    scheduler.advance(2s);
    EXPECT_EQ(log, (std::vector<std::string>{"posted", "tick 750", "posted by tick", "tick 1500",
                                             "posted by tick", "after 2s"}));
    EXPECT_EQ(scheduler.now(), 2s);
    timer->cancel();
    scheduler.advance(10s);
    EXPECT_EQ(log.size(), 6u);
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST(FakesTest, ImageHeadersAreParsed) {
    EXPECT_EQ(FakeImageCodec::pngSize(FakeImageCodec::makePng(4097, 3).view())->width, 4097);
    EXPECT_EQ(FakeImageCodec::pngSize(FakeImageCodec::makePng(4097, 3).view())->height, 3);
    EXPECT_EQ(FakeImageCodec::tiffSize(FakeImageCodec::makeTiff(640, 480).view())->height, 480);
    EXPECT_FALSE(FakeImageCodec::pngSize(FakeImageCodec::makeTiff(1, 1).view()));
    EXPECT_FALSE(FakeImageCodec::tiffSize(FakeImageCodec::makePng(1, 1).view()));
    // PNG keeps the width in bytes 16 to 19 and the height in 20 to 23, so this cut loses the
    // height.
    EXPECT_FALSE(FakeImageCodec::pngSize(FakeImageCodec::makePng(1, 1).view().substr(0, 20)));

    // Big-endian, SHORT values, an unrelated tag first.
    const std::string be("MM\0*\0\0\0\x08\0\x03"
                         "\x01\x03\0\x03\0\0\0\x01\0\x01\0\0"   // Compression
                         "\x01\x00\0\x03\0\0\0\x01\x01\x2c\0\0" // ImageWidth 300
                         "\x01\x01\0\x03\0\0\0\x01\0\xc8\0\0"   // ImageLength 200
                         "\0\0\0\0",
                         50);
    // Three 12-byte entries start at offset 10. The width bytes 01 2c give 256 + 44 = 300.
    const auto size = FakeImageCodec::tiffSize(be);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 300);
    EXPECT_EQ(size->height, 200);
    // Byte 30 lies inside the second entry, which spans 22 to 33.
    EXPECT_FALSE(FakeImageCodec::tiffSize(be.substr(0, 30))); // IFD cut short
}

} // namespace
} // namespace pocket::test
