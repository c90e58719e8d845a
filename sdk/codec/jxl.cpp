// JPEG XL tiles through libjxl: naked codestreams, 1 to 4 channels (grey or RGB, plus alpha).
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <jxl/decode.h>
#include <jxl/encode.h>
#include <jxl/thread_parallel_runner.h>

#include "sdk/codec/codecs.h"
#include "sdk/core/errors.h"

namespace codec {
namespace {

// Owns a libjxl thread-pool runner, created only when more than one thread is asked for. Otherwise
// handle stays null and no runner is set.
struct Runner {
    void* handle = nullptr;
    explicit Runner(uint32 threads)
    {
        if (threads > 1) handle = JxlThreadParallelRunnerCreate(nullptr, threads);
    }
    ~Runner()
    {
        if (handle) JxlThreadParallelRunnerDestroy(handle);
    }
};

// Owns a libjxl encoder for one encode. enc is null where creation failed, and encode checks that
// before using it.
struct Encoder {
    JxlEncoder* enc = JxlEncoderCreate(nullptr);
    ~Encoder() { JxlEncoderDestroy(enc); }
};

// Owns a libjxl decoder in the same way; decode checks dec for null before using it.
struct Decoder {
    JxlDecoder* dec = JxlDecoderCreate(nullptr);
    ~Decoder() { JxlDecoderDestroy(dec); }
};

// Widened to 64 bits so that the two halves of an extended box length can be joined.
uint64 be32(const uint8* p) { return ((uint64)p[0] << 24) | ((uint64)p[1] << 16) | ((uint64)p[2] << 8) | p[3]; }

// libjxl wraps 16-bit data in a container (for its level box) even when asked not to; the tiles
// hold the bare codestream, so the codestream boxes are unpacked here.
std::vector<uint8> nakedCodestream(const std::vector<uint8>& file)
{
    // Input under two bytes, or input that already starts with the signature checked at the end,
    // is returned unchanged.
    if (file.size() < 2 || (file[0] == 0xFF && file[1] == 0x0A)) return file;
    std::vector<uint8> cs;
    size_t pos = 0;
    // Each box starts with a 32-bit big-endian length and a four-byte type. A tail shorter than
    // eight bytes is ignored.
    while (pos + 8 <= file.size()) {
        uint64 len = be32(&file[pos]);
        size_t header = 8;
        // Length 1 means a 64-bit length follows the type, making a 16-byte header. Length 0 means
        // the box runs to the end of the data.
        if (len == 1) {
            if (pos + 16 > file.size()) break;
            len = (be32(&file[pos + 8]) << 32) | be32(&file[pos + 12]);
            header = 16;
        } else if (len == 0) {
            len = file.size() - pos;
        }
        // A length under its header or past the data is refused, so each step moves pos forward
        // and stays inside the file.
        if (len < header || len > file.size() - pos) ThrowProgramError("JPEG XL container");
        const std::string type(file.begin() + (ptrdiff_t)pos + 4, file.begin() + (ptrdiff_t)pos + 8);
        if (type == "jxlc") cs.insert(cs.end(), file.begin() + (ptrdiff_t)(pos + header), file.begin() + (ptrdiff_t)(pos + len));
        // A jxlp box holds 4 bytes ahead of its piece, and those are skipped. Pieces of jxlc and
        // jxlp boxes are joined in file order; other boxes are dropped.
        if (type == "jxlp" && len >= header + 4)
            cs.insert(cs.end(), file.begin() + (ptrdiff_t)(pos + header + 4), file.begin() + (ptrdiff_t)(pos + len));
        pos += len;
    }
    if (cs.size() < 2 || cs[0] != 0xFF || cs[1] != 0x0A) ThrowProgramError("JPEG XL container");
    return cs;
}

void checkChannels(uint32 channels)
{
    if (channels < 1 || channels > 4) ThrowProgramError("JPEG XL channel count");
}

std::vector<uint8> encode(const void* samples, JxlDataType type, uint32 width, uint32 height, uint32 channels,
                          uint32 bits, uint32 exponentBits, const JxlEncodeOptions& options)
{
    checkChannels(channels);
    if (!samples || !width || !height) ThrowProgramError("JPEG XL encoder parameters");
    Encoder e;
    Runner runner(options.threads);
    if (!e.enc) ThrowMemoryFull("JPEG XL encoder");
    auto check = [](JxlEncoderStatus s) {
        if (s != JXL_ENC_SUCCESS) ThrowProgramError("JPEG XL encoding failed");
    };
    if (runner.handle) check(JxlEncoderSetParallelRunner(e.enc, JxlThreadParallelRunner, runner.handle));
    check(JxlEncoderUseContainer(e.enc, JXL_FALSE));

    // One or two channels are grey, and two or four carry alpha. Alpha uses the same bit and
    // exponent depth as colour.
    const bool grey = channels <= 2;
    const bool alpha = channels == 2 || channels == 4;
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = width;
    info.ysize = height;
    info.bits_per_sample = bits;
    info.exponent_bits_per_sample = exponentBits;
    info.num_color_channels = grey ? 1 : 3;
    info.num_extra_channels = alpha ? 1 : 0;
    info.alpha_bits = alpha ? bits : 0;
    info.alpha_exponent_bits = alpha ? exponentBits : 0;
    // libjxl's lossless mode requires the original colour profile to be kept.
    info.uses_original_profile = options.lossless ? JXL_TRUE : JXL_FALSE;
    check(JxlEncoderSetBasicInfo(e.enc, &info));
    JxlColorEncoding color;
    JxlColorEncodingSetToLinearSRGB(&color, grey ? JXL_TRUE : JXL_FALSE);
    check(JxlEncoderSetColorEncoding(e.enc, &color));

    JxlEncoderFrameSettings* frame = JxlEncoderFrameSettingsCreate(e.enc, nullptr);
    if (!frame) ThrowMemoryFull("JPEG XL encoder");
    // Options out of range are pulled in rather than refused: effort to 1 to 9, decode speed to at
    // most 4, and distance to 0 to 25.
    check(JxlEncoderFrameSettingsSetOption(frame, JXL_ENC_FRAME_SETTING_EFFORT,
                                           (int64_t)std::clamp<uint32>(options.effort, 1, 9)));
    check(JxlEncoderFrameSettingsSetOption(frame, JXL_ENC_FRAME_SETTING_DECODING_SPEED,
                                           (int64_t)std::min<uint32>(options.decodeSpeed, 4)));
    if (options.lossless) {
        check(JxlEncoderSetFrameLossless(frame, JXL_TRUE));
    } else {
        check(JxlEncoderSetFrameDistance(frame, std::clamp(options.distance, 0.0f, 25.0f)));
    }
    // Interleaved samples in machine byte order, with no row padding (alignment 0).
    const JxlPixelFormat format = {channels, type, JXL_NATIVE_ENDIAN, 0};
    // Example: 256 x 256 RGB floats take 256 * 256 * 3 * 4 = 786432 bytes.
    const size_t bytes = (size_t)width * height * channels * (type == JXL_TYPE_FLOAT ? 4 : 2);
    check(JxlEncoderAddImageFrame(frame, &format, samples, bytes));
    JxlEncoderCloseInput(e.enc);

    // The buffer starts at a quarter of the input bytes, 4096 at least, and doubles on each
    // request for more. The written count is saved because resize can move the data.
    std::vector<uint8> out(std::max<size_t>(4096, bytes / 4));
    uint8* next = out.data();
    size_t avail = out.size();
    JxlEncoderStatus s;
    while ((s = JxlEncoderProcessOutput(e.enc, &next, &avail)) == JXL_ENC_NEED_MORE_OUTPUT) {
        const size_t used = (size_t)(next - out.data());
        out.resize(out.size() * 2);
        next = out.data() + used;
        avail = out.size() - used;
    }
    check(s);
    // Bytes past what was written are dropped, then any container around the codestream is
    // removed.
    out.resize((size_t)(next - out.data()));
    return nakedCodestream(out);
}

// Decodes one frame; rescales integer samples stored with fewer than 16 bits back to their range.
void decode(const uint8* data, size_t size, void* out, JxlDataType type, uint32 width, uint32 height, uint32 channels,
            uint32 threads)
{
    checkChannels(channels);
    if (!data || size == 0) ThrowEndOfFile("JPEG XL data ends early");
    Decoder d;
    Runner runner(threads);
    if (!d.dec) ThrowMemoryFull("JPEG XL decoder");
    if (runner.handle && JxlDecoderSetParallelRunner(d.dec, JxlThreadParallelRunner, runner.handle) != JXL_DEC_SUCCESS)
        ThrowMemoryFull("JPEG XL decoder");
    if (JxlDecoderSubscribeEvents(d.dec, JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS)
        ThrowReadFile("JPEG XL decoder");
    JxlDecoderSetKeepOrientation(d.dec, JXL_TRUE);
    // The input is left open, so that data cut short is told from data that does not decode.
    JxlDecoderSetInput(d.dec, data, size);

    const size_t samples = (size_t)width * height * channels;
    const JxlPixelFormat format = {channels, type, JXL_NATIVE_ENDIAN, 0};
    uint32 storedBits = 16;
    bool storedFloat = false;
    bool done = false;
    while (!done) {
        const JxlDecoderStatus s = JxlDecoderProcessInput(d.dec);
        switch (s) {
        case JXL_DEC_ERROR: ThrowReadFile("JPEG XL data does not decode");
        // All input is given at once, so a request for more means the data was cut short.
        case JXL_DEC_NEED_MORE_INPUT: ThrowEndOfFile("JPEG XL data ends early");
        case JXL_DEC_BASIC_INFO: {
            JxlBasicInfo info;
            if (JxlDecoderGetBasicInfo(d.dec, &info) != JXL_DEC_SUCCESS) ThrowReadFile("JPEG XL header");
            const uint32 have = info.num_color_channels + info.num_extra_channels;
            const bool alphaWanted = channels == 2 || channels == 4;
            // The stream must match the tile the caller sized out for. Where 2 or 4 channels are
            // wanted, an extra channel without alpha bits is refused.
            if (info.xsize != width || info.ysize != height)
                ThrowReadFile("JPEG XL image size differs from its tile");
            if (have != channels || (alphaWanted && info.alpha_bits == 0))
                ThrowReadFile("JPEG XL channel count differs from its tile");
            // Kept for the rescale after the loop.
            storedBits = info.bits_per_sample;
            storedFloat = info.exponent_bits_per_sample != 0;
            break;
        }
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
            size_t need = 0;
            const size_t bytes = samples * (type == JXL_TYPE_FLOAT ? 4 : 2);
            // Where libjxl's size differs from the caller's byte count the stream is refused, so
            // the decoder never writes past out.
            if (JxlDecoderImageOutBufferSize(d.dec, &format, &need) != JXL_DEC_SUCCESS || need != bytes)
                ThrowReadFile("JPEG XL image size differs from its tile");
            if (JxlDecoderSetImageOutBuffer(d.dec, &format, out, bytes) != JXL_DEC_SUCCESS)
                ThrowReadFile("JPEG XL decoder");
            break;
        }
        case JXL_DEC_FULL_IMAGE: done = true; break;
        // Success before a full image means the stream ended without a frame.
        case JXL_DEC_SUCCESS: ThrowEndOfFile("JPEG XL data holds no image");
        default: break;
        }
    }
    // Only uint16 output from integer data of 1 to 15 stored bits is rescaled. Float output and
    // 16-bit data stay as decoded.
    if (type == JXL_TYPE_UINT16 && !storedFloat && storedBits < 16 && storedBits >= 1) {
        // libjxl stretches n-bit samples to the full 16-bit range; undo that exactly.
        const uint32 maxv = (1u << storedBits) - 1;
        uint16* p = static_cast<uint16*>(out);
        // Example: 12 stored bits give maxv 4095. A decoded 65535 becomes (65535 * 4095 + 32767) /
        // 65535 = 4095, and 0 stays 0.
        for (size_t i = 0; i < samples; ++i) p[i] = (uint16)((p[i] * (uint64)maxv + 32767) / 65535);
    }
}

} // namespace

std::vector<uint8> EncodeJXL_uint16(const uint16* samples, uint32 width, uint32 height, uint32 channels,
                                    const JxlEncodeOptions& options)
{
    return encode(samples, JXL_TYPE_UINT16, width, height, channels, 16, 0, options);
}

std::vector<uint8> EncodeJXL_float(const float* samples, uint32 width, uint32 height, uint32 channels,
                                   uint32 bitsPerSample, const JxlEncodeOptions& options)
{
    uint32 exponentBits;
    // 16, 24 and 32 bits take 5, 7 and 8 exponent bits (half, FP24, single); any other size
    // throws.
    switch (bitsPerSample) {
    case 16: exponentBits = 5; break;
    case 24: exponentBits = 7; break;
    case 32: exponentBits = 8; break;
    default: ThrowProgramError("JPEG XL float sample size");
    }
    // Lossy encodes, and 32-bit floats (which hold every float), pass the samples as they are.
    if (!options.lossless || bitsPerSample == 32)
        return encode(samples, JXL_TYPE_FLOAT, width, height, channels, bitsPerSample, exponentBits, options);
    // A lossless encode must be given values the stored format can hold exactly.
    std::vector<float> rounded((size_t)width * height * channels);
    // Each sample is rounded to half or FP24 in a copy, leaving the caller's samples untouched.
    for (size_t i = 0; i < rounded.size(); ++i)
        rounded[i] = bitsPerSample == 16 ? RoundToHalf(samples[i]) : RoundToFP24(samples[i]);
    return encode(rounded.data(), JXL_TYPE_FLOAT, width, height, channels, bitsPerSample, exponentBits, options);
}

void DecodeJXL_uint16(const uint8* data, size_t size, uint16* out, uint32 width, uint32 height, uint32 channels,
                      uint32 threads)
{
    decode(data, size, out, JXL_TYPE_UINT16, width, height, channels, threads);
}

void DecodeJXL_float(const uint8* data, size_t size, float* out, uint32 width, uint32 height, uint32 channels,
                     uint32 threads)
{
    decode(data, size, out, JXL_TYPE_FLOAT, width, height, channels, threads);
}

} // namespace codec
