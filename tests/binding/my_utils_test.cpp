/*
 * Checks small helpers for text, file sizes and rational numbers against inputs with known
 * answers. The text and size tests run without loading the media libraries, while the rational
 * tests share a fixture that loads them once, before its first test. Tables of cases drive the
 * text and fraction tests, and a failure prints the input of its case.
 */
#include "binding/LibAV.h"
#include "binding/MyUtils.h"
#include "binding/Rational.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace vidmorph;

namespace {

// Without a delimiter in the input the whole text is the token, and removing then empties the
// input: "abc" leaves "" with remove and "abc" without it.
TEST(SplitToken, TakesTheTextBeforeTheDelimiter)
{
    struct Case {
        std::string input, delimiter;
        bool remove;
        std::string token, rest;
    };
    const Case cases[] = {
        {"a,b,c", ",", true, "a", "b,c"},
        {"a,b,c", ",", false, "a", "a,b,c"},
        {"abc", ",", true, "abc", ""},
        {"abc", ",", false, "abc", "abc"},
        {",x", ",", true, "", "x"},
        {"key=value=more", "=", true, "key", "value=more"},
        {"line1\r\nline2", "\r\n", true, "line1", "line2"},
        {"", ",", true, "", ""},
    };
    for (const auto& c : cases) {
        // The stale value shows that the token is overwritten even when the result is empty, as
        // for ",x".
        std::string s = c.input, token = "stale";
        SplitToken(s, c.delimiter, c.remove, token);
        EXPECT_EQ(token, c.token) << c.input;
        EXPECT_EQ(s, c.rest) << c.input;
    }
}

TEST(GetFileSizeByName, MissingEmptyAndLargeFiles)
{
    const auto folder = std::filesystem::temp_directory_path() / "vidmorph_size_test";
    std::filesystem::create_directories(folder);
    const auto empty = folder / "empty";
    const auto sparse = folder / "sparse";
    std::ofstream(empty).close();
    {
        // A sparse file past 4 GiB: a 32-bit size would wrap.
        std::ofstream out(sparse, std::ios::binary);
        // One byte written at 5 GiB minus 1 makes the size exactly 5 GiB.
        out.seekp((int64_t(5) << 30) - 1);
        out.put('x');
    }
    // Failure is -1, so 0 stays free for a file that exists and is empty.
    EXPECT_EQ(GetFileSizeByName((folder / "missing").string()), -1);
    EXPECT_EQ(GetFileSizeByName(""), -1);
    EXPECT_EQ(GetFileSizeByName(empty.string()), 0);
    EXPECT_EQ(GetFileSizeByName(sparse.string()), int64_t(5) << 30);
    std::filesystem::remove_all(folder);
}

class RationalHelpers : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(LoadLibAV("", true)) << LibAVLoadError(); }
};

TEST_F(RationalHelpers, CompareAndClip)
{
    EXPECT_EQ(RationalCompare({1, 2}, {2, 4}), 0);
    // Cross products decide: 30000 * 100 = 3000000 against 2997 * 1001 = 2999997.
    EXPECT_EQ(RationalCompare({30000, 1001}, {2997, 100}), 1);
    EXPECT_EQ(RationalCompare({25, 1}, {30, 1}), -1);
    // Products beyond 32 bits must not wrap.
    EXPECT_EQ(RationalCompare({2000000000, 3}, {1999999999, 3}), 1);
    EXPECT_EQ(ClipInt(5, 0, 3), 3);
    EXPECT_EQ(ClipInt(-1, 0, 3), 0);
    EXPECT_EQ(ClipInt(2, 0, 3), 2);
    EXPECT_DOUBLE_EQ(RationalToFloat({30000, 1001}), 30000.0 / 1001.0);
}

TEST_F(RationalHelpers, SubtractReduces)
{
    const AVRational difference = RationalSubtract({1, 2}, {1, 3});
    EXPECT_EQ(difference.num, 1);
    EXPECT_EQ(difference.den, 6);
    // 25 is 25025/1001, and 25025 - 30000 = -4975; the sign stays in the numerator.
    const AVRational negative = RationalSubtract({25, 1}, {30000, 1001});
    EXPECT_EQ(negative.num, -4975);
    EXPECT_EQ(negative.den, 1001);
}

TEST_F(RationalHelpers, FloatToRationalFindsNearestBoundedFraction)
{
    struct Case {
        double x;
        int max;
        AVRational expected;
    };
    const Case cases[] = {
        {4.0 / 3.0, 255, {4, 3}},
        {16.0 / 9.0, 255, {16, 9}},
        {1.0, 255, {1, 1}},
        {0.0, 255, {0, 1}},
        // 16:15 sample aspect of a 720x576 4:3 picture.
        {(4.0 / 3.0) * 576.0 / 720.0, 255, {16, 15}},
        {29.97, 100000, {2997, 100}},
    };
    for (const auto& c : cases) {
        const AVRational r = FloatToRational(c.x, c.max);
        EXPECT_EQ(r.num, c.expected.num) << c.x;
        EXPECT_EQ(r.den, c.expected.den) << c.x;
    }
}

} // namespace
