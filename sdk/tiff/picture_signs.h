#pragma once
// Whether a TIFF is positively an ordinary picture, for a run that would write its export over
// it. Every directory the file reaches is read (the IFD chain, SubIFDs, the EXIF, GPS and
// interoperability directories, and any other an entry points at): a camera's raw file may
// keep its mosaic behind a thumbnail, in a directory only its EXIF directory points at, or
// under the photometric of a grey picture with its colour filter tags beside it, and a DNG cut
// short still says what it is in IFD 0 though its raw image is gone.
class dng_stream;

enum class TiffPicture {
    plain,     // whole, every image a picture's kind (grey, RGB, palette, CMYK, YCbCr, Lab)
    dng,       // DNGVersion in some directory, whether or not the rest can be read
    cameraRaw, // another sign of a raw image: a DNG tag, a colour filter, a mosaic or linear
               // raw photometric, a raw file's compression or sample depth, a CR2 header, or a
               // reduced-resolution first image whose main image lies elsewhere
    damaged,   // not a TIFF, or a directory, value or image strip that lies outside the file
};

// Reads only the file's directories and the strip and tile tables; raises only for I/O
// failures.
TiffPicture ExamineTiffPicture(dng_stream& stream);
