// Background priority for a walking thread: the idle I/O class (its disk
// requests wait while anyone else's are pending) and nice 19.
//
// Both are set per thread, for the calling thread only. Raising a priority
// back needs privileges an ordinary user lacks, so a thread that lowered
// itself stays low until it ends: lower only threads made for the purpose.
#pragma once

namespace fswalk {

// Best effort: a system that refuses either setting (a seccomp filter, an
// old kernel) leaves the thread as it was, and the walk goes on.
void LowerThisThreadPriority();

}  // namespace fswalk
