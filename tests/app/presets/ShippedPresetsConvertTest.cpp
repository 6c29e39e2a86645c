// Every shipped preset converts a typical input with the libraries this
// system runs on: the records built from it run through the real component
// and the outputs read back with the streams and sizes the preset asks for.
#include "app/presets/VideoFormats.h"
#include "binding/AVFormatHlpr.h"
#include "component/FFmpegVCL.h"
#include "tests/app/presets/StoredChoices.h"
#include "tests/app/presets/TempFolder.h"
#include "tests/support/TestMedia.h"

#include <condition_variable>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>

namespace vidmorph {
namespace {

// How one task ended, as reported by OnTerminate. A task that is never reported keeps Finished
// false and so fails the test's check.
struct TOutcome {
    bool Finished = false;
    bool Error = false;
    std::string Message;
};

// Runs the batch and waits for its end.
std::vector<TOutcome> RunBatch(TFFmpegVCL& component, int taskCount)
{
    // Sized before the start, so the callback fills a slot by index and never grows the vector.
    std::vector<TOutcome> outcomes(static_cast<size_t>(taskCount));
    std::mutex mutex;
    std::condition_variable ended;
    bool batchOver = false;
    component.OnTerminate = [&](int index, bool finished, bool error, const std::string& message) {
        std::lock_guard lock(mutex);
        // A negative index reports the end of the whole batch; the others name the task that
        // ended.
        if (index < 0)
            batchOver = true;
        else
            outcomes[static_cast<size_t>(index)] = TOutcome { finished, error, message };
        ended.notify_all();
    };
    // Called with the mutex free, so a callback that comes at once can take it.
    component.StartConvert(4);
    std::unique_lock lock(mutex);
    // The predicate is tested before sleeping, so a batch that is already over is not missed, and
    // the wake-ups sent for single tasks do not end the wait early. Five minutes bound a batch
    // that hangs.
    ended.wait_for(lock, std::chrono::minutes(5), [&] { return batchOver; });
    EXPECT_TRUE(batchOver);
    return outcomes;
}

TEST(ShippedPresetsConvert, EveryPresetConvertsATypicalInput)
{
    TFFmpegVCL component;
    ASSERT_TRUE(component.LoadLibraries("", true)) << component.LastErrMsg();
    component.ApplyLogLevel(llError);
    const TIniFile settings(VIDMORPH_DATA_DIR "/Vidmorph.ini");
    test::TempFolder out;
    const TSourceInfo source { test::MediaPath(test::kMp4H264Aac), "", 0, 0 };
    const int PresetCount = static_cast<int>(ReadPresetTitles(settings).size());

    std::vector<TOutputOptions> outputs;
    for (int i = 0; i < PresetCount; ++i) {
        const TVideoFormats preset = ReadVideoFormat(settings, i);
        TConvertChoices choices = test::StoredChoices(preset);
        choices.ConvertToSamePath = false;
        // Each preset gets a numbered folder, since presets with the same extension would
        // otherwise produce the same name from the one source.
        choices.OutPath = (out.Path / std::to_string(i)).string() + "/";
        std::filesystem::create_directory(choices.OutPath);
        outputs.push_back(GetOutputOptions(preset, choices, source));
        const TInputOptions input = GetInputOptions(source);
        const int index = component.AddInput(input.FileName, &input);
        // Outcomes and output records are matched by this index later, so the component's
        // numbering must follow the presets'.
        ASSERT_EQ(index, i) << component.LastErrMsg();
        ASSERT_TRUE(component.SetOutput(index, outputs.back().FileName, &outputs.back()))
            << "preset " << i << ": " << component.LastErrMsg();
    }

    const auto outcomes = RunBatch(component, PresetCount);
    for (int i = 0; i < PresetCount; ++i) {
        const TOutputOptions& output = outputs[static_cast<size_t>(i)];
        SCOPED_TRACE("preset " + std::to_string(i) + " " + output.FileName);
        EXPECT_TRUE(outcomes[static_cast<size_t>(i)].Finished) << outcomes[static_cast<size_t>(i)].Message;
        // A null context makes avformat_open_input allocate one; avformat_close_input below frees
        // it together with its streams, so they are read before that.
        AVFormatContext* context = nullptr;
        ASSERT_EQ(lib::avformat_open_input(&context, output.FileName.c_str(), nullptr, nullptr), 0);
        ASSERT_GE(lib::avformat_find_stream_info(context, nullptr), 0);
        bool video = false;
        bool audio = false;
        for (unsigned s = 0; s < context->nb_streams; ++s) {
            const AVCodecParameters* parameters = context->streams[s]->codecpar;
            if (parameters->codec_type == AVMEDIA_TYPE_VIDEO) {
                video = true;
                // The size is compared where the record names one and no disc target is set. An
                // empty FrameSize leaves the size to the source.
                if (!output.FrameSize.empty() && output.Target == 0) {
                    EXPECT_EQ(std::to_string(parameters->width) + "x" + std::to_string(parameters->height),
                        output.FrameSize);
                }
            }
            audio |= parameters->codec_type == AVMEDIA_TYPE_AUDIO;
        }
        // This works both ways: a preset without video must not produce a video stream either.
        EXPECT_EQ(video, !output.DisableVideo);
        EXPECT_TRUE(audio);
        // The duration counts in units of AV_TIME_BASE, a million to the second, so the bar is
        // 2000000. Staying below 3 s allows for small differences between containers, while a file
        // cut short still fails.
        EXPECT_GT(context->duration, 2 * AV_TIME_BASE); // the 3 s source, whole
        lib::avformat_close_input(&context);
    }
}

} // namespace
} // namespace vidmorph
