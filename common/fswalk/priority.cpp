#include "common/fswalk/priority.h"

#include <linux/ioprio.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fswalk {

void LowerThisThreadPriority() {
  // Linux keeps both priorities per thread: "process" here means the thread
  // whose id is given.
  const pid_t tid = gettid();
  syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, tid, IOPRIO_PRIO_VALUE(IOPRIO_CLASS_IDLE, 0));
  setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 19);
}

}  // namespace fswalk
