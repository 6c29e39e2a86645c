#pragma once
#include "binding/LibAV.h"
#include "engine/FFmpeg.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vidmorph {

// A reset engine with a log callback that records every line.
class OptionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(LoadLibAV("", true)) << LibAVLoadError(); }

    void SetUp() override
    {
        engine.Reset();
        engine.LogCallback = [this](TCustomFFmpeg*, int level, const std::string& text) {
            logs.emplace_back(level, text);
        };
    }

    // The exception message of the option, or "" when it was accepted.
    std::string Failure(const std::string& name, const std::string& value)
    {
        try {
            engine.SetOption(name, value);
        } catch (const FFMpegException& e) {
            return e.what();
        }
        return {};
    }

    bool Logged(const std::string& text) const
    {
        for (const auto& line : logs)
            if (line.second == text)
                return true;
        return false;
    }

    TCustomFFmpeg engine;
    std::vector<std::pair<int, std::string>> logs;
};

} // namespace vidmorph
