#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <typeinfo>

#include "app/Zaffrel.h"
#include "io/ZaffrelIO.h"
#include "platform/file_open.h"
#include "sdk/io/replace_file.h"

void Zaffrel::writeProgress(int32 value) const
{
    if (progressPath.IsEmpty()) return;
    std::FILE* f = platform::openInPlaceForWriting(progressPath.Get());
    if (!f) return;
    std::fprintf(f, "%d", value);
    std::fclose(f);
}

int32 Zaffrel::run()
{
    try {
        // The images this thread makes are the merge's, for the output; the loads name their own
        // files.
        const dng_memory_subject subject(outputPath.Get());
        const uint32 D = (uint32)darkPaths.size();
        const uint32 N = (uint32)inputPaths.size();
        const uint32 T = D + N;
        // Upscaled mosaics added into a three-plane accumulator would give a grey picture:
        // outside pixel shift (whose frames carry one colour per site), -super works on
        // demosaiced frames.
        if (superResolution > 1 && !pixelShift) demosaicedProcessing = true;
        // A folder that takes no new file would be found only after the whole merge.
        if (!testRotation) {
            dng_replace_file probe(outputPath.Get(), 0);
            // The export is written at the end too; -edit puts its file beside the output.
            if (!exportPath.IsEmpty() && editApplication.IsEmpty()) dng_replace_file exportProbe(exportPath.Get(), 0);
        }
        io->convertInputs();
        io->checkLinearInput();
        // A frame aligned to the merge so far is compared with a demosaic of it: a mosaic merge
        // (-alignMethod without -align) is merged demosaiced and written as a mosaic again.
        if (updateAlignmentTarget && align && !pixelShift && !demosaicedProcessing) {
            std::printf("Aligning to the merge so far: merging demosaiced frames, remosaiced for the output\n");
            demosaicedProcessing = linearOutput = remosaicOutput = true;
        }
        io->preloadDNG(0);
        for (uint32 d = 0; d < D; ++d) {
            processDarkFrame(d);
            writeProgress((int32)((d + 1) * 90u / T));
        }
        if (D != 0 && darkFrame) io->saveMask(outputPath.Get(), "darkframe-average", *darkFrame);
        mergeSetup();
        if (testRotation) return 0;
        for (uint32 i = 0; i < N; ++i) {
            mergeImage(i);
            writeProgress((int32)((i + D + 1) * 90u / T));
        }
        writeProgress(90);
        finishMerge();
        writeProgress(100);
        return 0;
    } catch (const dng_exception& e) {
        return e.ErrorCode();
    } catch (const std::bad_alloc&) {
        ReportError(ErrorCodeMessage(dng_error_memory));
        return dng_error_memory;
    } catch (const std::exception& e) {
        std::string text = std::string(typeid(e).name()) + ": " + e.what();
        if (text.size() > 1023) text.resize(1023);
        ReportError("Standard exception caught", text.c_str());
        return dng_error_unknown;
    } catch (...) {
        ReportError("Unknown exception caught");
        return dng_error_unknown;
    }
}
