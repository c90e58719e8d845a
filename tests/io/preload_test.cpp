// The next file loads in the background: once a file is handed out, the load of the following
// one runs on the preload thread while the caller does other work, without being asked again.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/Zaffrel.h"
#include "io/ZaffrelIO.h"
#include "support/dng_errors.h"
#include "support/run_program.h"

using namespace testsupport;

TEST(Preload, NextFileLoadsWhileTheCallerWorks)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir dir;
    ZaffrelCtx opts;
    opts.threads = 2;
    opts.outputPath = dir.file("out.dng");
    for (int i = 0; i < 3; ++i) {
        const std::string f = dir.file("f" + std::to_string(i) + ".dng");
        ASSERT_EQ(runCommand(fixtureWriter() + " " + quote(f) + " --width 640 --height 480 --seed " + std::to_string(i)).status, 0);
        opts.inputPaths.emplace_back(f);
        opts.inputNames.emplace_back(f);
    }
    Zaffrel z(opts);
    z.io->preloadDNG(0);
    AutoPtr<dng_negative> first;
    z.io->getNegative(0, first, false);
    ASSERT_TRUE(first);
    // The caller is busy elsewhere; the preload pool finishes file 1 on its own.
    bool loadedInBackground = false;
    for (int k = 0; k < 3000 && !loadedInBackground; ++k) {
        loadedInBackground = z.io->preloadPool.isIdle();
        if (!loadedInBackground) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(loadedInBackground);
    AutoPtr<dng_negative> second;
    z.io->getNegative(1, second, false);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->Stage2Image()->Width(), 640u);
    // Handing out file 1 queued file 2 in turn.
    AutoPtr<dng_negative> third;
    z.io->getNegative(2, third, false);
    EXPECT_TRUE(third);
    AutoPtr<dng_negative> none;
    EXPECT_EQ(errorCodeOf([&] { z.io->getNegative(3, none, false); }), dng_error_unknown);
}
