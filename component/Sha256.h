#pragma once
// The SHA-256 digest of a byte string, in lower-case hex. Written here so
// that a process that loads no media library (a submit on a login node,
// a plan's parent) can check a manifest as well as one that does.
#include <string>
#include <string_view>

namespace vidmorph {

std::string Sha256Hex(std::string_view bytes);

} // namespace vidmorph
