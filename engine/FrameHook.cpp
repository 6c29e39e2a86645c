#include "engine/FrameHook.h"

#include "binding/AVUtilHlpr.h"
#include "engine/FFmpeg.h"

#include <dlfcn.h>
#include <strings.h>

#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

namespace vidmorph {

namespace {

// The reasons a module is refused go to the library log, as the libraries'
// own messages do, at error level and without a source.
void LogToLibrary(const char* format, const char* text)
{
    lib::av_log(nullptr, 0, format, text);
}

struct TModuleLibrary {
    std::string Name;
    void* Handle;
};

// Module files loaded so far, for the life of the process. The "vhook" option
// is applied on the caller's thread, but engines of other components may do
// the same at the same time.
std::mutex ModuleLibrariesLock;
std::vector<TModuleLibrary>& ModuleLibraries()
{
    static std::vector<TModuleLibrary> libraries;
    return libraries;
}

// A module named before is not loaded again, whatever the letter case of its
// name. The handles are never closed: module entries of a running job may
// still point into them.
void* LoadModuleLibrary(const char* name)
{
    std::string error;
    {
        std::lock_guard lock(ModuleLibrariesLock);
        for (const TModuleLibrary& library : ModuleLibraries())
            if (strcasecmp(library.Name.c_str(), name) == 0)
                return library.Handle;
        // An empty name would give the handle of the program itself.
        if (*name == '\0') {
            error = "No module file name given";
        } else if (void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL)) {
            ModuleLibraries().push_back({name, handle});
            return handle;
        } else {
            error = dlerror();
        }
    }
    LogToLibrary("%s\n", error.c_str());
    return nullptr;
}

template <class EntryPoint>
EntryPoint FindEntryPoint(void* library, const char* name)
{
    return reinterpret_cast<EntryPoint>(dlsym(library, name));
}

} // namespace

THookArguments SplitHookArguments(char* text)
{
    const char separator = std::strchr(text, '|') ? '|' : ' ';
    THookArguments arguments;
    char* position = text;
    while (arguments.Count < VIDMORPH_HOOK_MAX_ARGS - 1) {
        while (*position == separator)
            ++position;
        if (*position == '\0')
            break;
        arguments.Values[arguments.Count++] = position;
        position = std::strchr(position, separator);
        if (!position)
            break;
        *position++ = '\0';
    }
    if (arguments.Count == 0)
        arguments.Count = 1;
    return arguments;
}

int AddFrameHook(TFrameHooks& hooks, int argc, char* argv[])
{
    if (argc < 1)
        return -2;
    const char* name = argv[0] ? argv[0] : "";
    void* library = LoadModuleLibrary(name);
    if (!library)
        return -1;
    std::unique_ptr<THookModule> module(new (std::nothrow) THookModule);
    if (!module)
        return -12;
    module->Configure = FindEntryPoint<VidmorphHookConfigure>(library, "Configure");
    module->Process = FindEntryPoint<VidmorphHookProcess>(library, "Process");
    module->Release = FindEntryPoint<VidmorphHookRelease>(library, "Release");
    if (!module->Process) {
        LogToLibrary("Failed to find Process entrypoint in %s\n", name);
        return -2;
    }
    if (!module->Configure && argc > 1) {
        LogToLibrary("Failed to find Configure entrypoint in %s\n", name);
        return -2;
    }
    if (module->Configure && module->Configure(&module->Context, argc, argv) != 0) {
        LogToLibrary("Failed to Configure %s\n", name);
        return -22;
    }
    hooks.Modules.push_back(std::move(module));
    return 0;
}

void ProcessFrameHooks(const TFrameHooks& hooks, TPicture& picture, int pixFmt, int width, int height, int64_t pts)
{
    for (const auto& module : hooks.Modules)
        module->Process(module->Context, &picture, pixFmt, width, height, pts);
}

void ReleaseFrameHooks(TFrameHooks& hooks)
{
    for (const auto& module : hooks.Modules)
        if (module->Release)
            module->Release(module->Context);
    hooks.Modules.clear();
    hooks.ArgumentTexts.clear();
}

void TCustomFFmpeg::AddVideoHook(const std::string& value)
{
    auto text = std::make_unique<char[]>(value.size() + 1);
    std::memcpy(text.get(), value.c_str(), value.size() + 1);
    THookArguments arguments = SplitHookArguments(text.get());
    // Kept whatever the outcome: a module may hold on to its argument texts.
    FrameHooks.ArgumentTexts.push_back(std::move(text));
    if (AddFrameHook(FrameHooks, arguments.Count, arguments.Values.data()) != 0)
        throw FFMpegException("Failed to add video hook function: " + value);
    UsingVhook = 1;
}

} // namespace vidmorph
