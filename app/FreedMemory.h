#pragma once
// Keeps the window's heap from holding on to what finished tasks freed.

namespace vidmorph {

// Call first thing in main, before any thread exists. glibc gives each
// thread that allocates an arena of its own; a task run in this process
// (preview, custom hooks) leaves its worker's arena fragmented, and such an
// arena never shrinks: three batches kept 250 MB that nothing used. One
// arena for the whole process is enough for a window whose heavy work runs
// in child processes or in a few workers.
void LimitHeapArenas();

// Hands the heap freed since the last call back to the system: after a
// batch and a Clear, the tasks' frames and packets.
void ReturnFreedMemory();

} // namespace vidmorph
