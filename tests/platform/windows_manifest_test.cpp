// The Windows program says it takes long paths: without that declaration Windows keeps every path
// it opens under 260 characters, even where the system allows longer ones.
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "support/portable.h"
#include "support/run_program.h"

namespace {

// Loads the program only as a data file and image resource, so none of its code runs, and returns
// its manifest as text; the result is empty when the file cannot be loaded or has no manifest.
std::string programManifest(const std::string& program)
{
    const std::wstring name = std::filesystem::u8path(program).wstring();
    const HMODULE module = LoadLibraryExW(name.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module) return {};
    std::string text;
    // Type 24 is RT_MANIFEST, and ID 1 is the manifest Windows reads when it starts a process.
    if (const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
        const HGLOBAL loaded = LoadResource(module, found);
        const DWORD size = SizeofResource(module, found);
        // The locked bytes stay valid only while the module is loaded, so they are copied before
        // FreeLibrary.
        if (loaded && size) text.assign(static_cast<const char*>(LockResource(loaded)), size);
    }
    FreeLibrary(module);
    return text;
}

TEST(WindowsManifest, TheProgramDeclaresLongPathsAndAsksForNoElevation)
{
    const std::string manifest = programManifest(testsupport::zaffrelBinary());
    ASSERT_FALSE(manifest.empty()) << "no manifest in " << testsupport::zaffrelBinary();
    // These are plain text searches, so a manifest with the same meaning but another namespace
    // prefix or quoting fails them.
    EXPECT_NE(manifest.find("xmlns:ws2=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\""), std::string::npos);
    EXPECT_NE(manifest.find("<ws2:longPathAware>true</ws2:longPathAware>"), std::string::npos);
    EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
}

} // namespace
#endif
