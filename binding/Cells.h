#pragma once
#include "binding/LibAVHeaders.h"

// Declares one process-wide, typed entry-point cell per name of a list. The
// cell's type comes from the library's own prototype, so a call with a wrong
// signature does not compile. Cells are null until their library is bound.
#define VIDMORPH_DECLARE_CELL(name) inline decltype(&::name) name = nullptr;

// Binds the cells of a list in list order, stopping at the first missing name.
#define VIDMORPH_BIND_CELL(name) \
    if (!unit.Bind(#name, lib::name)) \
        return false;
