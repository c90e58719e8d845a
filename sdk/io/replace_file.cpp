#include "sdk/io/replace_file.h"

#include "platform/file_replace.h"
#include "platform/temporary_files.h"

dng_replace_file::dng_replace_file(const char* targetPath, uint32 bufferSize) : fTarget(targetPath ? targetPath : "")
{
    std::FILE* f = nullptr;
    if (!fTarget.empty() && platform::isWritableOrAbsent(fTarget.c_str()))
        f = platform::createTemporary(fTarget, fTempPath);
    if (!f) {
        ReportError("Unable to open file", fTarget.c_str());
        ThrowSilentError();
    }
    std::fclose(f);
    try {
        fStream = std::make_unique<dng_file_stream>(fTempPath.c_str(), true, bufferSize);
    } catch (...) {
        platform::removeTemporary(fTempPath);
        throw;
    }
}

dng_replace_file::~dng_replace_file()
{
    fStream.reset();
    if (!fCommitted && !fTempPath.empty()) platform::removeTemporary(fTempPath);
}

void dng_replace_file::Commit()
{
    fStream->Flush();
    fStream.reset();
    if (!platform::replaceFile(fTempPath.c_str(), fTarget.c_str())) ThrowWriteFile(fTarget.c_str());
    fCommitted = true;
    platform::unlistTemporary(fTempPath);
}
