#pragma once
// What a file that is not a readable DNG holds, for the message that refuses it: a photographer
// who gave a JPEG, a camera's raw file or a text file by mistake should learn which, and what
// to do about it.
#include <string>

class dng_stream;
class dng_info;

enum class FileKind {
    image,                  // a picture format other than a raw one: JPEG, PNG, HEIF, ...
    cameraRaw,              // a camera maker's raw format, which a DNG converter takes
    tiffWithoutDngVersion,  // a TIFF that does not say it is a DNG: a camera's raw file or an image
    damagedDng,             // says it is a DNG, but the reader cannot use it
    other,                  // text, documents, archives, zeros, or nothing known
};

struct FileDescription {
    FileKind kind = FileKind::other;
    // A phrase that follows "the file is": "a JPEG image", "a Canon raw file (CR3)",
    // "a TIFF file from \"NIKON CORPORATION\" without DNGVersion", "a text file", ...
    std::string what;
};

// Tells the kind from the file's first bytes and, for a TIFF, from what info read of it (after
// Parse and PostParse). Reads at most a few KB from the stream; a read error gives "other".
FileDescription DescribeNonDng(dng_stream& stream, const dng_info& info);
