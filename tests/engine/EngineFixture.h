#pragma once
#include "binding/LibAV.h"
#include "engine/FFmpeg.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vidmorph {

// A reset engine on loaded libraries whose own log lines are recorded.
class LoggedEngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(LoadLibAV("", true)) << LibAVLoadError(); }

    void SetUp() override
    {
        engine.Reset();
        engine.LogCallback = [this](TCustomFFmpeg*, int level, const std::string& text) {
            logs.emplace_back(level, text);
        };
    }

    TCustomFFmpeg engine;
    std::vector<std::pair<int, std::string>> logs;
};

} // namespace vidmorph
