// Writes a synthetic series of mosaic DNGs with known ground truth (exposures, shifts, noise),
// and measures the central flat patch of a DNG.
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <numbers>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/Zaffrel.h"
#include "platform/command_line.h"
#include "platform/paths.h"
#include "platform/utf8_path.h"
#include "sdk/dng.h"
#include "sdk/dng/info.h"
#include "sdk/io/replace_file.h"
#include "sdk/write/image_writer.h"
#include "sdk/write/preview.h"
#include "tools/series/random.h"
#include "tools/series/scene.h"

using namespace series;

namespace {

// Samples run from black 512 to white 16383, a range of 15871 codes, and every frame, the truth
// files and the measurement use these two levels.
constexpr uint16 kBlack = 512;
constexpr uint32 kWhite = 16383;
// The 0 EV exposure time; each frame's scale is its own stored exposure time divided by the stored
// form of this one.
constexpr double kBaseExposureTime = 1.0 / 100.0;
constexpr uint32 kThumbWidth = 256;

// Filled once by parseOptions and then only read; a non-empty measure list selects measuring
// instead of writing a series.
struct Options {
    std::string out;
    // In pixel-shift mode checkPixelShiftOptions overwrites this with the pixel-shift frame count,
    // so --frames has no effect there.
    int frames = 8;
    bool framesGiven = false; // with --measure: the later files average this many frames
    int width = 1200;
    int height = 800;
    uint64_t seed = 1;
    // EV step between neighbouring frames; 0 gives every frame the same exposure time and scale 1.
    double bracket = 0.0;
    bool shift = false;
    double maxShift = 4.0;
    double maxRotate = 0.0;
    bool texture = false;
    int dark = 0;
    int hot = 0; // hot pixels: sensor-fixed, the same in every frame and dark frame
    int iso = 400;
    bool uncompressed = false;
    // 0 means hardware_concurrency when writing a series and 2 threads when measuring.
    int threads = 0;
    std::vector<std::string> measure; // files to measure, each on the first one's scale
    std::vector<std::string> label;   // their labels, by position (empty: the file name)
    int pixelShift = 0; // frames of a pixel-shift sequence, 0 for an ordinary series
    int moveV = 0, moveH = 0; // whole sensor pixels the camera moves half way through the sequence
    int movingPatch = 0;      // the frame (1 = first) in which the first colour patch stands elsewhere
};

void usage(FILE* f)
{
    std::fprintf(f,
                 "Usage: make_series --out DIR [--frames N] [--width W] [--height H] [--seed S]\n"
                 "                   [--bracket EV] [--shift] [--max-shift PX] [--rotate DEG]\n"
                 "                   [--texture] [--dark N] [--hot N] [--iso ISO] [--uncompressed] [--threads N]\n"
                 "       make_series --out DIR --pixelshift N [--width W] [--height H] [--seed S] [--iso ISO]\n"
                 "                   [--camera-move V H] [--moving-patch K]\n"
                 "       make_series --measure FILE [--label TEXT] [--measure FILE [--label TEXT]]... [--frames N]\n"
                 "Writes frame_1.dng .. frame_N.dng (and dark_1.dng ..) and truth.txt into DIR: RGGB,\n"
                 "14-bit samples, black %u, white %u, lossless JPEG. --bracket EV steps the frames by EV\n"
                 "from -EV upwards; --shift moves each frame after the first by a random offset of up to\n"
                 "--max-shift pixels (default 4); --rotate DEG turns each frame after the first by a random\n"
                 "angle of up to DEG degrees about the image centre; --texture gives the background a fine\n"
                 "random pattern to align on; --dark N adds N dark frames; --hot N adds N hot pixels that\n"
                 "stay at their sensor positions in every frame and dark frame (listed in truth.txt).\n"
                 "--pixelshift N (4, 8, 16 or 32) writes a pixel-shift sequence of a scene with colour patches\n"
                 "and gratings, each frame sampled at its sensor position in the sequence (half-pixel steps for\n"
                 "16 and 32), and the full-colour truth at the merged resolution as truth.f32. --camera-move V H\n"
                 "moves the camera V sensor pixels down and H right from the middle of the sequence on.\n"
                 "--moving-patch K moves the first colour patch by a third of its size right and down in\n"
                 "frame K alone (K from 2 on); the truth stays the scene of frame 1.\n"
                 "--measure prints the mean and standard deviation of one colour's samples, black level\n"
                 "removed, in the central flat patch of a DNG. Later files are put on the first file's scale\n"
                 "(its black and white levels) and their noise is given against the first's; with --frames N\n"
                 "also against 1/sqrt(N), what averaging N frames gives.\n",
                 (unsigned)kBlack, (unsigned)kWhite);
}

// Exits with status 2 and never returns, so callers need no else branch; main's exception handlers
// return 1 instead.
[[noreturn]] void fail(const std::string& why)
{
    std::fprintf(stderr, "make_series: %s\n", why.c_str());
    std::exit(2);
}

// The whole text must be the number: "12px" fails because end stops at 'p', an empty string fails
// because end equals text, and errno catches values outside long.
long parseInt(const char* opt, const char* text, long lo, long hi)
{
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno || end == text || *end || v < lo || v > hi)
        fail(std::string(opt) + " needs a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
             ", not '" + text + "'");
    return v;
}

// Same checks as parseInt, plus rejecting nan and inf, which strtod accepts.
double parseReal(const char* opt, const char* text, double lo, double hi)
{
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (errno || end == text || *end || !std::isfinite(v) || v < lo || v > hi)
        fail(std::string(opt) + " needs a number from " + std::to_string(lo) + " to " + std::to_string(hi) + ", not '" +
             text + "'");
    return v;
}

// --- pixel shift -----------------------------------------------------------------------------

void checkPixelShiftOptions(Options& o)
{
    // parseInt has already limited the value to 4..32, so this keeps only the four supported
    // counts, for example rejecting 5.
    if (o.pixelShift != 4 && o.pixelShift != 8 && o.pixelShift != 16 && o.pixelShift != 32)
        fail("--pixelshift needs 4, 8, 16 or 32 frames");
    if (o.bracket != 0.0 || o.shift || o.dark || o.hot) fail("--pixelshift takes no --bracket, --shift, --dark or --hot");
    // The sequence length sets the frame count, and later checks such as --moving-patch compare
    // against this value.
    o.frames = o.pixelShift;
}

// Samples per sensor pixel of the merged image: half-pixel steps double it.
int pixelShiftScale(int frames) { return frames >= 16 ? 2 : 1; }

// Sensor position (v, h) of each frame of the sequence, in units of 1 / pixelShiftScale sensor
// pixels down and right: frame i's pixel (r, c) sees the scene at (r + v / s, c + h / s).
std::vector<std::pair<int, int>> pixelShiftPositions(int frames)
{
    // Positions in half-pixel units, so 0..3 covers two sensor pixels, one 2 x 2 colour cell at
    // scale 2.
    static const int seq16[16][2] = {{0, 0}, {0, 2}, {2, 2}, {2, 0}, {0, 1}, {0, 3}, {2, 3}, {2, 1},
                                     {1, 1}, {1, 3}, {3, 3}, {3, 1}, {1, 0}, {1, 2}, {3, 2}, {3, 0}};
    // Walks the four sites of one colour cell in whole sensor pixels.
    static const int seq4[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    std::vector<std::pair<int, int>> p;
    const bool half = frames >= 16;
    for (int i = 0; i < frames; ++i) {
        const int k = half ? i % 16 : i % 4;
        const int down = half ? 4 * (i / 16) : 2 * (i / 4); // the second half repeats one colour cell lower
        // With 8 frames, frame 5 (i 5) gets k 1 and down 2, so position (2, 1). With 32 frames, i
        // 20 gets k 4 and down 4, so position (4, 1).
        p.emplace_back((half ? seq16[k][0] : seq4[k][0]) + down, half ? seq16[k][1] : seq4[k][1]);
    }
    return p;
}

// Options are read left to right, and a repeated option overwrites the earlier value. Checks that
// involve several options run after the loop, so their order on the command line does not matter.
Options parseOptions(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Consumes the next argument by advancing the loop's i, so the loop does not treat that
        // value as an option.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) fail(a + " needs a value");
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            usage(stdout);
            std::exit(0);
        } else if (a == "--out") o.out = value();
        else if (a == "--frames") {
            o.frames = (int)parseInt("--frames", value(), 1, 1000);
            o.framesGiven = true;
        }
        else if (a == "--width") o.width = (int)parseInt("--width", value(), 64, 30000);
        else if (a == "--height") o.height = (int)parseInt("--height", value(), 64, 30000);
        else if (a == "--seed") o.seed = (uint64_t)parseInt("--seed", value(), 0, 2147483647);
        else if (a == "--bracket") o.bracket = parseReal("--bracket", value(), 0.0, 6.0);
        else if (a == "--shift") o.shift = true;
        else if (a == "--max-shift") o.maxShift = parseReal("--max-shift", value(), 0.0, 6.0);
        else if (a == "--rotate") o.maxRotate = parseReal("--rotate", value(), 0.0, 10.0);
        else if (a == "--texture") o.texture = true;
        else if (a == "--dark") o.dark = (int)parseInt("--dark", value(), 0, 1000);
        else if (a == "--hot") o.hot = (int)parseInt("--hot", value(), 0, 100000);
        else if (a == "--iso") o.iso = (int)parseInt("--iso", value(), 50, 102400);
        else if (a == "--uncompressed") o.uncompressed = true;
        else if (a == "--threads") o.threads = (int)parseInt("--threads", value(), 1, 256);
        else if (a == "--measure") {
            o.measure.push_back(value());
            // An empty label slot is added for each file, so labels stay aligned with measure by
            // index; --label then fills the latest slot.
            o.label.emplace_back();
        } else if (a == "--label") {
            if (o.label.empty()) fail("--label follows the --measure FILE it names");
            o.label.back() = value();
        }
        else if (a == "--pixelshift") o.pixelShift = (int)parseInt("--pixelshift", value(), 4, 32);
        else if (a == "--camera-move") {
            // Takes two values in a row, V then H, each checked separately.
            o.moveV = (int)parseInt("--camera-move", value(), -8, 8);
            o.moveH = (int)parseInt("--camera-move", value(), -8, 8);
        }
        else if (a == "--moving-patch") o.movingPatch = (int)parseInt("--moving-patch", value(), 2, 32);
        else {
            usage(stderr);
            fail("unknown option '" + a + "'");
        }
    }
    // If both --out and --measure are given, main measures and ignores --out.
    if (o.measure.empty() && o.out.empty()) {
        usage(stderr);
        fail("--out DIR or --measure FILE is needed");
    }
    // Runs before the --moving-patch range check, which relies on frames already holding the
    // pixel-shift count.
    if (o.pixelShift) checkPixelShiftOptions(o);
    else if (o.moveV || o.moveH) fail("--camera-move needs --pixelshift");
    if (o.movingPatch && !o.pixelShift) fail("--moving-patch needs --pixelshift");
    if (o.movingPatch > o.frames) fail("--moving-patch names a frame past the sequence");
    // Whole RGGB cells keep the colour of each site the same in every row pair.
    if (o.width % 2 || o.height % 2) fail("--width and --height must be even (whole 2 x 2 colour cells)");
    // The product is computed in double, so even 30000 x 30000 is compared without integer
    // overflow.
    if ((double)o.width * o.height > 400e6) fail("the image is larger than 400 megapixels");
    return o;
}

// Noise model per channel, in the DNG's normalised units: variance = scale * x + offset.
struct Noise {
    // Used for the rendered noise, the DNG NoiseProfile tag and truth.txt, so all three agree.
    double scale, offset;
};

Noise noiseForIso(int iso)
{
    // ISO 400 gives gain 4, so scale is 4.8e-5 and offset is 2e-8 + 6.4e-8 = 8.4e-8. The
    // signal-dependent part grows with gain and the constant part with gain squared.
    const double gain = iso / 100.0;
    return {1.2e-5 * gain, 2e-8 + 4e-9 * gain * gain};
}

// Built in writeSeries, then read by the renderers, writeFrame and the truth writers; the fields
// stay unchanged after the list is built.
struct Frame {
    std::string file;
    bool dark = false;
    double bias = 0.0;       // EV relative to the middle frame
    dng_urational exposure;  // as stored in EXIF
    double scale = 1.0;      // signal relative to the 0 EV frame (ratio of stored exposure times)
    double dx = 0.0, dy = 0.0; // scene content moved right and down by this much, in pixels
    double angle = 0.0;        // and turned by this many degrees about the image centre, +x towards +y
    int index = 0;           // 0-based position among all written files (for the random streams)
};

// Splits rows into n contiguous bands, one thread each, and calls band(r0, r1) on each. For
// example, 800 rows and 8 threads give n = min(8, 50) = 8, and band 3 covers rows 300 to 399.
// Fewer than 32 rows always get a single band.
void runRows(int rows, int threads, const std::function<void(int, int)>& band)
{
    const int n = std::max(1, std::min(threads, rows / 16));
    std::vector<std::thread> pool;
    for (int t = 0; t < n; ++t) {
        // The 64-bit product keeps rows * t from overflowing int for tall images.
        const int r0 = (int)((int64_t)rows * t / n), r1 = (int)((int64_t)rows * (t + 1) / n);
        pool.emplace_back(band, r0, r1);
    }
    // Joining before return keeps the caller's captured locals alive while the bands run.
    for (auto& th : pool) th.join();
}

// Where the frame's pixel centred on (x, y) looks in the scene (the reference frame's pixels):
// the inverse of turning the content about the image centre and then moving it.
void scenePosition(const Options& o, const Frame& f, double x, double y, double& sx, double& sy)
{
    // Coordinates are relative to the image centre; with width 1200, cx is 599.5.
    const double cx = 0.5 * (o.width - 1), cy = 0.5 * (o.height - 1);
    const double qx = x - cx - f.dx, qy = y - cy - f.dy;
    if (f.angle == 0.0) {
        // Without rotation this is a plain shift: dx 2 maps frame pixel x 10 to scene x 8.
        sx = qx + cx;
        sy = qy + cy;
        return;
    }
    // Rotates by -angle, undoing the turn that was applied to the content before it was moved.
    const double a = f.angle * std::numbers::pi / 180.0, s = std::sin(a), c = std::cos(a);
    sx = qx * c + qy * s + cx;
    sy = qy * c - qx * s + cy;
}

// Added to the pixel's signal, so a hot pixel also shows in dark frames, which have signal 0.
constexpr double kHotLevel = 0.25; // a hot pixel's own signal, whatever the exposure

struct HotPixel {
    int row, column;
};

// Hot pixels from their own random stream, away from the edges where alignment clears the border.
std::vector<HotPixel> hotPixels(const Options& o)
{
    std::vector<HotPixel> hot;
    // Depends only on the seed, so renderMosaic for every frame and writeTruth get the same list.
    // Rows fall in margin .. height - margin - 1.
    RowRandom r(o.seed, 0xFFFFFFFDull, 0);
    const int margin = 16;
    for (int k = 0; k < o.hot; ++k) {
        const int row = margin + (int)(r.Uniform() * (o.height - 2 * margin));
        const int column = margin + (int)(r.Uniform() * (o.width - 2 * margin));
        hot.push_back({row, column});
    }
    return hot;
}

// The mosaic samples of one frame: the shifted, exposed scene with noise that follows the model,
// plus the sensor's hot pixels.
AutoPtr<dng_image> renderMosaic(const Options& o, const Scene& scene, const Frame& f, const Noise& noise, int threads)
{
    // Hot columns are grouped by row, so each pixel checks only the hot pixels of its own row.
    std::vector<std::vector<int>> hotColumns((size_t)o.height);
    for (const HotPixel& p : hotPixels(o)) hotColumns[(size_t)p.row].push_back(p.column);
    // One plane of 16-bit samples, the CFA mosaic.
    AutoPtr<dng_image> img(new dng_simple_image(dng_rect((uint32)o.height, (uint32)o.width), 1, ttShort));
    dng_pixel_buffer& buf = img->Buffer();
    const double range = (double)kWhite - kBlack;
    runRows(o.height, threads, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r) {
            // The stream depends on seed, file index and row only, so the output is the same for
            // any thread count or band split.
            RowRandom rnd(o.seed, (uint64_t)f.index, (uint64_t)r);
            uint16* row = buf.DirtyPixel_uint16(r, 0);
            for (int c = 0; c < o.width; ++c) {
                // Red at (even, even) gives 0, blue at (odd, odd) gives 2, and the two mixed sites
                // give 1 (green).
                const int k = (r & 1) + (c & 1); // RGGB: 0 red, 1 green, 2 blue
                double s = 0.0;
                if (!f.dark) {
                    double sx, sy;
                    scenePosition(o, f, c, r, sx, sy);
                    // Negative channel values are clipped to 0, which keeps the variance scale * s
                    // + offset positive.
                    s = std::max(0.0, f.scale * Camera::Channel(k, scene.At(sx, sy)));
                }
                for (int hc : hotColumns[(size_t)r])
                    if (hc == c) s += kHotLevel;
                // Dark frames, with s = 0, get only the offset (read) noise, plus any hot pixel's
                // shot noise.
                const double x = s + std::sqrt(noise.scale * s + noise.offset) * rnd.Normal();
                // Rounds to the nearest code: x 0.5 gives 512 + 7935.5 + 0.5 = 8448. Noise below
                // black still lands below 512, down to the clamp at 0.
                const double v = std::floor(kBlack + x * range + 0.5);
                row[c] = (uint16)std::clamp(v, 0.0, (double)kWhite);
            }
        }
    });
    return img;
}

// A small sRGB rendering of the frame for IFD 0.
AutoPtr<dng_image> renderThumbnail(const Options& o, const Scene& scene, const Frame& f)
{
    // At most 256 wide, keeping the aspect ratio: 1200 x 800 gives 256 x round(170.67) = 171.
    const uint32 tw = std::min<uint32>(kThumbWidth, (uint32)o.width);
    const uint32 th = std::max<uint32>(1, (uint32)std::lround((double)o.height * tw / o.width));
    AutoPtr<dng_image> img(new dng_simple_image(dng_rect(th, tw), 3, ttByte));
    // The sRGB transfer curve, after clamping to 0..1.
    auto encode = [](double v) {
        v = std::clamp(v, 0.0, 1.0);
        v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
        return (uint8)std::lround(v * 255.0);
    };
    for (uint32 r = 0; r < th; ++r)
        for (uint32 c = 0; c < tw; ++c) {
            Rgb v{};
            if (!f.dark) {
                double x, y;
                // Maps the centre of the thumbnail pixel to full-resolution pixel coordinates
                // before looking through the frame's shift and rotation.
                scenePosition(o, f, (c + 0.5) * o.width / tw - 0.5, (r + 0.5) * o.height / th - 0.5, x, y);
                v = scene.At(x, y);
            }
            // The exposure scale makes bracketed thumbnails differ in brightness the way their raw
            // data do.
            const double s = f.scale;
            *img->Buffer().DirtyPixel_uint8((int32)r, (int32)c, 0) = encode(v.r * s);
            *img->Buffer().DirtyPixel_uint8((int32)r, (int32)c, 1) = encode(v.g * s);
            *img->Buffer().DirtyPixel_uint8((int32)r, (int32)c, 2) = encode(v.b * s);
        }
    return img;
}

std::string dateTime(int secondsAfter)
{
    char buf[32];
    // Minutes and seconds come from the file index, so consecutive files are one second apart; the
    // time wraps after 3600 files.
    std::snprintf(buf, sizeof buf, "2024:05:18 10:%02d:%02d", (secondsAfter / 60) % 60, secondsAfter % 60);
    return buf;
}

void writeFrame(const Options& o, Zaffrel& z, const Scene& scene, const Frame& f, const Noise& noise)
{
    // Builds the negative's colour model and EXIF first, then the raw data and the preview, and
    // writes them together at the end.
    dng_negative n;
    n.SetBayerRGGB();
    n.SetWhiteLevel(kWhite);
    n.fMake = "Synthetic";
    n.fModel = "Series Camera";
    n.fUniqueCameraModel = "Synthetic Series Camera";
    n.fDateTime = dateTime(f.index);
    double cm[3][3];
    Camera::ColorMatrix(cm);
    dng_matrix m(3, 3);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m[r][c] = cm[r][c];
    n.fProfile.fColorMatrix1 = m;
    n.fProfile.fCalibrationIlluminant1 = 21; // D65
    dng_vector neutral(3);
    for (int k = 0; k < 3; ++k) neutral[k] = Camera::kNeutral[k];
    n.SetCameraNeutral(neutral);
    // The same noise function for all three colour planes, matching the renderer's model.
    n.SetNoiseProfile(dng_noise_profile(std::vector<dng_noise_function>(3, dng_noise_function(noise.scale, noise.offset))));

    dng_exif& exif = n.Metadata().GetExif();
    exif.fExposureTime = f.exposure;
    // APEX shutter speed, -log2 of the time: 1/100 s gives about 6.644.
    exif.fShutterSpeedValue.Set_real64(-std::log2(f.exposure.As_real64()), 1000000);
    exif.fFNumber = dng_urational(8, 1);
    exif.fApertureValue = dng_urational(6, 1);
    exif.fISOSpeedRatings[0] = (uint32)o.iso;
    // Bias -1.5 gives -150/100, while a whole bias such as 2 gives 2/1 because 200 % 100 is 0.
    const int32 hundredths = (int32)std::lround(f.bias * 100.0);
    exif.fExposureBiasValue = hundredths % 100 ? dng_srational(hundredths, 100) : dng_srational(hundredths / 100, 1);
    exif.fDateTimeOriginal = dateTime(f.index);

    // Falls back to one thread if the context reports fewer than one.
    AutoPtr<dng_image> raw = renderMosaic(o, scene, f, noise, std::max(1, z.threads));
    n.SetRawImageToSave(raw, kBlack, 0);
    n.RecomputeRawDataUniqueID(*z.host);

    dng_preview_list previews;
    auto* thumb = new dng_image_preview();
    // Release hands the pointer to SetImage, so the AutoPtr no longer deletes the thumbnail.
    thumb->SetImage(*z.host, renderThumbnail(o, scene, f).Release());
    thumb->fInfo.fApplicationName = "make_series";
    thumb->fInfo.fColorSpace = previewColorSpace_sRGB;
    previews.Append(thumb);

    const std::string path = platform::joinPath(o.out, f.file);
    dng_replace_file out(path.c_str());
    dng_image_writer().WriteDNG(*z.host, out.Stream(), n, n.Metadata(), &previews, DNGVersion(1, 4, 0, 0),
                                o.uncompressed);
    // Commit runs only after WriteDNG returns; an exception from WriteDNG skips it and reaches
    // main's handler.
    out.Commit();
}

// Prints the stored fraction as it is, for example 1/100, without reducing it.
std::string rationalText(const dng_urational& r) { return std::to_string(r.n) + "/" + std::to_string(r.d); }

// Opens truth.txt and writes what every kind of series states first: its title, the sample
// scale, the explanations the caller adds, then the sensor's size, levels and noise.
std::ofstream openTruth(const Options& o, const char* title, std::initializer_list<const char*> explanations,
                        const char* sensorLines, const Noise& noise)
{
    // Returns the open stream, so each caller appends its own lines after this common header.
    // sensorLines is written verbatim and must end in a newline.
    const std::string path = platform::joinPath(o.out, "truth.txt");
    std::ofstream t(platform::pathFromUtf8(path));
    if (!t) fail("cannot write " + path);
    t << "# " << title << " written by make_series\n";
    t << "# x = (sample - black) / (white - black); noise variance = scale * x + offset\n";
    for (const char* e : explanations) t << "# " << e << "\n";
    char line[256];
    // The fixed format with two ints and an ISO number stays well within the 256-byte buffer.
    std::snprintf(line, sizeof line, "size %d %d\ncfa RGGB\nblack %u\nwhite %u\niso %d\n", o.width, o.height,
                  (unsigned)kBlack, (unsigned)kWhite, o.iso);
    t << line << sensorLines;
    std::snprintf(line, sizeof line, "noise_profile %.9g %.9g\n", noise.scale, noise.offset);
    t << line;
    return t;
}

void writeTruth(const Options& o, const Scene& scene, const std::vector<Frame>& frames, const Noise& noise)
{
    // Only the ordinary series states the f-number; the pixel-shift header passes an empty string.
    std::ofstream t = openTruth(
        o, "Ground truth of a synthetic series",
        {"shift_x, shift_y: the scene content of the frame lies this many pixels right and down of frame 1",
         "angle: degrees the content is turned about the image centre before the shift, +x towards +y"},
        "fnumber 8\n", noise);
    char line[512];
    // Margin 0, unlike the measuring margin used by measureFile.
    const Rect c = centralPatch(o.width, o.height, 0);
    std::snprintf(line, sizeof line, "central_patch top %d left %d bottom %d right %d\n", c.top, c.left, c.bottom, c.right);
    t << line;
    const Rect h = scene.HighlightPatch(0);
    std::snprintf(line, sizeof line, "highlight_patch top %d left %d bottom %d right %d level %g\n", h.top, h.left,
                  h.bottom, h.right, kHighlightGrey);
    t << line;
    // Every flat grey patch (the central one and the highlight among them), in whole pixels.
    for (const Scene::Layer& l : scene.Layers()) {
        // Only flat layers with equal red, green and blue count as grey. ceil and floor keep the
        // box to pixels wholly inside the layer: x0 10.3 and x1 20.7 give left 11 and right 20.
        if (l.fill != Scene::Fill::flat || l.a.r != l.a.g || l.a.g != l.a.b) continue;
        std::snprintf(line, sizeof line, "grey_patch top %d left %d bottom %d right %d level %g\n", (int)std::ceil(l.y0),
                      (int)std::ceil(l.x0), (int)std::floor(l.y1), (int)std::floor(l.x1), l.a.r);
        t << line;
    }
    // The per-channel signal the grey patch gives at 0 EV; frame f's expected level is this times
    // f.scale.
    Rgb grey{kCentralGrey, kCentralGrey, kCentralGrey};
    std::snprintf(line, sizeof line, "central_patch_signal_0ev %.6f %.6f %.6f\n", Camera::Channel(0, grey),
                  Camera::Channel(1, grey), Camera::Channel(2, grey));
    t << line;
    // Produces the same list renderMosaic used, since hotPixels depends only on the seed and the
    // counts.
    for (const HotPixel& p : hotPixels(o)) {
        std::snprintf(line, sizeof line, "hot_pixel row %d column %d level %g\n", p.row, p.column, kHotLevel);
        t << line;
    }
    // Written in file order, ordinary frames first and dark frames last.
    for (const Frame& f : frames) {
        if (f.dark) {
            std::snprintf(line, sizeof line, "dark %s exposure_time %s\n", f.file.c_str(), rationalText(f.exposure).c_str());
        } else {
            std::snprintf(line, sizeof line, "frame %s bias %.4g exposure_time %s scale %.9g shift_x %.3f shift_y %.3f angle %.4f\n",
                          f.file.c_str(), f.bias, rationalText(f.exposure).c_str(), f.scale, f.dx, f.dy, f.angle);
        }
        t << line;
    }
    // flush reports any earlier failed write as well, since the stream's error state is sticky.
    if (!t.flush()) fail("cannot write truth.txt in " + o.out);
}

// Angles come from their own stream, so adding rotation leaves a series' shifts unchanged.
double randomAngle(const Options& o, int frame)
{
    RowRandom r(o.seed, 0xFFFFFFFEull, (uint64_t)frame);
    // Uniform in [-maxRotate, maxRotate], rounded to 1e-4 degrees so the %.4f value in truth.txt
    // equals the angle that was rendered. With maxRotate 2, Uniform 0.75 gives 1 degree.
    return std::round((2.0 * r.Uniform() - 1.0) * o.maxRotate * 10000.0) / 10000.0;
}

// truth.txt for a pixel-shift sequence, and truth.f32: the sensor channels each merged pixel
// should hold (rows top to bottom, red, green and blue of a pixel together, float32 little-endian,
// in units of x at 0 EV). Merged pixel (R, C) stands at sensor position (R / s, C / s) and, like
// every sample, averages the scene over one sensor pixel.
void writePixelShiftTruth(const Options& o, const Scene& scene, const std::vector<Frame>& frames, const Noise& noise)
{
    // 16 and 32 frames give s = 2, so a 1200 x 800 sensor gives a 2400 x 1600 truth image.
    const int s = pixelShiftScale(o.frames);
    const int W = o.width * s, H = o.height * s;
    std::vector<float> truth((size_t)W * H * 3);
    // Uses its own thread count, hardware_concurrency when --threads is 0, taking at least 1.
    runRows(H, std::max(1, o.threads ? o.threads : (int)std::thread::hardware_concurrency()), [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r)
            for (int c = 0; c < W; ++c) {
                // Merged pixel (r, c) looks at sensor position (r / s, c / s), the same scene
                // lookup the frames use.
                const Rgb v = scene.At((double)c / s, (double)r / s);
                for (int k = 0; k < 3; ++k) truth[((size_t)r * W + c) * 3 + k] = (float)Camera::Channel(k, v);
            }
    });
    // The floats are written in host byte order, so the file is little-endian as described only on
    // such hosts; the build stops on any other.
    static_assert(std::endian::native == std::endian::little);
    const std::string image = platform::joinPath(o.out, "truth.f32");
    {
        std::ofstream f(platform::pathFromUtf8(image), std::ios::binary);
        f.write((const char*)truth.data(), (std::streamsize)(truth.size() * sizeof(float)));
        if (!f.flush()) fail("cannot write " + image);
    }

    std::ofstream t = openTruth(
        o, "Ground truth of a synthetic pixel-shift sequence",
        {"position v h: frame's pixel (r, c) sees the scene at (r + v / scale, c + h / scale) sensor pixels",
         "camera_move v h from_frame k: from frame k on the camera stands v sensor pixels lower and h to the right",
         "shift_x, shift_y: the frame's content lies this many sensor pixels right and down of frame 1's",
         "truth.f32: float32 little-endian, rows of width x 3 (red, green, blue sensor channels, units of x)"},
        "", noise);
    char line[512];
    std::snprintf(line, sizeof line, "pixelshift %d scale %d\ntruth_image truth.f32 width %d height %d planes 3\n",
                  o.frames, s, W, H);
    t << line;
    // For 8 frames this prints 5, the first 1-based frame with 2 * i >= 8 (i = 4), matching the
    // move in writeSeries.
    std::snprintf(line, sizeof line, "camera_move %d %d from_frame %d\n", o.moveV, o.moveH, o.frames / 2 + 1);
    t << line;
    if (o.movingPatch) {
        // The box, in merged pixels, that holds the patch where it stands and where frame K saw it.
        const Scene::Layer& l = scene.Layers().front();
        const double dx = (l.x1 - l.x0) / 3.0, dy = (l.y1 - l.y0) / 3.0;
        std::snprintf(line, sizeof line, "moving_patch frame %d top %d left %d bottom %d right %d\n", o.movingPatch,
                      (int)std::floor(l.y0 * s), (int)std::floor(l.x0 * s), (int)std::ceil((l.y1 + dy) * s),
                      (int)std::ceil((l.x1 + dx) * s));
        t << line;
    }
    // Gratings in merged pixels, with their period in sensor pixels.
    for (const Scene::Layer& l : scene.Layers()) {
        // Only sine gratings are listed. ceil and floor keep their box inside the layer once
        // scaled to merged pixels.
        if (l.fill != Scene::Fill::sineAcross) continue;
        std::snprintf(line, sizeof line, "grating top %d left %d bottom %d right %d period %g\n",
                      (int)std::ceil(l.y0 * s), (int)std::ceil(l.x0 * s), (int)std::floor(l.y1 * s),
                      (int)std::floor(l.x1 * s), l.period);
        t << line;
    }
    // Indices line up with frames because pixel-shift sequences have no dark frames.
    const auto positions = pixelShiftPositions(o.frames);
    for (size_t i = 0; i < frames.size(); ++i) {
        std::snprintf(line, sizeof line, "frame %s exposure_time %s position %d %d shift_x %.3f shift_y %.3f\n",
                      frames[i].file.c_str(), rationalText(frames[i].exposure).c_str(), positions[i].first,
                      positions[i].second, frames[i].dx, frames[i].dy);
        t << line;
    }
    if (!t.flush()) fail("cannot write truth.txt in " + o.out);
}

int writeSeries(const Options& o)
{
    std::error_code ec;
    // The error_code form keeps create_directories from throwing; the directory check below
    // catches failures, including a path that is an existing file.
    std::filesystem::create_directories(platform::pathFromUtf8(o.out), ec);
    if (ec || !std::filesystem::is_directory(platform::pathFromUtf8(o.out))) fail("cannot make the folder " + o.out);

    const Noise noise = noiseForIso(o.iso);
    dng_exif timing;
    // The stored rational can differ from 0.01 s. Taking the ratio of stored values makes each
    // scale agree with the EXIF exposure times.
    timing.SetExposureTime(kBaseExposureTime, false);
    const dng_urational baseTime = timing.fExposureTime;

    std::vector<Frame> frames;
    // One stream for all frames, drawn two values per shifted frame in frame order, so frame i's
    // shift depends on the frames before it.
    RowRandom shifts(o.seed, 0xFFFFFFFFull, 0);
    // With 3 frames and --bracket 2, middle is 1 and the biases are -2, 0 and 2; with an even
    // count the middle is the lower of the two central frames.
    const int middle = (o.frames - 1) / 2;
    for (int i = 0; i < o.frames; ++i) {
        Frame f;
        f.file = "frame_" + std::to_string(i + 1) + ".dng";
        f.index = i;
        f.bias = o.bracket * (i - middle) + 0.0; // never -0
        dng_exif e;
        e.SetExposureTime(kBaseExposureTime * std::pow(2.0, f.bias), false);
        f.exposure = e.fExposureTime;
        // Bias 1 stored as 1/50 gives scale 2; the rounding of the stored time carries into scale.
        f.scale = f.exposure.As_real64() / baseTime.As_real64();
        if (o.shift && i > 0) {
            // Uniform in [-maxShift, maxShift], rounded to 1/1000 pixel so the %.3f value in
            // truth.txt equals what was rendered.
            f.dx = std::round((2.0 * shifts.Uniform() - 1.0) * o.maxShift * 1000.0) / 1000.0;
            f.dy = std::round((2.0 * shifts.Uniform() - 1.0) * o.maxShift * 1000.0) / 1000.0;
        }
        if (o.maxRotate > 0.0 && i > 0) f.angle = randomAngle(o, i);
        frames.push_back(f);
    }
    if (o.pixelShift) {
        const auto positions = pixelShiftPositions(o.frames);
        const double s = pixelShiftScale(o.frames);
        for (int i = 0; i < o.frames; ++i) {
            // The second half of the sequence is taken with the camera moved.
            const bool moved = 2 * i >= o.frames;
            // The content moves opposite to the sensor. With 16 frames, frame 2 at position (0, 2)
            // and s 2 gets dx -1 and dy -0, which the + 0.0 turns into 0.
            frames[i].dx = -(positions[i].second / s + (moved ? o.moveH : 0)) + 0.0;
            frames[i].dy = -(positions[i].first / s + (moved ? o.moveV : 0)) + 0.0;
        }
    }
    for (int i = 0; i < o.dark; ++i) {
        Frame f;
        f.file = "dark_" + std::to_string(i + 1) + ".dng";
        // Dark frames continue the index after the ordinary frames, so their noise streams and
        // timestamps differ from those of every frame.
        f.index = o.frames + i;
        f.dark = true;
        f.exposure = baseTime;
        frames.push_back(f);
    }

    ZaffrelCtx opts;
    if (o.threads) opts.threads = o.threads;
    else opts.threads = (int32)std::max(1u, std::thread::hardware_concurrency());
    Zaffrel z(opts);
    // A pixel-shift scene takes no --texture.
    const Scene scene = o.pixelShift ? Scene::PixelShift(o.width, o.height) : Scene(o.width, o.height, o.texture);
    const Scene::Layer& patch = scene.Layers().front();
    // Always built; it is used only for the one frame whose 1-based number equals movingPatch.
    // With movingPatch 0 that never happens, since f.index + 1 is at least 1.
    const Scene moved = scene.WithLayerMoved(0, (patch.x1 - patch.x0) / 3.0, (patch.y1 - patch.y0) / 3.0);
    for (const Frame& f : frames) {
        writeFrame(o, z, o.movingPatch == f.index + 1 && !f.dark ? moved : scene, f, noise);
        // The temporary strings behind the c_str pointers live until the end of this full
        // expression, so printf reads valid text.
        std::printf("%s: %s, %s s, %+g EV%s%s\n", platform::joinPath(o.out, f.file).c_str(),
                    f.dark ? "dark frame" : "frame", rationalText(f.exposure).c_str(), f.bias,
                    (f.dx != 0.0 || f.dy != 0.0) ? (", shifted by " + std::to_string(f.dx) + ", " + std::to_string(f.dy)).c_str() : "",
                    f.angle != 0.0 ? (", turned by " + std::to_string(f.angle) + " deg").c_str() : "");
    }
    if (o.pixelShift) writePixelShiftTruth(o, scene, frames, noise);
    else writeTruth(o, scene, frames, noise);
    return 0;
}

// --- measuring -------------------------------------------------------------------------------

struct PatchNoise {
    // Filled by measureFile; the black and white fields hold the file's own levels for the
    // measured site.
    std::string where;     // the patch and the colour measured
    unsigned long long count = 0;
    double mean = 0, sd = 0; // in units of the file's range: 0 at black, 1 at white
    double black = 0, white = 0;
};

PatchNoise measureFile(dng_host& host, const std::string& file)
{
    // Checked first so a missing file gives a plain message rather than an SDK exception.
    if (!std::filesystem::is_regular_file(platform::pathFromUtf8(file))) fail("cannot open " + file);
    dng_file_stream s(file.c_str());
    dng_info info;
    // Parsing, validating, reading and building stage 2 run in this order, so the samples below
    // are the stage-2 linearised values.
    info.Parse(host, s);
    info.PostParse(host);
    if (!info.IsValidDNG()) fail(file + " is not a DNG we can read: " + info.InvalidReason());
    AutoPtr<dng_negative> n(host.Make_dng_negative());
    n->Parse(host, s, info);
    n->PostParse(host, s, info);
    n->ReadStage1Image(host, s, info);
    n->BuildStage2Image(host);
    const dng_image& img = *n->Stage2Image();
    const uint32 planes = img.Planes();
    const int width = (int)img.Width(), height = (int)img.Height();

    // The colour: green on the red rows of a mosaic, else the second plane.
    int cellRow = 0, cellCol = 0, rowStep = 1, colStep = 1;
    // Non-mosaic data is measured in plane 1, or plane 0 if there is only one plane.
    uint32 plane = planes > 1 ? 1 : 0;
    std::string colour = planes > 1 ? "plane 1 (green)" : "plane 0";
    if (n->HasMosaic() && planes == 1) {
        const dng_mosaic_info& m = *n->GetMosaicInfo();
        rowStep = m.fCFAPatternSize.v;
        colStep = m.fCFAPatternSize.h;
        bool found = false;
        // Picks the first green site in a row that also has red, or in the last row if none does.
        // For RGGB, row 0 has red at column 0, so it gives row 0, column 1.
        for (int r = 0; r < rowStep && !found; ++r) {
            bool hasRed = false;
            for (int c = 0; c < colStep; ++c) hasRed = hasRed || m.fCFAPattern[r][c] == 0;
            for (int c = 0; c < colStep && !found; ++c)
                if (m.fCFAPattern[r][c] == 1 && (hasRed || r == rowStep - 1)) {
                    cellRow = r;
                    cellCol = c;
                    found = true;
                }
        }
        if (!found) fail(file + " has no green sites in its colour filter pattern");
        char buf[96];
        std::snprintf(buf, sizeof buf, "green sites at row %d, column %d of each %d x %d cell", cellRow, cellCol, rowStep,
                      colStep);
        colour = buf;
    }

    const Rect p = centralPatch(width, height, kMeasureMargin);
    // At least two cells in each direction, so count is at least 2 and the n - 1 below is never 0.
    if (p.Height() < 2 * rowStep || p.Width() < 2 * colStep) fail(file + " is too small to measure");

    // Back from stage 2 to [0, 1] of black to white.
    PatchNoise r;
    const dng_point rep = n->fRawBlackLevelRepeat;
    // Black level of the chosen site within the black-level repeat; with a 1 x 1 repeat this is
    // just the plane's entry.
    r.black = n->fRawBlackLevel[((cellRow % rep.v) * rep.h + cellCol % rep.h) * planes + plane];
    // The plane index is capped at 3.
    r.white = n->fRawWhiteLevel[std::min<uint32>(plane, 3)];
    const bool isFloat = img.PixelType() == ttFloat;
    const real64 b2 = n->Stage3BlackLevel();
    double sum = 0, sum2 = 0;
    for (int row = p.top; row < p.bottom; ++row) {
        // Keeps only the rows and columns at the chosen site of each CFA cell.
        if (((row % rowStep) + rowStep) % rowStep != cellRow) continue;
        for (int c = p.left; c < p.right; ++c) {
            if (((c % colStep) + colStep) % colStep != cellCol) continue;
            // Float stage-2 values are used as they are. 16-bit ones are mapped from the stage-3
            // black level b2..65535 onto 0..1.
            const double x = isFloat ? *img.Buffer().ConstPixel_real32(row, c, plane)
                                     : (*img.Buffer().ConstPixel_uint16(row, c, plane) - b2) / (65535.0 - b2);
            sum += x;
            sum2 += x * x;
            ++r.count;
        }
    }
    r.mean = sum / r.count;
    // Sample variance, sum of x squared minus sum times mean over n - 1; max(0) absorbs rounding
    // that would make it slightly negative.
    r.sd = std::sqrt(std::max(0.0, (sum2 - sum * r.mean) / (r.count - 1)));
    char where[160];
    std::snprintf(where, sizeof where, "central flat patch (rows %d-%d, columns %d-%d), %s", p.top, p.bottom - 1, p.left,
                  p.right - 1, colour.c_str());
    r.where = where;
    return r;
}

// Prints every file's patch on the first file's scale, so that a 14-bit frame and a 16-bit merge
// of it read alike; the later files' noise is given against the first's.
int measure(const Options& o)
{
    ZaffrelCtx opts;
    opts.threads = o.threads ? o.threads : 2;
    Zaffrel z(opts);
    std::vector<PatchNoise> m;
    for (const std::string& f : o.measure) m.push_back(measureFile(*z.host, f));
    // Every file's mean and deviation are multiplied by the first file's range. A first file with
    // levels 512 to 16383 turns a mean of 0.1 into 1587.1.
    const double range = m[0].white - m[0].black;
    for (size_t i = 0; i < m.size(); ++i) {
        const std::string& name = o.label[i].empty() ? o.measure[i] : o.label[i];
        const double mean = m[i].mean * range, sd = m[i].sd * range;
        std::printf("%s: %s, %llu samples: mean %.2f, standard deviation %.2f", name.c_str(), m[i].where.c_str(),
                    m[i].count, mean, sd);
        // The level note describes each file's own levels, or says that they were rescaled.
        if (i == 0 || (m[i].black == m[0].black && m[i].white == m[0].white))
            std::printf(" (black level %g removed, white level %g)", m[i].black, m[i].white);
        else
            std::printf(" (its black %g to white %g put on the first file's %g to %g)", m[i].black, m[i].white,
                        m[0].black, m[0].white);
        // Mean over deviation; 0 when the deviation is 0.
        std::printf(", signal to noise %.1f\n", sd > 0 ? mean / sd : 0.0);
    }
    // Ratios are printed only when the first file has noise to divide by. With --frames 4 the
    // expected ratio is 1/sqrt(4) = 0.5.
    if (m.size() > 1 && m[0].sd > 0)
        for (size_t i = 1; i < m.size(); ++i) {
            const std::string& name = o.label[i].empty() ? o.measure[i] : o.label[i];
            std::printf("%s: noise %.3f of the first file's", name.c_str(), m[i].sd / m[0].sd);
            if (o.framesGiven)
                std::printf(" (averaging %d frames gives 1/sqrt(%d) = %.3f)", o.frames, o.frames,
                            1.0 / std::sqrt((double)o.frames));
            std::printf("\n");
        }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // args must outlive utf8Argv, whose pointers point into its strings.
    std::vector<std::string> args = platform::utf8Arguments(argc, argv);
    std::vector<char*> utf8Argv;
    for (std::string& a : args) utf8Argv.push_back(a.data());
    // Parsed outside the try: option errors exit through fail with status 2 before any SDK work.
    const Options o = parseOptions((int)args.size(), utf8Argv.data());
    try {
        // The SDK's errors carry only a code, so it is printed apart from standard exceptions;
        // both paths return 1.
        return o.measure.empty() ? writeSeries(o) : measure(o);
    } catch (const dng_exception& e) {
        std::fprintf(stderr, "make_series: failed with error %d\n", (int)e.ErrorCode());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_series: %s\n", e.what());
        return 1;
    }
}
