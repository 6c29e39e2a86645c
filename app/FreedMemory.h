#pragma once
// Hands the heap that finished tasks freed back to the system.

namespace vidmorph {

// glibc keeps memory freed by a thread in that thread's arena for reuse;
// after a batch in this process (every worker gone) nothing will reuse it,
// so the window would stay hundreds of megabytes larger than it needs.
void ReturnFreedMemory();

} // namespace vidmorph
