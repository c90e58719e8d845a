// Baseline JPEG through libjpeg-turbo: preview encoding and lossy DNG tiles.
//
// libjpeg reports errors by longjmp; the functions that call it keep no object with a
// destructor on their own stack, and the public wrappers turn failures into DNG errors.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "sdk/codec/codecs.h"
#include "sdk/core/errors.h"

namespace codec {
namespace {

// Output larger than this is refused: a JPEG that claims more is taken as damaged.
constexpr uint64 kMaxDecodedBytes = uint64(1) << 30;
// Progressive files can carry scan after scan, each a pass over the whole image.
constexpr int kMaxScans = 1000;

struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
    bool endOfData = false;
    char message[JMSG_LENGTH_MAX] = {};
};

void onError(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

void onMessage(j_common_ptr cinfo, int level)
{
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) err->endOfData = true;
}

void onProgress(j_common_ptr cinfo)
{
    if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) {
        auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
        std::snprintf(err->message, sizeof err->message, "too many scans");
        std::longjmp(err->jump, 1);
    }
}

enum class Outcome { ok, failed, tooBig, unsupported, endOfData };

Outcome decodeInto(const uint8* data, size_t size, std::vector<uint8>* out, uint32* w, uint32* h, uint32* comps,
                   ErrorManager* err)
{
    jpeg_decompress_struct cinfo;
    jpeg_progress_mgr progress;
    cinfo.err = jpeg_std_error(&err->pub);
    err->pub.error_exit = onError;
    err->pub.emit_message = onMessage;
    if (setjmp(err->jump)) {
        jpeg_destroy_decompress(&cinfo);
        return err->endOfData ? Outcome::endOfData : Outcome::failed;
    }
    jpeg_create_decompress(&cinfo);
    progress.progress_monitor = onProgress;
    cinfo.progress = &progress;
    cinfo.mem->max_memory_to_use = (long)kMaxDecodedBytes;
    jpeg_mem_src(&cinfo, data, (unsigned long)size);
    jpeg_read_header(&cinfo, TRUE);
    if (cinfo.num_components != 1 && cinfo.num_components != 3) {
        jpeg_destroy_decompress(&cinfo);
        return Outcome::unsupported;
    }
    cinfo.out_color_space = cinfo.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    const uint64 bytes = (uint64)cinfo.image_width * cinfo.image_height * (uint64)cinfo.num_components;
    if (bytes > kMaxDecodedBytes) {
        jpeg_destroy_decompress(&cinfo);
        return Outcome::tooBig;
    }
    // With Huffman coding every 8 x 8 block of every component costs at least one bit (its
    // DC difference), in a baseline and in a progressive file alike: a frame of more blocks
    // than the data has bits cannot be there, and decoding it would only spend time and
    // memory on an image the data does not hold. Arithmetic coding packs a flat block into
    // less; it is given a generous 64 blocks a bit.
    uint64 blocks = 0;
    for (int i = 0; i < cinfo.num_components; ++i)
        blocks += (uint64)cinfo.comp_info[i].width_in_blocks * cinfo.comp_info[i].height_in_blocks;
    if (blocks > (uint64)size * 8 * (cinfo.arith_code ? 64 : 1)) {
        jpeg_destroy_decompress(&cinfo);
        return Outcome::endOfData;
    }
    jpeg_start_decompress(&cinfo);
    *w = cinfo.output_width;
    *h = cinfo.output_height;
    *comps = (uint32)cinfo.output_components;
    out->assign((size_t)*w * *h * *comps, 0);
    const size_t stride = (size_t)*w * *comps;
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out->data() + cinfo.output_scanline * stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
        if (err->endOfData) break;
    }
    if (!err->endOfData) jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return err->endOfData ? Outcome::endOfData : Outcome::ok;
}

bool encodeInto(const uint8* pixels, uint32 width, uint32 height, uint32 comps, int quality, unsigned char** buf,
                unsigned long* size, ErrorManager* err)
{
    jpeg_compress_struct cinfo;
    cinfo.err = jpeg_std_error(&err->pub);
    err->pub.error_exit = onError;
    err->pub.emit_message = onMessage;
    if (setjmp(err->jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, buf, size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = (int)comps;
    cinfo.in_color_space = comps == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo); // RGB becomes YCbCr with 2 x 2 chroma subsampling
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const size_t stride = (size_t)width * comps;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

} // namespace

std::vector<uint8> EncodeJPEG(const uint8* pixels, uint32 width, uint32 height, uint32 components, int quality)
{
    if (!pixels || !width || !height || width > 65500 || height > 65500 || (components != 1 && components != 3))
        ThrowProgramError("JPEG encoder parameters");
    ErrorManager err;
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    const bool ok = encodeInto(pixels, width, height, components, std::clamp(quality, 0, 100), &buf, &size, &err);
    std::vector<uint8> out;
    if (ok) out.assign(buf, buf + size);
    std::free(buf);
    if (!ok) ThrowProgramError(err.message);
    return out;
}

std::vector<uint8> DecodeJPEG(const uint8* data, size_t size, uint32& width, uint32& height, uint32& components)
{
    if (!data || size < 2) ThrowEndOfFile("JPEG data ends early");
    ErrorManager err;
    std::vector<uint8> out;
    uint32 w = 0, h = 0, c = 0;
    switch (decodeInto(data, size, &out, &w, &h, &c, &err)) {
    case Outcome::ok: break;
    case Outcome::endOfData: ThrowEndOfFile("JPEG data ends early");
    case Outcome::tooBig: ThrowReadFile("JPEG image too large");
    case Outcome::unsupported: ThrowUnsupportedDNG("JPEG with other than 1 or 3 components");
    case Outcome::failed: ThrowReadFile(err.message[0] ? err.message : "JPEG data does not decode");
    }
    width = w;
    height = h;
    components = c;
    return out;
}

} // namespace codec
