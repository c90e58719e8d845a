#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "sdk/host/host.h"
#include "sdk/image/image_memory.h"

namespace {
constexpr std::size_t kMiB = std::size_t(1) << 20;
}

TEST(ImageMemory, KeepsLargeBlocksForTheSameSizeOnly)
{
    struct Case {
        std::size_t bytes;
        std::size_t asked;
        bool reused;
    };
    const Case cases[] = {
        {48 * kMiB, 48 * kMiB, true},   // a frame-sized block comes back
        {48 * kMiB, 96 * kMiB, false},  // another size gets its own block
        {1 * kMiB, 1 * kMiB, false},    // small images are not kept
        {5 * kMiB + 64, 5 * kMiB + 64, true},
    };
    for (const Case& c : cases) {
        dng_image_memory memory;
        void* a = memory.Acquire(c.bytes);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ((std::uintptr_t)a % 64, 0u);
        std::memset(a, 0x5A, c.bytes);
        memory.Release(a, c.bytes);
        EXPECT_EQ(memory.KeptBytes(), c.bytes >= 4 * kMiB ? c.bytes : 0u) << c.bytes;
        void* b = memory.Acquire(c.asked);
        ASSERT_NE(b, nullptr);
        if (c.reused) {
            EXPECT_EQ(a, b) << c.bytes;
        }
        std::memset(b, 0, c.asked); // the whole block is writable
        memory.Release(b, c.asked);
        memory.Clear();
        EXPECT_EQ(memory.KeptBytes(), 0u);
    }
}

TEST(ImageMemory, KeepsOnlyAFewBlocks)
{
    dng_image_memory memory;
    void* blocks[12];
    for (void*& b : blocks) b = memory.Acquire(4 * kMiB);
    for (void* b : blocks) memory.Release(b, 4 * kMiB);
    EXPECT_LE(memory.KeptBytes(), 8 * 4 * kMiB);
    EXPECT_GT(memory.KeptBytes(), 0u);
}

TEST(ImageMemory, HostImagesHandTheirMemoryOnAndOutliveTheHost)
{
    AutoPtr<dng_image> survivor;
    {
        dng_host host;
        const dng_rect bounds(1000, 3000);
        AutoPtr<dng_image> first(host.Make_dng_image(bounds, 1, ttShort));
        const void* data = first->Buffer().fData;
        first->SetConstant(7);
        first.Reset();
        EXPECT_GE(host.ImageMemory().KeptBytes(), 1000u * 3000u * 2u);
        AutoPtr<dng_image> second(host.Make_dng_image(bounds, 1, ttShort));
        EXPECT_EQ(second->Buffer().fData, data);
        // A clone takes its memory from the same store.
        AutoPtr<dng_image> copy(second->Clone());
        EXPECT_EQ(host.ImageMemory().KeptBytes(), 0u);
        survivor.Reset(copy.Release());
        host.ReleaseKeptImageMemory();
    }
    // The store lives on with the image that still holds memory of it.
    survivor->SetConstant(3);
    EXPECT_EQ(*survivor->Buffer().ConstPixel_uint16(999, 2999), 3);
}

TEST(ImageMemory, ReleasingAllButOneKeepsTheBlockOfThatImage)
{
    dng_host host;
    const dng_rect frame(1000, 3001); // rows not a multiple of 64 bytes: the padding counts
    AutoPtr<dng_image> a(host.Make_dng_image(frame, 1, ttShort));
    AutoPtr<dng_image> b(host.Make_dng_image(frame, 1, ttShort));
    AutoPtr<dng_image> other(host.Make_dng_image(frame, 3, ttShort));
    const void* newest = b->Buffer().fData;
    a.Reset();
    b.Reset();
    other.Reset();
    const std::size_t bytes = dng_simple_image::MemoryBytes(frame, 1, ttShort);
    EXPECT_EQ(bytes, ((std::size_t)1000 * 3001 * 2 + 63) & ~std::size_t(63));
    EXPECT_EQ(host.ImageMemory().KeptBytes(), 2 * bytes + dng_simple_image::MemoryBytes(frame, 3, ttShort));

    host.ReleaseKeptImageMemoryBut(frame, 1, ttShort);
    EXPECT_EQ(host.ImageMemory().KeptBytes(), bytes);
    AutoPtr<dng_image> output(host.Make_dng_image(frame, 1, ttShort));
    EXPECT_EQ(output->Buffer().fData, newest);
    EXPECT_EQ(host.ImageMemory().KeptBytes(), 0u);

    // No block of that size: everything goes.
    output.Reset();
    host.ReleaseKeptImageMemoryBut(frame, 1, ttFloat);
    EXPECT_EQ(host.ImageMemory().KeptBytes(), 0u);
    EXPECT_EQ(dng_simple_image::MemoryBytes(dng_rect(0x7FFFFFFF, 0x7FFFFFFF), 0xFFFFFFFFu, ttFloat), 0u);
}

TEST(ImageMemory, LargerKeptBlocksAreTakenOnlyWhenAllowedAndComeBackWhole)
{
    struct Case {
        bool allowed;
        std::size_t asked;
        int takes; // index of the kept block whose front is given, -1: a new one
        std::size_t given; // bytes handed out
    };
    const std::size_t kept[] = {96 * kMiB, 48 * kMiB, 64 * kMiB};
    const Case cases[] = {
        {false, 36 * kMiB, -1, 36 * kMiB}, // the merge's sizes only, as before
        {true, 36 * kMiB, 1, 36 * kMiB},   // the front of the smallest block that holds it
        {true, 50 * kMiB, 2, 50 * kMiB},
        {true, 62 * kMiB, 2, 64 * kMiB},   // a rest too small to keep goes with it
        {true, 96 * kMiB, 0, 96 * kMiB},   // the same size still comes first
        {true, 97 * kMiB, -1, 97 * kMiB},  // nothing large enough
        {true, 3 * kMiB / 2, 1, 3 * kMiB / 2}, // a preview's size, under a huge page's, takes a piece too
    };
    for (const Case& c : cases) {
        dng_image_memory memory;
        if (c.allowed) memory.TakeLargerBlocks();
        void* blocks[3];
        for (int i = 0; i < 3; ++i) blocks[i] = memory.Acquire(kept[i]);
        for (int i = 0; i < 3; ++i) memory.Release(blocks[i], kept[i]);
        std::size_t size = 0;
        void* got = memory.Acquire(c.asked, size);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(size, c.given) << c.asked;
        if (c.takes < 0) {
            for (void* b : blocks) EXPECT_NE(got, b);
        } else {
            EXPECT_EQ(got, blocks[c.takes]) << c.asked;
        }
        std::memset(got, 1, size); // the whole piece is the caller's
        const std::size_t before = memory.KeptBytes();
        memory.Release(got, size);
        EXPECT_EQ(memory.KeptBytes(), before + size);
        if (c.takes >= 0) {
            // The piece and the rest are one block again.
            std::size_t whole = 0;
            EXPECT_EQ(memory.Acquire(kept[c.takes], whole), blocks[c.takes]) << c.asked;
            EXPECT_EQ(whole, kept[c.takes]);
            memory.Release(blocks[c.takes], whole);
        }
        // A caller that cannot take the block's size never gets a larger block.
        void* plain = memory.Acquire(c.asked - kMiB);
        std::memset(plain, 2, c.asked - kMiB);
        memory.Release(plain, c.asked - kMiB);
        memory.Clear();
    }
}

TEST(ImageMemory, OneFreedBlockServesSeveralBuffersAndComesBackWhole)
{
    dng_image_memory memory;
    const std::size_t whole = 96 * kMiB;
    char* block = static_cast<char*>(memory.Acquire(whole));
    ASSERT_NE(block, nullptr);
    memory.Release(block, whole);
    memory.TakeLargerBlocks();
    // A half-size image, encoded tiles' blocks, a resampled preview: more than fits at the end.
    const std::size_t asked[] = {36 * kMiB, 8 * kMiB, 8 * kMiB, 16 * kMiB + 64, 8 * kMiB, 8 * kMiB, 8 * kMiB, 8 * kMiB};
    std::vector<std::pair<char*, std::size_t>> pieces;
    for (std::size_t bytes : asked) {
        std::size_t size = 0;
        char* p = static_cast<char*>(memory.Acquire(bytes, size));
        ASSERT_NE(p, nullptr);
        EXPECT_GE(size, bytes);
        EXPECT_EQ((std::uintptr_t)p % 64, 0u);
        pieces.push_back({p, size});
    }
    int inBlock = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const bool inside = pieces[i].first >= block && pieces[i].first < block + whole;
        inBlock += inside ? 1 : 0;
        if (inside) { EXPECT_LE(pieces[i].first + pieces[i].second, block + whole) << i; }
        std::memset(pieces[i].first, (int)i + 1, pieces[i].second);
    }
    // Until the block runs out; what does not fit gets memory of its own.
    EXPECT_EQ(inBlock, 7);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(pieces[i].first[0], (char)(i + 1)) << i; // no piece overlaps another
        EXPECT_EQ(pieces[i].first[pieces[i].second - 1], (char)(i + 1)) << i;
    }
    // The kept rest goes; the pieces in use stay theirs.
    memory.Clear();
    EXPECT_EQ(memory.KeptBytes(), 0u);
    for (auto& [p, size] : pieces) std::memset(p, 0x33, size);
    for (auto& [p, size] : pieces) memory.Release(p, size);
    EXPECT_EQ(memory.KeptBytes(), whole + 8 * kMiB);
    std::size_t size = 0;
    EXPECT_EQ(memory.Acquire(whole, size), block);
    EXPECT_EQ(size, whole);
    memory.Release(block, size);
}

TEST(ImageMemory, WriterImagesTakeTheMergesFreedBlocks)
{
    dng_host host;
    AutoPtr<dng_image> accumulator(host.Make_dng_image(dng_rect(1000, 3000), 1, ttFloat));
    const void* data = accumulator->Buffer().fData;
    const std::size_t bytes = host.ImageMemory().KeptBytes();
    accumulator.Reset();
    const std::size_t keptBlock = host.ImageMemory().KeptBytes() - bytes;
    // A half-size image of three 16-bit planes: smaller than the float block.
    const dng_rect half(500, 1500);
    AutoPtr<dng_image> before(host.Make_dng_image(half, 3, ttShort));
    EXPECT_NE(before->Buffer().fData, data);
    before.Reset();
    host.ReleaseKeptImageMemoryBut(dng_rect(1000, 3000), 1, ttFloat);
    host.ReuseKeptImageMemoryForAnySize();
    AutoPtr<dng_image> after(host.Make_dng_image(half, 3, ttShort));
    EXPECT_EQ(after->Buffer().fData, data);
    after->SetConstant(9);
    EXPECT_EQ(*after->Buffer().ConstPixel_uint16(499, 1499, 2), 9);
    after.Reset();
    EXPECT_EQ(host.ImageMemory().KeptBytes(), keptBlock);
}
