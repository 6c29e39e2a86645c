/*
 * Gives the hook tests a place to read library log lines and simple pictures to work on. Setup
 * sends the library's log output to a list shared by the whole process and guarded by a mutex;
 * teardown restores the default output.
 */
#pragma once
#include "tests/engine/EngineFixture.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vidmorph {

// A reset engine whose own log lines and the libraries' log lines are kept.
class HookTest : public LoggedEngineTest {
protected:
    void SetUp() override
    {
        LoggedEngineTest::SetUp();
        // Emptied before the callback is installed, so a line from an earlier test cannot satisfy
        // a check in this one.
        LibraryLines().clear();
        lib::av_log_set_callback(KeepLibraryLine);
    }

    void TearDown() override { lib::av_log_set_callback(lib::av_log_default_callback); }

    static void KeepLibraryLine(void*, int level, const char* format, va_list args)
    {
        // Longer messages are cut to 1023 characters. Library threads may log at the same time,
        // hence the lock around the append.
        char text[1024];
        std::vsnprintf(text, sizeof text, format, args);
        std::lock_guard lock(LibraryLinesLock());
        LibraryLines().emplace_back(level, text);
    }

    static std::mutex& LibraryLinesLock()
    {
        static std::mutex lock;
        return lock;
    }

    static std::vector<std::pair<int, std::string>>& LibraryLines()
    {
        static std::vector<std::pair<int, std::string>> lines;
        return lines;
    }

    // Matches the whole text, including a final line break. It takes the lock itself, so the
    // caller must not hold it.
    static bool LibraryLogged(int level, const std::string& text)
    {
        std::lock_guard lock(LibraryLinesLock());
        for (const auto& line : LibraryLines())
            if (line.first == level && line.second == text)
                return true;
        return false;
    }

    bool Logged(int level, const std::string& text) const
    {
        for (const auto& line : logs)
            if (line.first == level && line.second == text)
                return true;
        return false;
    }

    // A picture whose every sample of plane p holds values[p].
    static FramePtr MakePicture(AVPixelFormat format, int width, int height, std::vector<uint8_t> values)
    {
        FramePtr frame(lib::av_frame_alloc());
        frame->format = format;
        frame->width = width;
        frame->height = height;
        // The buffer size follows from format, width and height, so these must be set first.
        EXPECT_EQ(lib::av_frame_get_buffer(frame.get(), 0), 0);
        const AVPixFmtDescriptor* descriptor = lib::av_pix_fmt_desc_get(format);
        for (size_t plane = 0; plane < values.size(); ++plane) {
            // Chroma rows round up: height 5 with a shift of 1 gives 3. The fill covers the
            // padding of each line too.
            const int rows = plane == 0 || plane == 3 ? height : AV_CEIL_RSHIFT(height, descriptor->log2_chroma_h);
            std::memset(frame->data[plane], values[plane], size_t(frame->linesize[plane]) * rows);
        }
        return frame;
    }

    static uint8_t Sample(const AVFrame& frame, int plane, int x, int y)
    {
        // Here x counts bytes, so pixel 4 of a BGR24 row starts at x = 12.
        return frame.data[plane][size_t(y) * frame.linesize[plane] + x];
    }

};

} // namespace vidmorph
