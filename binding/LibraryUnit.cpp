/*
 * Takes one shared library from file name to usable cells. Load opens it, has the bind function
 * fill the cells through Lookup, compares major versions, runs the optional registration and only
 * then sets the loaded flag. A failing step leaves its message in both lastError_ and the caller's
 * string.
 */
#include "binding/LibraryUnit.h"

#include "binding/MyUtils.h"
#include "binding/TextFormat.h"

#include <dlfcn.h>

#include <cstdio>

namespace vidmorph {

namespace {

std::string LastDlError()
{
    // dlerror() clears its message when read, so it is called once and the result kept.
    const char* message = dlerror();
    return message ? message : "unknown error";
}

} // namespace

LibraryUnit::LibraryUnit(const char* baseName, int majorVersion, BindFn bind, VersionFn runtimeVersion)
    : baseName_(baseName), majorVersion_(majorVersion), bind_(bind), runtimeVersion_(runtimeVersion)
{
}

std::string LibraryUnit::FileName() const
{
    std::string name = "lib" + std::string(baseName_) + ".so";
    // For base name avutil and major version N this gives libavutil.so.N, or plain libavutil.so
    // when not versioned.
    if (versioned_)
        name += "." + std::to_string(majorVersion_);
    return name;
}

bool LibraryUnit::Fail(std::string& error, std::string message)
{
    lastError_ = std::move(message);
    error = lastError_;
    return false;
}

bool LibraryUnit::Load(std::string& error, const std::string& folder, bool versioned, RegisterFn registerAll)
{
    versioned_ = versioned;
    // A handle left by an attempt that failed later is reused, and binding starts again from the
    // first name.
    if (!handle_) {
        handle_ = LoadLibraryFrom(folder, FileName());
        if (!handle_)
            return Fail(error, FormatText("Load libraray %s error: %s", FileName(), LastDlError()));
    }
    if (loaded_)
        return true;
    bindError_.clear();
    if (!bind_(*this))
        return Fail(error, bindError_);
    // Has to come after binding, since runtimeVersion_ calls through a cell.
    if (!CheckVersion())
        return Fail(error, bindError_);
    std::string registerError;
    if (registerAll && !registerAll(registerError))
        return Fail(error, registerError);
    loaded_ = true;
    return true;
}

void* LibraryUnit::Lookup(const char* name)
{
    if (!handle_)
        return nullptr;
    // Drops any older message, so that LastDlError() below reports this lookup.
    dlerror();
    void* address = dlsym(handle_, name);
    if (!address)
        bindError_ = "Load function " + std::string(name) + "@" + FileName() + " error: " + LastDlError();
    return address;
}

// A library of another major version has other struct layouts: refuse it
// before anything can touch one.
bool LibraryUnit::CheckVersion()
{
    // The major version sits above the low 16 bits: 0x030201 >> 16 is 3.
    const int runtimeMajor = static_cast<int>(runtimeVersion_() >> 16);
    if (runtimeMajor == majorVersion_)
        return true;
    bindError_ = FormatText("Load libraray %s error: %s", FileName(),
        "run-time major version " + std::to_string(runtimeMajor) + " differs from the headers' "
            + std::to_string(majorVersion_));
    return false;
}

void LibraryUnit::Unload()
{
    if (!handle_)
        return;
    dlclose(handle_);
    handle_ = nullptr;
    loaded_ = false;
}

} // namespace vidmorph
