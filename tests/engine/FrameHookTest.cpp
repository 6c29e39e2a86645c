/*
 * Runs the hook module code from option text to released module. Text is split into an argument
 * array, a module is loaded and configured from that array, each picture is passed to the listed
 * modules in order, and the list is released at the end. The recording module writes what it
 * receives into a record inside its own library, which the tests read through a symbol lookup.
 * That record outlives a single test, so the fixture zeroes it before each one. The last tests
 * check the samples changed by the inverting module.
 */
#include "engine/FrameHook.h"

#include "HookFixture.h"
#include "hookmodules/HookRecord.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace vidmorph {
namespace {

// Takes the text by value because the splitter needs a writable buffer. The tokens are copied into
// strings before that buffer goes away. The loop also ends at a null entry, since the count can be
// 1 when there is no token.
std::vector<std::string> Tokens(std::string text, int* count = nullptr)
{
    const THookArguments arguments = SplitHookArguments(text.data());
    if (count)
        *count = arguments.Count;
    std::vector<std::string> tokens;
    for (int i = 0; i < arguments.Count && arguments.Values[i]; ++i)
        tokens.emplace_back(arguments.Values[i]);
    // The entry after the last counted one must be null, as in the argv of a C program.
    EXPECT_EQ(arguments.Values[arguments.Count], nullptr);
    return tokens;
}

TEST(SplitHookArgumentsTest, SplitsAtBarWhenThereIsOneElseAtBlanks)
{
    using List = std::vector<std::string>;
    // A bar anywhere turns blanks into ordinary characters, so "one arg" stays whole. Runs of
    // separators give no empty tokens: "||mod.so||a|" yields two.
    const std::pair<const char*, List> cases[] = {
        {"mod.so|a|b", {"mod.so", "a", "b"}},
        {"mod.so a b", {"mod.so", "a", "b"}},
        {"mod.so|one arg|b c", {"mod.so", "one arg", "b c"}},
        {"  mod.so   a  ", {"mod.so", "a"}},
        {"||mod.so||a|", {"mod.so", "a"}},
        {"mod.so", {"mod.so"}},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(Tokens(value), expected) << value;
}

TEST(SplitHookArgumentsTest, TextWithoutTokensCountsOneEmptyEntry)
{
    // The single counted entry is a null pointer, which is why Tokens returns an empty list
    // although the count is 1.
    int count = 0;
    EXPECT_TRUE(Tokens("", &count).empty());
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(Tokens("|||", &count).empty());
    EXPECT_EQ(count, 1);
}

TEST(SplitHookArgumentsTest, KeepsAtMostSixtyThreeTokens)
{
    std::string value = "mod.so";
    // The name and the numbers 1 to 69 make 70 tokens. The first 63 are kept, so the last one, at
    // index 62, is "62".
    for (int i = 1; i < 70; ++i)
        value += " " + std::to_string(i);
    int count = 0;
    const auto tokens = Tokens(value, &count);
    EXPECT_EQ(count, 63);
    ASSERT_EQ(tokens.size(), 63u);
    EXPECT_EQ(tokens.back(), "62");
}

// The tests share the modules with the engine: a module file stays loaded,
// so opening it again gives the engine's copy and its recorded calls.
template <class T>
T* ModuleSymbol(const char* path, const char* name)
{
    // RTLD_NOLOAD gives a handle only if the file is already loaded, so a module must be added
    // before its symbols are looked up. The handle is not closed, and its reference keeps the
    // returned pointer valid.
    void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    return handle ? static_cast<T*>(dlsym(handle, name)) : nullptr;
}

class FrameHookTest : public HookTest {
protected:
    // A failed assertion in here keeps the test body from running, so tests can use the record
    // without checking it.
    void SetUp() override
    {
        HookTest::SetUp();
        // Load the modules the way the engine does before reading their state.
        std::string path = RecordingModule;
        ASSERT_EQ(Add({path}), 0);
        record = ModuleSymbol<HookRecord>(RecordingModule, "hook_record");
        ASSERT_NE(record, nullptr);
        ReleaseFrameHooks(hooks);
        // Zeroed last, because the add and the release above are themselves counted in the record.
        std::memset(record, 0, sizeof *record);
    }

    void TearDown() override
    {
        ReleaseFrameHooks(hooks);
        HookTest::TearDown();
    }

    // The strings end with this call, so a module that is to read its arguments later depends on
    // the engine keeping the texts. Pass no more than VIDMORPH_HOOK_MAX_ARGS arguments, the size
    // of the array.
    int Add(std::vector<std::string> arguments)
    {
        // Modules may read all entries of the array.
        std::array<char*, VIDMORPH_HOOK_MAX_ARGS> argv {};
        for (size_t i = 0; i < arguments.size(); ++i)
            argv[i] = arguments[i].data();
        return AddFrameHook(hooks, int(arguments.size()), argv.data());
    }

    // Returns the message of the exception, or an empty string when the option was accepted, so
    // success is tested by comparing with "".
    std::string OptionFailure(const std::string& value)
    {
        try {
            engine.SetOption("vhook", value);
        } catch (const FFMpegException& e) {
            return e.what();
        }
        return {};
    }

    static constexpr const char* RecordingModule = VIDMORPH_RECORDING_HOOK;
    static constexpr const char* ProcessOnlyModule = VIDMORPH_PROCESS_ONLY_HOOK;
    static constexpr const char* ConfigureOnlyModule = VIDMORPH_CONFIGURE_ONLY_HOOK;

    // This list is separate from engine.FrameHooks: Add fills this one, the option fills the
    // engine's. Both reach the same loaded module and therefore the same record.
    TFrameHooks hooks;
    HookRecord* record = nullptr;
};

TEST_F(FrameHookTest, OptionHandsTheTokensToConfigureAndKeepsTheirTexts)
{
    // The bar keeps "x y" as one argument. The path counts as well, which makes three.
    const std::string value = std::string(RecordingModule) + "|x y|z";
    ASSERT_EQ(OptionFailure(value), "");
    EXPECT_TRUE(engine.UsingVhook);
    ASSERT_EQ(record->last_argc, 3);
    // Read after the option returned: the texts must still be alive.
    EXPECT_STREQ(record->last_argv[0], RecordingModule);
    EXPECT_STREQ(record->last_argv[1], "x y");
    EXPECT_STREQ(record->last_argv[2], "z");
    EXPECT_EQ(record->last_argv[3], nullptr);
    ASSERT_EQ(engine.FrameHooks.Modules.size(), 1u);

    engine.CloseAll();
    EXPECT_EQ(record->release_count, 1);
    EXPECT_TRUE(engine.FrameHooks.Modules.empty());
}

TEST_F(FrameHookTest, ModuleWithoutConfigureRunsWithoutArgumentsAndIsRefusedWithOne)
{
    std::string path = ProcessOnlyModule;
    ASSERT_EQ(Add({path}), 0);
    int* processCount = ModuleSymbol<int>(ProcessOnlyModule, "process_count");
    ASSERT_NE(processCount, nullptr);
    // The fixture zeroes only the recording module's record, so this counter is compared with its
    // earlier value.
    const int before = *processCount;
    FramePtr frame = MakePicture(AV_PIX_FMT_GRAY8, 4, 4, {0});
    TPicture picture = PictureOf(*frame);
    ProcessFrameHooks(hooks, picture, AV_PIX_FMT_GRAY8, 4, 4, 0);
    EXPECT_EQ(*processCount, before + 1);

    EXPECT_EQ(Add({path, "arg"}), -2);
    EXPECT_TRUE(LibraryLogged(0, "Failed to find Configure entrypoint in " + path + "\n"));
    // The refused second entry must leave the first one in the list.
    EXPECT_EQ(hooks.Modules.size(), 1u);

    EXPECT_EQ(OptionFailure(path + " arg"), "Failed to add video hook function: " + path + " arg");
    EXPECT_FALSE(engine.UsingVhook);
}

TEST_F(FrameHookTest, RefusedModulesReturnTheirCodesAndLogTheReason)
{
    // The codes tell the failures apart: -2 for a missing entry point or an empty argument list,
    // -22 for a failed Configure, -1 for a file that cannot be loaded.
    std::string recording = RecordingModule;
    std::string configureOnly = ConfigureOnlyModule;
    std::string missing = "/nonexistent/folder/hook.so";

    EXPECT_EQ(Add({configureOnly}), -2);
    EXPECT_TRUE(LibraryLogged(0, "Failed to find Process entrypoint in " + configureOnly + "\n"));

    EXPECT_EQ(Add({recording, "fail"}), -22);
    EXPECT_TRUE(LibraryLogged(0, "Failed to Configure " + recording + "\n"));

    EXPECT_EQ(Add({missing}), -1);
    // The list is read directly here, so the lock is taken by hand. It is held until the test
    // ends, and LibraryLogged locks the same mutex, so its checks have to come earlier.
    std::lock_guard lock(LibraryLinesLock());
    ASSERT_FALSE(LibraryLines().empty());
    const std::string& reason = LibraryLines().back().second;
    // The loader words the rest of the message, so only its start, the path, and its final line
    // break are checked.
    EXPECT_EQ(reason.rfind(missing, 0), 0u) << reason;
    EXPECT_EQ(reason.back(), '\n');

    EXPECT_EQ(AddFrameHook(hooks, 0, nullptr), -2);
    EXPECT_TRUE(hooks.Modules.empty());
    // A module whose Configure failed never became an entry, so it must not be released either.
    EXPECT_EQ(record->release_count, 0);
}

TEST_F(FrameHookTest, EmptyValueIsRefusedWithoutLoadingTheProgramItself)
{
    // Both values split into one null entry. Passing a null name to dlopen would open the running
    // program, so the value has to be refused before that.
    EXPECT_EQ(OptionFailure(""), "Failed to add video hook function: ");
    EXPECT_EQ(OptionFailure("|"), "Failed to add video hook function: |");
    EXPECT_TRUE(engine.FrameHooks.Modules.empty());
}

TEST_F(FrameHookTest, ModuleNamedTwiceInOtherCaseIsLoadedOnceWithTwoConfiguredEntries)
{
    std::string path = RecordingModule;
    std::string upper = path;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    ASSERT_EQ(Add({path}), 0);
    // No such file exists on a case-sensitive file system: only the module
    // list can answer for this name.
    ASSERT_EQ(Add({upper, "second"}), 0);
    EXPECT_EQ(record->configure_count, 2);
    ASSERT_EQ(hooks.Modules.size(), 2u);

    FramePtr frame = MakePicture(AV_PIX_FMT_YUV420P, 8, 6, {77, 128, 128});
    TPicture picture = PictureOf(*frame);
    ProcessFrameHooks(hooks, picture, AV_PIX_FMT_YUV420P, 8, 6, 1234567);
    ASSERT_EQ(record->process_count, 2);
    // Modules run in the order they were added, and the release below follows the same order.
    EXPECT_EQ(record->calls[0].module_id, 1);
    EXPECT_EQ(record->calls[1].module_id, 2);
    for (const HookCall& call : {record->calls[0], record->calls[1]}) {
        EXPECT_EQ(call.pix_fmt, AV_PIX_FMT_YUV420P);
        EXPECT_EQ(call.width, 8);
        EXPECT_EQ(call.height, 6);
        EXPECT_EQ(call.pts, 1234567);
        EXPECT_EQ(call.first_sample, 77);
    }

    ReleaseFrameHooks(hooks);
    ASSERT_EQ(record->release_count, 2);
    EXPECT_EQ(record->released[0], 1);
    EXPECT_EQ(record->released[1], 2);
    EXPECT_TRUE(hooks.Modules.empty());
}

class InvertModuleTest : public HookTest {
protected:
    static constexpr const char* Module = VIDMORPH_INVERT_HOOK;
};

TEST_F(InvertModuleTest, InvertsTheGivenRectangleInEveryPlane)
{
    // The numbers are left, top, width and height, so columns 4 to 9 and rows 2 to 5 change, from
    // 10 to 255 - 10 = 245. Chroma planes have half the size: columns 2 to 4 and rows 1 to 2.
    engine.SetOption("vhook", std::string(Module) + "|4|2|6|4");
    FramePtr frame = MakePicture(AV_PIX_FMT_YUV420P, 16, 12, {10, 20, 30});
    TPicture picture = PictureOf(*frame);
    ProcessFrameHooks(engine.FrameHooks, picture, AV_PIX_FMT_YUV420P, 16, 12, 0);

    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) {
            const bool inside = x >= 4 && x < 10 && y >= 2 && y < 6;
            EXPECT_EQ(Sample(*frame, 0, x, y), inside ? 245 : 10) << x << "," << y;
        }
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
            EXPECT_EQ(Sample(*frame, 1, x, y), inside ? 235 : 20) << x << "," << y;
            EXPECT_EQ(Sample(*frame, 2, x, y), inside ? 225 : 30) << x << "," << y;
        }
}

TEST_F(InvertModuleTest, WithoutArgumentsInvertsTheWholePictureAndCutsRectanglesAtTheEdges)
{
    // Setting the option again adds an entry instead of replacing the first. The whole picture
    // goes from 40 to 215, then pixels 5 to 7 go back to 40, the width of 100 being cut at the
    // edge.
    engine.SetOption("vhook", Module);
    engine.SetOption("vhook", std::string(Module) + " 5 0 100 100");
    FramePtr frame = MakePicture(AV_PIX_FMT_BGR24, 8, 2, {40});
    TPicture picture = PictureOf(*frame);
    ProcessFrameHooks(engine.FrameHooks, picture, AV_PIX_FMT_BGR24, 8, 2, 0);
    // Twice inverted is the original again.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 8 * 3; ++x)
            EXPECT_EQ(Sample(*frame, 0, x, y), x >= 5 * 3 ? 40 : 215) << x << "," << y;
    // A row uses 24 bytes and the rest of the line is padding, which MakePicture also filled with
    // 40.
    EXPECT_EQ(frame->data[0][frame->linesize[0] - 1], 40) << "padding beyond the row changed";
}

TEST_F(InvertModuleTest, RefusesIncompleteOrWrongRectangles)
{
    // In turn: width and height missing, a height that is no number, and a negative left edge.
    for (const char* arguments : {"|1|2", "|1|2|3|x", "|-1|0|2|2"})
        EXPECT_THROW(engine.SetOption("vhook", Module + std::string(arguments)), FFMpegException) << arguments;
    EXPECT_TRUE(LibraryLogged(0, std::string("Failed to Configure ") + Module + "\n"));
}

} // namespace
} // namespace vidmorph
