/*
 * Checks TIFF container parsing against files built in memory: small DNGs from the mini writer,
 * and hand-laid bytes from the hostile helpers and local lambdas. Most tests run dng_info::Parse,
 * with PostParse added where validity is judged, and then look at the directories it keeps. The
 * last test goes straight to tiff::Container: it opens the stream, reads the first directory and
 * converts entries to rationals. The cases cover both byte orders, input that is not TIFF,
 * self-referring and out-of-range offsets, oversized counts, overlapping directories, BigTIFF and
 * rational conversion by entry type.
 */
#include <gtest/gtest.h>

#include "sdk/dng/reader_test_util.h"
#include "sdk/tiff/directory.h"
#include "tests/support/hostile_dng.h"

using namespace readertest;

namespace {

// Builds a 16 by 12 single-plane CFA DNG in the requested byte order. The samples are i * 37 for i
// up to 191, so the largest is 7067 and none wraps.
std::vector<uint8> smallDng(bool big)
{
    std::vector<uint16> s(16 * 12);
    for (size_t i = 0; i < s.size(); ++i) s[i] = (uint16)(i * 37);
    mini::CfaOptions o;
    o.bigEndian = big;
    return mini::write(mini::cfaDng(s, o), big);
}

} // namespace

TEST(TiffContainer, BothByteOrdersGiveTheSameDirectory)
{
    dng_host host;
    for (bool big : {false, true}) {
        dng_memory_stream s(smallDng(big));
        dng_info info;
        info.Parse(host, s);
        info.PostParse(host);
        ASSERT_TRUE(info.IsValidDNG()) << info.InvalidReason();
        EXPECT_EQ(info.BigEndian(), big);
        const dng_ifd& m = *info.MainIFD();
        EXPECT_EQ(m.fImageWidth, 16u);
        EXPECT_EQ(m.fImageLength, 12u);
        // 32803 is the CFA photometric interpretation, so the mosaic must come through in both
        // byte orders.
        EXPECT_EQ(m.fPhotometricInterpretation, 32803u);
        EXPECT_EQ(info.fDNGVersion, DNGVersion(1, 4, 0, 0));
    }
}

TEST(TiffContainer, NotATiffHasNoDirectory)
{
    dng_host host;
    // The four inputs are an empty file, a three-byte header cut short, 100 bytes of text, and a
    // big-endian header whose first-directory offset 0xFFFFFFF0 lies far past the end of the
    // eight-byte file.
    for (std::vector<uint8> bytes : {std::vector<uint8>{}, std::vector<uint8>{'I', 'I', 42}, std::vector<uint8>(100, 'x'),
                                     std::vector<uint8>{'M', 'M', 0, 42, 0xFF, 0xFF, 0xFF, 0xF0}}) {
        dng_memory_stream s(bytes);
        dng_info info;
        info.Parse(host, s);
        info.PostParse(host);
        EXPECT_EQ(info.IFDCount(), 0u);
        EXPECT_FALSE(info.IsValidDNG());
    }
}

TEST(TiffContainer, LoopsAndOutOfFileOffsetsEndTheWalk)
{
    // IFD0 whose next pointer is itself, and whose SubIFDs point at itself and past the end.
    mini::IFD d;
    // A 4 by 4 8-bit image whose single 16-byte strip starts at offset 8.
    d.longs(256, {4}).longs(257, {4}).shorts(258, {8}).longs(273, {8}).longs(279, {16});
    std::vector<uint8> f = mini::write(d, false);
    // Reads the header's little-endian first-directory offset, then the entry count stored there.
    // The next-directory pointer follows the 12-byte entries, and writing IFD0's own offset into
    // it makes the chain loop back on itself.
    const uint32 ifd0 = f[4] | (f[5] << 8) | (f[6] << 16) | ((uint32)f[7] << 24);
    const uint16 n = f[ifd0] | (f[ifd0 + 1] << 8);
    const size_t next = ifd0 + 2 + 12 * n;
    for (int i = 0; i < 4; ++i) f[next + i] = (uint8)(ifd0 >> (8 * i));
    dng_host host;
    dng_memory_stream s(f);
    dng_info info;
    info.Parse(host, s);
    // The walk must stop after the first visit and count IFD0 once, rather than looping or
    // repeating it.
    EXPECT_EQ(info.IFDCount(), 1u);

    mini::IFD e = d;
    // Gives a big-endian file three SubIFD offsets, 8, 0x7FFFFFF0 and 1. None of them may add a
    // directory.
    e.longs(330, {8, 0x7FFFFFF0, 1});
    dng_memory_stream s2(mini::write(e, true));
    dng_info info2;
    info2.Parse(host, s2);
    EXPECT_EQ(info2.IFDCount(), 1u);
}

TEST(TiffContainer, EntriesWithAbsurdCountsAreDropped)
{
    mini::IFD d;
    d.longs(256, {4}).longs(257, {4});
    // Type 3 is SHORT, so 0x7FFFFFFF values would need about 4 GB. Only this entry is dropped; the
    // width entry is kept.
    d.entries.push_back({50712, 3, 0x7FFFFFFF, {0}}); // a table far larger than the file
    dng_host host;
    dng_memory_stream s(mini::write(d, false));
    dng_info info;
    info.Parse(host, s);
    ASSERT_EQ(info.IFDCount(), 1u);
    EXPECT_EQ(info.IFD(0).fDirectory.Find(50712), nullptr);
    EXPECT_NE(info.IFD(0).fDirectory.Find(256), nullptr);
}

// SubIFDs that start 12 bytes apart within one block of records are distinct directories that
// read nearly the same 8000 entries each: together they may not keep more entries than the
// file has room for.
TEST(TiffContainer, OverlappingDirectoriesCannotMultiplyTheEntries)
{
    // 8064 records of 12 bytes, and 64 directories that each start one record after the previous
    // one.
    constexpr uint32_t kRecords = 8064, kDirectories = 64;
    std::vector<uint8_t> f = {'I', 'I', 42, 0, 0, 0, 0, 0};
    const uint32_t block = (uint32_t)f.size();
    f.resize(block + 12 * kRecords, 0);
    // Each record begins with 8000, read as an entry count by the directory starting there.
    for (uint32_t i = 0; i < kRecords; ++i) {
        // Read as an entry, each record is tag 8000, type SHORT, count 1. Read as the start of a
        // directory, its first two bytes claim 8000 entries.
        hostile::putLE(f, block + 12 * i, 8000, 2);
        hostile::putLE(f, block + 12 * i + 2, 3, 2);
        hostile::putLE(f, block + 12 * i + 4, 1, 4);
    }
    const uint32_t list = (uint32_t)f.size();
    for (uint32_t k = 0; k < kDirectories; ++k) {
        f.resize(f.size() + 4);
        // The k-th SubIFD offset points at record k, so directory k overlaps directory k + 1 in
        // all but one record.
        hostile::putLE(f, list + 4 * k, block + 12 * k, 4);
    }
    // IFD0 holds width 4, length 4, and a SubIFDs entry of 64 LONG offsets stored at list.
    const uint32_t ifd0 = hostile::appendDirectory(f, {{256, 4, 1, 4}, {257, 4, 1, 4}, {330, 4, kDirectories, list}});
    hostile::putLE(f, 4, ifd0, 4);

    dng_host host;
    dng_memory_stream s(f);
    dng_info info;
    info.Parse(host, s);
    ASSERT_GE(info.IFDCount(), 2u) << "the first SubIFD is read";
    uint64_t entries = 0;
    for (uint32_t i = 0; i < info.IFDCount(); ++i) entries += info.IFD(i).fDirectory.entries.size();
    // With no cap, the 64 directories would keep about 64 * 8000 = 512000 entries. The bound is
    // the number of 12-byte records the file can hold, about 8090 here, plus 8192.
    EXPECT_LE(entries, f.size() / 12 + 8192);
}

TEST(TiffContainer, BigTiffHeaderAndDirectory)
{
    // A BigTIFF with one 2 x 1 8-bit image stored inline-adjacent.
    std::vector<uint8> f = {'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0};
    // Appends v as n little-endian bytes. The header before it gives 43 for BigTIFF, an offset
    // size of 8, two zero bytes, and the first directory at offset 16.
    auto put = [&](uint64 v, int n) {
        for (int i = 0; i < n; ++i) f.push_back((uint8)(v >> (8 * i)));
    };
    const uint64 entries = 6;
    // The header is 16 bytes, followed by the 8-byte entry count, six 20-byte entries and the
    // 8-byte next pointer. The two sample bytes therefore start at 16 + 8 + 120 + 8 = 152.
    const uint64 dataAt = 16 + 8 + entries * 20 + 8;
    put(entries, 8);
    // Each BigTIFF entry is a tag, a type, an 8-byte count of 1 and an 8-byte value held inline.
    auto entry = [&](uint16 tag, uint16 type, uint64 value) {
        put(tag, 2);
        put(type, 2);
        put(1, 8);
        put(value, 8);
    };
    entry(256, 3, 2);
    entry(257, 3, 1);
    entry(258, 3, 8);
    // Type 16 is LONG8, BigTIFF's 8-byte unsigned integer; both the strip offset and the strip
    // byte count use it.
    entry(273, 16, dataAt);
    entry(277, 3, 1);
    entry(279, 16, 2);
    put(0, 8);
    f.push_back(7);
    f.push_back(200);
    dng_host host;
    dng_memory_stream s(f);
    AutoPtr<dng_image> im;
    dng_info info;
    info.Parse(host, s);
    ASSERT_EQ(info.IFDCount(), 1u);
    EXPECT_EQ(info.IFD(0).fImageWidth, 2u);
    // Strip offsets are stored in fTileOffsets, so the one strip must point at byte 152.
    EXPECT_EQ(info.IFD(0).fTileOffsets.at(0), dataAt);
}

// Rational reads by entry type: unsigned rationals halve until they fit the signed form,
// integers read as n / 1, and a type outside a form's set gives nothing.
TEST(TiffContainer, RationalsByEntryType)
{
    mini::IFD d;
    d.rationals(1000, {{3, 4}, {0xFFFFFFFFu, 0x80000000u}});
    d.rationals(1001, {{0xFFFFFFFFu, 2}}, true); // -1 / 2
    d.shorts(1002, {7, 9});
    d.longs(1003, {0x80000001u});
    d.ints(1004, 8, {0xFFFE});     // SSHORT -2
    d.ints(1005, 9, {0xFFFFFFFDu}); // SLONG -3
    d.ints(1006, 11, {0x3F800000u}); // FLOAT
    for (bool big : {false, true}) {
        dng_memory_stream s(mini::write(d, big));
        tiff::Container c;
        ASSERT_TRUE(c.Open(s));
        tiff::Directory dir;
        // The first directory must be read before any of its entries can be converted.
        ASSERT_TRUE(c.ReadDirectory(s, c.FirstIFD(), dir));
        using U = std::vector<std::pair<uint32, uint32>>;
        using S = std::vector<std::pair<int32, int32>>;
        struct Row {
            uint16 tag;
            bool unsignedOk;
            U u;
            bool signedOk;
            S s;
        };
        // Tag 1000's second pair halves once for the signed form: 0xFFFFFFFF / 0x80000000 becomes
        // 0x7FFFFFFF / 0x40000000. 1001 is signed only, and the SHORTs become n / 1 in both forms.
        // 0x80000001 does not fit int32, so that LONG is unsigned only. SSHORT and SLONG are
        // signed only, and FLOAT fails both forms.
        const Row rows[] = {
            {1000, true, {{3, 4}, {0xFFFFFFFFu, 0x80000000u}}, true, {{3, 4}, {0x7FFFFFFF, 0x40000000}}},
            {1001, false, {}, true, {{-1, 2}}},
            {1002, true, {{7, 1}, {9, 1}}, true, {{7, 1}, {9, 1}}},
            {1003, true, {{0x80000001u, 1}}, false, {}},
            {1004, false, {}, true, {{-2, 1}}},
            {1005, false, {}, true, {{-3, 1}}},
            {1006, false, {}, false, {}},
        };
        for (const Row& row : rows) {
            const tiff::Entry* e = dir.Find(row.tag);
            ASSERT_NE(e, nullptr) << row.tag;
            U u;
            S sr;
            EXPECT_EQ(c.URationals(s, *e, u), row.unsignedOk) << row.tag << " big " << big;
            EXPECT_EQ(u, row.u) << row.tag << " big " << big;
            EXPECT_EQ(c.SRationals(s, *e, sr), row.signedOk) << row.tag << " big " << big;
            EXPECT_EQ(sr, row.s) << row.tag << " big " << big;
        }
        U tooMany;
        // A limit of one value against an entry holding two fails and leaves the output empty.
        EXPECT_FALSE(c.URationals(s, *dir.Find(1000), tooMany, 1));
        EXPECT_TRUE(tooMany.empty());
    }
}
