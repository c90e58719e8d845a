/*
 * Tests error reporting and a few routines that report through it. It checks each error code's
 * number and message, and the exact line printed to standard error when the code is raised. It
 * also covers the helpers that raise particular codes, the overflow reports from dng_rect's
 * constructor and sizes, and the value conversion and area and plane limits of CopyArea and
 * SetConstant. raiseAndCapture and expectProgramError run the throwing call through
 * testsupport::errorOf, which returns the caught code and fills in the captured output.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "sdk/core/errors.h"
#include "sdk/core/geometry.h"
#include "sdk/image/image.h"
#include "support/dng_errors.h"

namespace {

// Raises code (with an optional detail) and returns what went to standard error; the code
// carried by the exception must be the one raised.
std::string raiseAndCapture(dng_error_code code, const char* detail, bool silent = false)
{
    std::string printed;
    // The code is checked here, so callers compare only the printed text that errorOf wrote into
    // printed.
    EXPECT_EQ(testsupport::errorOf([&] { Throw_dng_error(code, detail, silent); }, &printed), code);
    return printed;
}

struct CodeCase {
    dng_error_code code;
    const char* message; // null: silent
};

// The entries are listed in numeric order from 100000, so the first test can check each code's
// value by counting up.
const CodeCase kCodes[] = {
    {dng_error_unknown, "Unknown error"},
    {dng_error_not_yet_implemented, "Not yet implemented"},
    {dng_error_silent, nullptr},
    {dng_error_user_canceled, nullptr},
    {dng_error_host_insufficient, "Host insufficient"},
    {dng_error_memory, "Unable to allocate memory"},
    {dng_error_bad_format, "File format is invalid"},
    {dng_error_matrix_math, "Matrix math error"},
    {dng_error_open_file, "Unable to open file"},
    {dng_error_read_file, "File read error"},
    {dng_error_write_file, "File write error"},
    {dng_error_end_of_file, "Unexpected end-of-file"},
    {dng_error_file_is_damaged, "File is damaged"},
    {dng_error_image_too_big_dng, "Image is too big to save as DNG"},
    {dng_error_image_too_big_tiff, "Image is too big to save as TIFF"},
    {dng_error_unsupported_dng, "DNG version is unsupported"},
    {dng_error_overflow, "Arithmetic overflow/underflow"},
};

TEST(ErrorCodes, EveryCodeHasItsNumberMessageAndReportLine)
{
    // Each entry must be exactly one more than the one before, so a gap or a reordering fails.
    int32 expected = 100000;
    for (const CodeCase& c : kCodes) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ((int32)c.code, expected++);
        const char* m = ErrorCodeMessage(c.code);
        // Codes without a message print nothing, whether or not a detail is given.
        if (!c.message) {
            EXPECT_EQ(m, nullptr);
            EXPECT_EQ(raiseAndCapture(c.code, nullptr), "");
            EXPECT_EQ(raiseAndCapture(c.code, "detail"), "");
            continue;
        }
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m, c.message);
        EXPECT_EQ(raiseAndCapture(c.code, nullptr), "*** Error: " + std::string(c.message) + " ***\n");
        // An empty detail prints the same as no detail, with no empty parentheses.
        EXPECT_EQ(raiseAndCapture(c.code, ""), "*** Error: " + std::string(c.message) + " ***\n");
        EXPECT_EQ(raiseAndCapture(c.code, "some detail"),
                  "*** Error: " + std::string(c.message) + " (some detail) ***\n");
        // The silent flag suppresses the line even for a code that has a message.
        EXPECT_EQ(raiseAndCapture(c.code, "quiet", true), "");
    }
}

TEST(ErrorCodes, ThrowHelpersRaiseTheirCodes)
{
    // Each case pairs a raising function with its code and exact printed line; an empty line means
    // nothing is printed, as for ThrowOpenFile given true.
    struct {
        void (*raise)();
        dng_error_code code;
        const char* line;
    } cases[] = {
        {[] { ThrowProgramError("text"); }, dng_error_unknown, "*** Error: Unknown error (text) ***\n"},
        {[] { ThrowNotYetImplemented("x"); }, dng_error_not_yet_implemented, "*** Error: Not yet implemented (x) ***\n"},
        {[] { ThrowSilentError(); }, dng_error_silent, ""},
        {[] { ThrowUserCanceled(); }, dng_error_user_canceled, ""},
        {[] { ThrowMemoryFull(); }, dng_error_memory, "*** Error: Unable to allocate memory ***\n"},
        {[] { ThrowOpenFile("f", true); }, dng_error_open_file, ""},
        {[] { ThrowEndOfFile(); }, dng_error_end_of_file, "*** Error: Unexpected end-of-file ***\n"},
        {[] { ThrowUnsupportedDNG(); }, dng_error_unsupported_dng, "*** Error: DNG version is unsupported ***\n"},
        {[] { ThrowOverflow(); }, dng_error_overflow, "*** Error: Arithmetic overflow/underflow ***\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        std::string printed;
        EXPECT_EQ(testsupport::errorOf(c.raise, &printed), (int32)c.code);
        EXPECT_EQ(printed, c.line);
    }
}

// Runs f, expecting error 100000 with the given detail on the report line.
template <class F>
void expectProgramError(F f, const std::string& detail)
{
    std::string printed;
    EXPECT_EQ(testsupport::errorOf(f, &printed), (int32)dng_error_unknown);
    EXPECT_EQ(printed, "*** Error: Unknown error (" + detail + ") ***\n");
}

TEST(RectOverflow, SizesAndConstructorReportTheirOverflow)
{
    constexpr int32 lo = std::numeric_limits<int32>::min();
    constexpr int32 hi = std::numeric_limits<int32>::max();
    // The span from lo to hi is 2^32 - 1, and the constructor refuses it as an overflow in either
    // direction.
    expectProgramError([] { dng_rect(lo, 0, hi, 1); }, "Overflow in dng_rect constructor");
    expectProgramError([] { dng_rect(0, lo, 1, hi); }, "Overflow in dng_rect constructor");
    // A height of 0x80000000 lies outside the int32 range that the edges take.
    expectProgramError([] { dng_rect(0x80000000u, 1u); }, "Overflow in dng_rect constructor");

    dng_rect r;
    r.t = lo;
    r.b = hi;
    // Edges set directly skip the constructor's check, so H() must detect the overflow itself.
    expectProgramError([&] { (void)r.H(); }, "Overflow computing rectangle height");
    // The width is unaffected because l and r are still zero.
    EXPECT_EQ(r.W(), 0u);
    r = dng_rect();
    r.l = lo;
    r.r = hi;
    expectProgramError([&] { (void)r.W(); }, "Overflow computing rectangle width");

    // Reversed rectangles are empty with zero sizes; wide but computable ones are fine.
    const dng_rect reversed(10, 10, 5, 2);
    // A bottom above the top (5 < 10) gives zero rather than a wrapped huge size.
    EXPECT_EQ(reversed.H(), 0u);
    EXPECT_EQ(reversed.W(), 0u);
    EXPECT_TRUE(reversed.IsEmpty());
    const dng_rect wide(-5, 0, hi - 5, 3);
    // hi - 5 minus -5 is exactly hi, the largest height that still fits, so this rectangle is
    // computable.
    EXPECT_EQ(wide.H(), (uint32)hi);
}

// One-row images of a few samples, filled from a list.
dng_simple_image rowImage(uint32 n, uint32 type) { return dng_simple_image(dng_rect(1u, n), 1, type); }

TEST(CopyArea, ConversionEdgeValues)
{
    const uint16 u16[] = {0, 1, 32768, 65535};
    dng_simple_image a = rowImage(4, ttShort), f = rowImage(4, ttFloat);
    for (int32 c = 0; c < 4; ++c) *a.Buffer().DirtyPixel_uint16(0, c) = u16[c];
    f.Buffer().CopyArea(a.Buffer(), a.Bounds(), 0, 0, 1);
    // Shorts become floats by multiplying by 1/65535, so 65535 maps to exactly 1.0 and 32768 to
    // about 0.50001.
    for (int32 c = 0; c < 4; ++c) EXPECT_EQ(*f.Buffer().ConstPixel_real32(0, c), u16[c] * (1.0f / 65535.0f));
    EXPECT_EQ(*f.Buffer().ConstPixel_real32(0, 3), 1.0f);

    struct {
        float in;
        uint16 out;
    } toShort[] = {{1.0000001f, 65535}, {1.0f, 65535}, {7.0f, 65535}, {-0.2f, 0}, {0.0f, 0},
                   {0.5f, 32768},       {std::nanf(""), 0}, {-std::numeric_limits<float>::infinity(), 0},
                   {std::numeric_limits<float>::infinity(), 65535}, {1.0f / 65535.0f, 1}};
    const uint32 n = sizeof(toShort) / sizeof(toShort[0]);
    dng_simple_image src = rowImage(n, ttFloat), dst = rowImage(n, ttShort);
    for (uint32 c = 0; c < n; ++c) *src.Buffer().DirtyPixel_real32(0, (int32)c) = toShort[c].in;
    // Converting back clamps and rounds. Values above 1 and +infinity give 65535; negatives,
    // -infinity and NaN give 0; 0.5 gives 32768, since 32767.5 rounds up; 1/65535 gives 1.
    dst.Buffer().CopyArea(src.Buffer(), src.Bounds(), 0, 0, 1);
    for (uint32 c = 0; c < n; ++c) {
        SCOPED_TRACE(toShort[c].in);
        EXPECT_EQ(*dst.Buffer().ConstPixel_uint16(0, (int32)c), toShort[c].out);
    }

    const uint8 u8[] = {0, 51, 128, 255};
    dng_simple_image b = rowImage(4, ttByte), g = rowImage(4, ttFloat);
    for (int32 c = 0; c < 4; ++c) *b.Buffer().DirtyPixel_uint8(0, c) = u8[c];
    g.Buffer().CopyArea(b.Buffer(), b.Bounds(), 0, 0, 1);
    // Bytes scale by 1/255 in the same way, so 255 maps to exactly 1.0.
    for (int32 c = 0; c < 4; ++c) EXPECT_EQ(*g.Buffer().ConstPixel_real32(0, c), u8[c] * (1.0f / 255.0f));
    EXPECT_EQ(*g.Buffer().ConstPixel_real32(0, 3), 1.0f);
}

TEST(CopyArea, CopiesOnlyTheAreaAndThePlanesAsked)
{
    // This is 4 rows by 5 columns starting at the origin, matching the loops below.
    const dng_rect bounds(4u, 5u);
    dng_simple_image src(bounds, 3, ttShort), dst(bounds, 3, ttShort);
    for (int32 r = 0; r < 4; ++r)
        for (int32 c = 0; c < 5; ++c)
            for (uint32 p = 0; p < 3; ++p) *src.Buffer().DirtyPixel_uint16(r, c, p) = (uint16)(r * 100 + c * 10 + p);
    // Every plane is first set to 7, so any pixel that CopyArea leaves alone can be detected.
    dst.Buffer().SetConstant(bounds, 0, 3, 7);
    // The bottom and right edges are excluded, so the area is rows 1-2 and columns 1-3.
    const dng_rect area(1, 1, 3, 4);
    dst.Buffer().CopyArea(src.Buffer(), area, 2, 0, 1); // plane 2 of src into plane 0 of dst
    for (int32 r = 0; r < 4; ++r)
        for (int32 c = 0; c < 5; ++c)
            for (uint32 p = 0; p < 3; ++p) {
                // Only plane 0 inside the area changes, and it takes the value of source plane 2
                // at the same row and column.
                const bool inside = p == 0 && r >= 1 && r < 3 && c >= 1 && c < 4;
                EXPECT_EQ(*dst.Buffer().ConstPixel_uint16(r, c, p), inside ? (uint16)(r * 100 + c * 10 + 2) : 7)
                    << r << "," << c << "," << p;
            }
}

TEST(SetConstant, FillsOnlyTheAreaAndPlanes)
{
    const dng_rect bounds(3u, 4u);
    dng_simple_image img(bounds, 2, ttFloat);
    img.Buffer().SetConstant_real32(bounds, 0, 2, 0.25f);
    // The rectangle covers rows 1-2 and columns 2-3 of the 3x4 image, and only plane 1 is
    // overwritten there.
    img.Buffer().SetConstant_real32(dng_rect(1, 2, 3, 4), 1, 1, -1.5f);
    for (int32 r = 0; r < 3; ++r)
        for (int32 c = 0; c < 4; ++c) {
            EXPECT_EQ(*img.Buffer().ConstPixel_real32(r, c, 0), 0.25f);
            EXPECT_EQ(*img.Buffer().ConstPixel_real32(r, c, 1), (r >= 1 && c >= 2) ? -1.5f : 0.25f);
        }
    dng_simple_image bytes(bounds, 1, ttByte);
    // On a byte image the value 200 is stored unchanged.
    bytes.Buffer().SetConstant(bounds, 0, 1, 200);
    EXPECT_EQ(*bytes.Buffer().ConstPixel_uint8(2, 3), 200);
}

} // namespace
