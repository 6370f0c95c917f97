#include "common/fswalk/walk.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <system_error>
#include <thread>
#include <vector>

#include "common/fswalk/coordinator.h"
#include "common/fswalk/saturating.h"
#include "common/fswalk/sys.h"
#include "common/fswalk/walker.h"

namespace fswalk {
namespace {

constexpr int kMaxDefaultThreads = 4;
constexpr int kMaxThreads = 64;
// Descriptors per thread when plenty are allowed: deeper paths than this
// reopen directories through "..", which costs two calls per level.
constexpr int kMaxDescriptorsPerThread = 64;
// Descriptors left for the rest of the program (logs, the request's streams).
constexpr int kReservedDescriptors = 8;

int defaultThreads() {
  cpu_set_t cpus;
  int count = 0;
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) count = CPU_COUNT(&cpus);
  if (count <= 0) count = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(count, 1, kMaxDefaultThreads);
}

// Per thread: `budget` descriptors on its path, one being opened and one for
// a batch of entries; the queue holds about threads - 1 more.
struct Plan {
  int threads;
  int budget;
};

Plan planDescriptors(int threads, int max_descriptors) {
  const int spare =
      max_descriptors > 0 ? max_descriptors : sys::SpareDescriptors(kReservedDescriptors);
  for (;; --threads) {
    int budget = (spare - (threads - 1)) / threads - 2;
    if (budget >= 2 || threads == 1) {
      return Plan{threads, std::clamp(budget, 2, kMaxDescriptorsPerThread)};
    }
  }
}

}  // namespace

std::expected<Summary, exception::Error> Walk(const std::string& root, const Options& options) {
  struct stat st;
  if (fstatat(AT_FDCWD, root.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(exception::PosixError("lstat", root, errno));
  }
  if (!S_ISDIR(st.st_mode)) return Summary{.total_size = st.st_size};

  int fd = sys::OpenDir(AT_FDCWD, root.c_str());
  if (fd < 0) return std::unexpected(exception::PosixError("open", root, -fd));

  const int wanted =
      options.threads > 0 ? std::min(options.threads, kMaxThreads) : defaultThreads();
  const Plan plan = planDescriptors(wanted, options.max_descriptors);
  const WalkContext context{.options = options};
  Coordinator coordinator(plan.threads);
  coordinator.Put(Task::Directory(DirRef(), root, fd));

  std::deque<Walker> walkers;
  std::vector<std::thread> threads;
  for (int i = 0; i < plan.threads; ++i) walkers.emplace_back(coordinator, context, plan.budget);
  for (int i = 1; i < plan.threads; ++i) {
    try {
      threads.emplace_back([&walker = walkers[i]] { walker.Run(); });
    } catch (const std::system_error&) {
      coordinator.RemoveThread();  // walk with the threads we have
    }
  }
  walkers[0].Run();
  for (std::thread& thread : threads) thread.join();

  if (exception::Error error = coordinator.error()) return std::unexpected(std::move(error));
  Summary summary{.root_listed = true};
  for (const Walker& walker : walkers) {
    if (!AddSaturating(summary.total_size, walker.totals().total_size) ||
        walker.totals().saturated) {
      summary.saturated = true;
    }
    summary.direct_files += walker.totals().direct_files;
    summary.direct_dirs += walker.totals().direct_dirs;
  }
  return summary;
}

}  // namespace fswalk
