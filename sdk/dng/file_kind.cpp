/*
 * Describes a file that is not a usable DNG, as a kind and a short phrase for messages.
 * DescribeNonDng reads up to the first 4096 bytes and tries tests in a fixed order, and the first
 * match decides. The order is: TIFF structure already parsed into dng_info, then fixed signatures
 * of image, camera raw, document and archive formats, then all-zero content, then text. TIFF files
 * split into Canon CR2, an unreadable directory, a DNG that cannot be read, or a TIFF without
 * DNGVersion, naming its Make when that is short and printable. The stream's read position is
 * moved by these reads.
 */
#include "sdk/dng/file_kind.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "sdk/dng/info.h"
#include "sdk/io/stream.h"
#include "sdk/tiff/tags.h"

namespace {

constexpr size_t kSniffBytes = 4096;

struct Head {
    std::vector<unsigned char> b;
    uint64 fileLength = 0;

    // False when the head is shorter than offset + n, so a signature is never matched against
    // bytes the file lacks.
    bool at(size_t offset, const char* magic, size_t n) const
    {
        return b.size() >= offset + n && std::memcmp(b.data() + offset, magic, n) == 0;
    }
    // Takes the length from the literal minus its terminating zero rather than stopping at a zero
    // byte, so signatures with embedded zeros compare in full.
    template <size_t N>
    bool at(size_t offset, const char (&magic)[N]) const
    {
        return at(offset, magic, N - 1);
    }
};

FileDescription image(const char* what) { return {FileKind::image, what}; }
FileDescription cameraRaw(const char* what) { return {FileKind::cameraRaw, what}; }
FileDescription other(const char* what) { return {FileKind::other, what}; }

// ISO base media files: the brand of their "ftyp" box says what they hold.
FileDescription isoMedia(const Head& h)
{
    // The caller checks for at least 12 bytes first, so the brand at bytes 8 to 11 is present.
    const std::string brand(h.b.begin() + 8, h.b.begin() + 12);
    if (brand == "crx ") return cameraRaw("a Canon raw file (CR3)");
    for (const char* b : {"heic", "heix", "hevc", "heim", "heis", "mif1", "msf1"})
        if (brand == b) return image("a HEIF image");
    if (brand == "avif" || brand == "avis") return image("an AVIF image");
    if (brand == "qt  ") return other("a QuickTime movie");
    for (const char* b : {"isom", "iso2", "mp41", "mp42", "avc1", "M4V ", "3gp4", "3gp5"})
        if (brand == b) return other("an MP4 video");
    return other("an ISO media file (a video or an image of the HEIF family)");
}

bool isText(const Head& h)
{
    if (h.b.empty()) return false;
    for (unsigned char c : h.b)
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') return false;
    return true;
}

FileDescription text(const Head& h)
{
    // Looks only at the first 256 bytes, after dropping a leading UTF-8 byte-order mark and
    // whitespace, and matches lower-case prefixes.
    std::string start(h.b.begin(), h.b.begin() + std::min<size_t>(h.b.size(), 256));
    if (start.rfind("\xEF\xBB\xBF", 0) == 0) start.erase(0, 3);
    // For all-whitespace text find_first_not_of returns npos, and the min with size erases the
    // whole string instead.
    start.erase(0, std::min(start.find_first_not_of(" \t\r\n"), start.size()));
    std::string lower(start);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return (char)std::tolower(c); });
    // An XML declaration counts as XMP only when the xmpmeta element also appears within those 256
    // bytes.
    if (lower.rfind("<?xpacket", 0) == 0 || lower.rfind("<x:xmpmeta", 0) == 0 ||
        (lower.rfind("<?xml", 0) == 0 && lower.find("<x:xmpmeta") != std::string::npos))
        return other("an XMP sidecar (text)");
    if (lower.rfind("<!doctype html", 0) == 0 || lower.rfind("<html", 0) == 0)
        return other("a web page (HTML text, perhaps a failed download)");
    return other("a text file");
}

// A TIFF the reader walked: a Canon raw file says so in its header, other camera raw files
// and TIFF images only by what they lack.
FileDescription tiffFile(dng_stream& stream, const Head& h, const dng_info& info)
{
    // The header mark at byte 8 is tested before anything the reader found, so a CR2 is named
    // whatever its directories hold.
    if (h.at(8, "CR\x02")) return cameraRaw("a Canon raw file (CR2)");
    if (info.IFDCount() == 0) return {FileKind::damagedDng, "a TIFF file without a readable image directory"};
    // Only a version with a nonzero top byte is treated as a DNG here. The reader's reason goes
    // into the message, with a fallback when it is empty.
    if (info.fDNGVersion != 0 && (info.fDNGVersion >> 24) != 0) {
        std::string why = info.InvalidReason();
        // "No main raw image" reads on in lower case; "DNGBackwardVersion is ..." keeps its name.
        if (why.size() > 1 && std::islower((unsigned char)why[1])) why[0] = (char)std::tolower((unsigned char)why[0]);
        return {FileKind::damagedDng, "a DNG that cannot be read (" + (why.empty() ? std::string("no main raw image") : why) + ")"};
    }
    std::string make;
    // A maker's name is short; a longer one is no name to show, and it is not read.
    const tiff::Entry* e = info.IFD(0).fDirectory.Find(tiff_tag::Make);
    if (e && e->count <= 64) {
        try {
            // A Make that cannot be read leaves make empty, which leads to the description without
            // a maker.
            make = info.Container().Text(stream, *e);
        } catch (const dng_exception&) {
        }
    }
    // Strips every trailing byte at or below a space, so padding such as "Canon\0\0" becomes
    // "Canon".
    make.erase(std::find_if(make.rbegin(), make.rend(), [](unsigned char c) { return c > ' '; }).base(), make.end());
    bool printable = !make.empty() && make.size() <= 64;
    // A double quote is refused because the name is shown between quotes. Any byte outside
    // printable ASCII drops the name altogether.
    for (unsigned char c : make) printable = printable && c >= ' ' && c < 0x7F && c != '"';
    if (printable) return {FileKind::tiffWithoutDngVersion, "a TIFF file from \"" + make + "\" without DNGVersion"};
    return {FileKind::tiffWithoutDngVersion, "a TIFF file without DNGVersion"};
}

} // namespace

FileDescription DescribeNonDng(dng_stream& stream, const dng_info& info)
{
    Head h;
    try {
        h.fileLength = stream.Length();
        // Files shorter than kSniffBytes are read whole.
        h.b.resize((size_t)std::min<uint64>(h.fileLength, kSniffBytes));
        stream.SetReadPosition(0);
        stream.Get(h.b.data(), h.b.size());
    } catch (const dng_exception&) {
        // A failure while reading the head gives a generic description rather than passing the
        // exception on.
        return other("a file that cannot be read through");
    }
    if (h.b.empty()) return other("an empty file");
    // Parsed TIFF structure is checked before any signature below.
    if (info.IsTIFF()) return tiffFile(stream, h, info);
    if (h.at(0, "\xFF\xD8\xFF")) return image("a JPEG image");
    if (h.at(0, "\x89PNG\r\n\x1A\n")) return image("a PNG image");
    if (h.at(0, "GIF87a") || h.at(0, "GIF89a")) return image("a GIF image");
    if (h.at(0, "RIFF") && h.at(8, "WEBP")) return image("a WebP image");
    if (h.at(0, "\xFF\x0A") || h.at(0, "\0\0\0\x0CJXL \r\n\x87\n")) return image("a JPEG XL image");
    if (h.at(0, "\0\0\0\x0CjP  \r\n\x87\n")) return image("a JPEG 2000 image");
    if (h.at(0, "8BPS")) return image("a Photoshop document (PSD)");
    // A BMP must also store the file's length, little endian, in bytes 2 to 5, which keeps a text
    // file that happens to start with "BM" out.
    if (h.at(0, "BM") && h.b.size() >= 6 &&
        (h.b[2] | h.b[3] << 8 | h.b[4] << 16 | (uint64)h.b[5] << 24) == h.fileLength)
        return image("a BMP image");
    // Only the box type at byte 4 and the brand at byte 8 are read; the box size is not.
    if (h.at(4, "ftyp") && h.b.size() >= 12) return isoMedia(h);
    if (h.at(0, "FUJIFILMCCD-RAW")) return cameraRaw("a Fujifilm raw file (RAF)");
    if (h.at(0, "IIRO") || h.at(0, "IIRS") || h.at(0, "MMOR")) return cameraRaw("an Olympus raw file (ORF)");
    if (h.at(0, "IIU\0", 4)) return cameraRaw("a Panasonic raw file (RW2)");
    if (h.at(0, "\0MRM", 4)) return cameraRaw("a Minolta raw file (MRW)");
    if (h.at(0, "FOVb")) return cameraRaw("a Sigma raw file (X3F)");
    if (h.at(0, "II\x1A\0\0\0HEAPCCDR", 14)) return cameraRaw("a Canon raw file (CRW)");
    if (h.at(0, "%PDF")) return other("a PDF document");
    if (h.at(0, "PK\x03\x04")) return other("a ZIP archive");
    if (h.at(0, "\x1F\x8B")) return other("a gzip archive");
    // Runs only after every signature fails and looks only at the head. When the head is the whole
    // file, the message says the file is all zeros; otherwise it says only its first 4 KB are.
    if (std::all_of(h.b.begin(), h.b.end(), [](unsigned char c) { return c == 0; }))
        return other(h.b.size() == h.fileLength ? "a file of zero bytes only (an unfinished copy?)"
                                                : "a file that begins with 4 KB of zero bytes (an unfinished copy?)");
    // Text is the last guess before unknown, so any signature that happens to be printable has
    // already won.
    if (isText(h)) return text(h);
    return other("a file of an unknown kind");
}
