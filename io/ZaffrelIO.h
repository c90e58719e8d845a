#pragma once
// The I/O object: conversion, loading and preloading, DNG and TIFF output, the editor round
// trip and the debug-image hook.
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/ExifExposure.h"
#include "app/TempFile.h"
#include "app/ThreadPool.h"
#include "io/ReferenceChecks.h"
#include "platform/process.h"
#include "sdk/dng.h"
#include "sdk/io/replace_file.h"

struct dng_tiff_image_shape;

class Zaffrel;
class dng_info;
class dng_preview_list;
class dng_image_writer;
struct dng_tiff_picture_info;

class ZaffrelIO {
public:
    ZaffrelIO(Zaffrel* owner, int32 threads, bool timing);
    ~ZaffrelIO();
    ZaffrelIO(const ZaffrelIO&) = delete;
    ZaffrelIO& operator=(const ZaffrelIO&) = delete;

    // Temporary files.
    void resetTempFiles(uint32 n);
    void destroyTempFiles();

    // Loading.
    void parseDNG(const SdkString& path, dng_info& info);
    // keepMosaic: the mosaic is left for the hand-over to demosaic (a dark frame is subtracted
    // from it first).
    void loadNegative(const char* path, AutoPtr<dng_negative>& out, bool demosaic, bool keepMosaic = false);
    // The file's samples alone, linearised (stage 2), for a look at their levels: no opcode list,
    // banding repair or demosaic.
    void loadSamples(const char* path, AutoPtr<dng_negative>& out);
    void preloadDNG(uint32 fileIndex);
    // Hands over the preloaded file fileIndex and starts loading the next one. beforeNextLoad, when
    // given, sees the negative first: memory it gives back then serves the next file's samples
    // instead of fresh pages.
    void getNegative(int32 fileIndex, AutoPtr<dng_negative>& negative, bool demosaic,
                     const std::function<void(dng_negative&)>& beforeNextLoad = nullptr);
    void checkLinearInput();
    // Whether a DNG file's main image is LinearRaw (already demosaiced); a file that is no valid
    // DNG fails with the parse's error.
    bool isLinearDNG(const SdkString& path);

    // Debug images and TIFF files.
    bool isMaskSelected(const char* maskName) const;
    void saveMask(const char* imageFile, const char* maskName, const dng_image& image);
    bool testMask(const char* tiffPath, const dng_image& image);
    // Writes a debug image, only where it replaces no file of the user's (else a warning).
    void writeDebugImage(const std::string& path, const dng_image& image);
    // With uncommitted, the file is left complete under its temporary name, there, for the
    // caller to move into place.
    void writeTIFF(const char* path, const dng_negative* negative, const dng_image& image,
                   const dng_tiff_picture_info* picture = nullptr,
                   std::unique_ptr<dng_replace_file>* uncommitted = nullptr);
    // accept, when given, sees the image's stated shape first and raises to refuse it.
    bool readTIFF(AutoPtr<dng_image>& out, const char* path, uint32* orientation = nullptr,
                  const std::function<void(const dng_tiff_image_shape&)>& accept = nullptr);

    // Editor round trip.
    void editImage(AutoPtr<dng_image>& image);

    // Output.
    // Writes the image as the negative's raw data, with its previews, to path. The negative is
    // the reference's, of which the load has dropped what the output must not carry.
    void writeOutputDNG(const char* path, dng_negative& negative, AutoPtr<dng_image>& image);
    // Gives the negative the output's orientation (-orientation, else its own) and returns it.
    uint32 orientOutput(dng_negative& negative);
    // The thumbnail and the preview of the half-size image, rendered in the background: the
    // returned future is ready once both are in the list (the negative may change meanwhile,
    // the half-size image must not). A given makeHalfSize fills the half-size image first, on
    // the same thread.
    std::future<void> makePreviews(dng_negative& negative, dng_preview_list& previews, dng_image_writer& writer,
                                   AutoPtr<dng_image>& halfSize, std::function<void()> makeHalfSize = nullptr);

    // Conversion and child processes.
    void convertInputs();
    SdkString convertImage(const SdkString& source, const char* suffix, bool demosaic);
    // The checks convertImage makes before it starts the converter: the file opens and a
    // converter is named. For a conversion run later, so that it fails before the merge.
    void requireConvertible(const SdkString& source);
    // Without waiting, the child it started, to be watched.
    platform::ProcessStart runCommand(const std::vector<SdkString>& args, bool wait = true);

    // Target exposure and bracket detection.
    void chooseTargetExposure(float* sumOfExposures, float* sumOfLog2Exposures, bool* allEqual);
    // The silent half of chooseTargetExposure, done once before the first input is queued for
    // loading, so that the input loaded first is the one the run starts with.
    void orderInputsByTarget();
    struct TargetChoice {
        bool done = false;
        float sumOfExposures = 0.0f;
        float sumOfLog2Exposures = 0.0f;
        bool allEqual = true;
        exif::StatedFields stated;
        enum { None,
               Bracket,
               Different } reason = None;
        // Where no input states an exposure time and their samples' levels differ as in a
        // bracket: each input's exposure as measured, relative to the first given, in the run's
        // order. Empty otherwise.
        std::vector<float> measured;
    } targetChoice;

    std::unique_ptr<std::vector<TempFile>> convertedFiles;
    // The -export file, written and waiting to be moved into place together with the output, so
    // that a run that fails leaves both as they were.
    std::unique_ptr<dng_replace_file> pendingExport;
    TempFile singleConversion;
    ThreadPool preloadPool;
    AutoPtr<dng_negative> preloadedNegative;
    ThreadPool ioPool;
    ThreadPool flatFieldPool;
    dng_rect referenceCropInput;
    dng_rect referenceCropOutput;
    std::atomic<bool> anyPdafRepaired{false};
    // Some frame's opcode lists 1 and 2 were taken off at its load (linear output), and some of
    // their opcodes applied to its mosaic: lists past the work bound or of opcodes that do not
    // apply to a mosaic are dropped unapplied.
    std::atomic<bool> mosaicOpcodesDropped{false};
    std::atomic<bool> mosaicOpcodesApplied{false};
    ReferenceLeftOut referenceLeftOut;
    Zaffrel* owner;
};
