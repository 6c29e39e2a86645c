// Loading is process-wide and, once it has succeeded, permanent: the failing
// loads run first, in definition order, then the successful one.
#include "binding/AVCodecHlpr.h"
#include "binding/AVFilterHlpr.h"
#include "binding/AVFormatHlpr.h"
#include "binding/AVUtilHlpr.h"
#include "binding/LibAV.h"
#include "binding/SwResampleHlpr.h"
#include "binding/SwScaleHlpr.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace vidmorph;

namespace {

// Root of the fake libraries; a failing test picks one subfolder of it.
const std::string kFakes = VIDMORPH_TEST_BINARY_DIR;
// Built from the headers' major version: 59 gives libavcodec.so.59.
const std::string kCodecFile = "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR);

// One bound library is enough for true, so expecting false after a failed load also catches a
// partial load that left an earlier library open.
bool AnyLibraryLoaded()
{
    return AVCodecLoaded() || AVFormatLoaded() || AVUtilLoaded() || SwScaleLoaded() || SwResampleLoaded()
        || AVFilterLoaded();
}

void ExpectFailedLoad(const std::string& folder, const std::string& expectedError)
{
    // Taken before the load, so that the last check notices a load that moves the process's
    // working directory and does not put it back.
    const auto directoryBefore = std::filesystem::current_path();
    EXPECT_FALSE(LoadLibAV(folder, true));
    EXPECT_FALSE(LibAVLoaded());
    EXPECT_EQ(LibAVLoadError(), expectedError);
    EXPECT_FALSE(AnyLibraryLoaded());
    EXPECT_EQ(std::filesystem::current_path(), directoryBefore);
}

TEST(LoadLibAV, MissingLibraryFileIsNotRetriedUnderItsPlainName)
{
    const std::string folder = kFakes + "/empty";
    const std::string error = LibAVLoadError();
    EXPECT_FALSE(LoadLibAV(folder, true));
    const std::string prefix = "Load libraray " + kCodecFile + " error: ";
    // rfind from position 0 can match only at the start, so 0 means the message begins with the
    // prefix. The system's own wording after it is left open.
    EXPECT_EQ(LibAVLoadError().rfind(prefix, 0), 0u) << LibAVLoadError();
    // A message about the bare file name would lack the folder and fail here.
    EXPECT_NE(LibAVLoadError().find(folder + "/" + kCodecFile), std::string::npos) << LibAVLoadError();
    EXPECT_FALSE(AnyLibraryLoaded());
}

TEST(LoadLibAV, MissingEntryPointStopsBindingAndUnloadsEverything)
{
    // The stand-in has avcodec_version only: the next name of the list fails,
    // and the libraries after the codec library are never tried.
    const std::string folder = kFakes + "/missing_entry";
    const auto directoryBefore = std::filesystem::current_path();
    EXPECT_FALSE(LoadLibAV(folder, true));
    const std::string prefix = "Load function av_codec_iterate@" + kCodecFile + " error: ";
    EXPECT_EQ(LibAVLoadError().rfind(prefix, 0), 0u) << LibAVLoadError();
    EXPECT_FALSE(AnyLibraryLoaded());
    EXPECT_EQ(std::filesystem::current_path(), directoryBefore);
}

// The fake answers 58 << 16, whose major part reads back as 58.
TEST(LoadLibAV, OtherMajorVersionIsRefused)
{
    ExpectFailedLoad(kFakes + "/wrong_version",
        "Load libraray " + kCodecFile + " error: run-time major version 58 differs from the headers' "
            + std::to_string(LIBAVCODEC_VERSION_MAJOR));
}

TEST(LoadLibAV, StandardSearchLoadsAllAndASecondLoadTouchesNothing)
{
    // An empty folder asks for the standard search. ASSERT, because the calls through lib:: below
    // need bound entry points.
    ASSERT_TRUE(LoadLibAV("", true)) << LibAVLoadError();
    EXPECT_TRUE(LibAVLoaded());
    EXPECT_EQ(LibAVLoadError(), "");
    EXPECT_TRUE(AVCodecLoaded() && AVFormatLoaded() && AVUtilLoaded() && SwScaleLoaded() && SwResampleLoaded()
        && AVFilterLoaded());
    EXPECT_EQ(LibLogLevel.load(), lib::av_log_get_level());

    // Even a folder whose library would fail is ignored now.
    EXPECT_TRUE(LoadLibAV(kFakes + "/missing_entry", false));
    EXPECT_EQ(LibAVLoadError(), "");
    // Calls the library once more, to show that the ignored second load left its entry points
    // usable.
    EXPECT_EQ(AV_VERSION_MAJOR(lib::avcodec_version()), LIBAVCODEC_VERSION_MAJOR);
}

} // namespace
