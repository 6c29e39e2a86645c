#pragma once
#include "tests/engine/EngineFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vidmorph {

// A reset engine with a log callback that records every line.
class OptionTest : public LoggedEngineTest {
protected:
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

};

} // namespace vidmorph
