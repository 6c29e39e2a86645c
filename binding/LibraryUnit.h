#pragma once
#include <string>

namespace vidmorph {

// One run-time-loaded media library: its file names, handle, loaded flag and
// last error. The typed entry-point cells live in the per-library headers;
// the unit only fills them through the bind function it is given.
class LibraryUnit {
public:
    using BindFn = bool (*)(LibraryUnit&);
    using VersionFn = unsigned (*)();
    using RegisterFn = bool (*)(std::string& error);

    LibraryUnit(const char* baseName, int majorVersion, BindFn bind, VersionFn runtimeVersion);

    // All steps of one library load; error is written only on failure.
    // registerAll, when given, runs once after binding.
    bool Load(std::string& error, const std::string& folder, bool versioned, RegisterFn registerAll = nullptr);
    void Unload();
    bool Loaded() const { return loaded_; }
    const std::string& LastError() const { return lastError_; }
    std::string FileName() const;

    // Looks one entry point up; on failure records the designed message and
    // returns false so that binding stops at the first missing name.
    template <class Cell>
    bool Bind(const char* name, Cell& cell)
    {
        void* address = Lookup(name);
        if (!address)
            return false;
        cell = reinterpret_cast<Cell>(address);
        return true;
    }

private:
    void* Lookup(const char* name);
    bool CheckVersion();
    bool Fail(std::string& error, std::string message);

    const char* baseName_;
    int majorVersion_;
    BindFn bind_;
    VersionFn runtimeVersion_;
    void* handle_ = nullptr;
    bool versioned_ = true;
    bool loaded_ = false;
    std::string lastError_;
    std::string bindError_;
};

} // namespace vidmorph
