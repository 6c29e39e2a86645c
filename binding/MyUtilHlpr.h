#pragma once
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The C run-time bridge: the engine formats report lines and reads pass logs
// with the C library's own conventions through these cells.
#define VIDMORPH_MYUTIL_ENTRIES(X) \
    X(my_vsprintf, vsprintf) X(my_fprintf, fprintf) X(my_snprintf, snprintf) X(my_fopen, fopen) \
    X(my_ftell, ftell) X(my_fread, fread) X(my_fwrite, fwrite) X(my_fseek, fseek) X(my_fclose, fclose) \
    X(my_strtok, strtok) X(my_strtol, strtol) X(my_strtod, strtod)

namespace lib {
#define VIDMORPH_DECLARE_BRIDGE_CELL(cell, name) inline decltype(&::name) cell = nullptr;
VIDMORPH_MYUTIL_ENTRIES(VIDMORPH_DECLARE_BRIDGE_CELL)
#undef VIDMORPH_DECLARE_BRIDGE_CELL
}

namespace vidmorph {
// Always succeeds: the cells point at the C library this process already has.
bool LoadMyUtil(std::string& error, const std::string& folder);
void UnloadMyUtil();
bool MyUtilLoaded();
} // namespace vidmorph
