#include "common/fswalk/walk.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <thread>
#include <vector>

#include "common/fswalk/coordinator.h"
#include "common/fswalk/crew.h"
#include "common/fswalk/mounts.h"
#include "common/fswalk/saturating.h"
#include "common/fswalk/sys.h"
#include "common/fswalk/walk_context.h"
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
// Walkers a walk may grow to while they wait on a slow file system, and the
// descriptors each added one holds on its path.
constexpr int kMaxGrownThreads = 64;
constexpr int kGrownBudget = 8;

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

// The mount points of other devices below the directory open as fd, from
// the mount table; an empty tree when the table or the directory's path
// cannot be read (each directory's device is still checked once it is open).
MountTree foreignMounts(int fd, dev_t root_dev) {
  const std::string path = sys::DescriptorPath(fd);
  if (path.empty()) return {};
  const std::expected<std::string, int> mountinfo = sys::ReadProcFile("/proc/self/mountinfo");
  if (!mountinfo) return {};
  return MountTree(ParseMountInfo(*mountinfo), path, root_dev);
}

// The walkers to start with and, when the thread count is left to the walk,
// how far they may grow while blocked: to kMaxGrownThreads, as descriptors
// allow, each added one with kGrownBudget descriptors.
Crew::Settings crewSettings(const Options& options, const Plan& plan) {
  Crew::Settings settings{.threads = plan.threads,
                          .budget = plan.budget,
                          .most = plan.threads,
                          .added_budget = kGrownBudget,
                          .background = options.background_priority};
  if (options.threads != 0) return settings;  // the caller's bound
  const int spare = options.max_descriptors > 0 ? options.max_descriptors
                                                : sys::SpareDescriptors(kReservedDescriptors);
  // Each walker holds its budget, one being opened and one for a batch of
  // entries, and may leave one task in the queue; the watcher keeps one open
  // to read its scheduler figures.
  const int used = plan.threads * (plan.budget + 4);
  const int room = std::max(0, spare - used) / (kGrownBudget + 4);
  settings.most = std::min(kMaxGrownThreads, plan.threads + room);
  return settings;
}

}  // namespace

std::expected<Summary, exception::Error> Walk(const std::string& root, const Options& options) {
  struct stat st;
  if (fstatat(AT_FDCWD, root.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(exception::PosixError("lstat", root, errno));
  }
  if (!S_ISDIR(st.st_mode)) {
    Summary summary{.total_size = st.st_size};
    summary.reported.resize(options.report.size());
    return summary;
  }

  int fd = sys::OpenDir(AT_FDCWD, root.c_str());
  if (fd < 0) return std::unexpected(exception::PosixError("open", root, -fd));

  WalkContext context(options);
  if (options.one_file_system) {
    const std::expected<sys::DirInfo, int> info = sys::StatDir(fd);
    if (!info) {
      sys::Close(fd);
      return std::unexpected(exception::PosixError("stat", root, info.error()));
    }
    context.root_dev = info->id.dev;
    context.mounts = foreignMounts(fd, info->id.dev);
  }

  const int wanted =
      options.threads > 0 ? std::min(options.threads, kMaxThreads) : defaultThreads();
  const Plan plan = planDescriptors(wanted, options.max_descriptors);
  Coordinator coordinator(plan.threads);
  coordinator.Put(Task::Directory(DirRef(), root, fd));

  Crew crew(coordinator, context, crewSettings(options, plan));
  crew.Run();
  const std::deque<Walker>& walkers = crew.walkers();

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
  summary.unreadable = context.unreadable.paths();
  summary.unreadable_count = context.unreadable.count();
  summary.reported.resize(options.report.size());
  // A skipped unreadable directory may be a reported one (a walk rooted
  // there fails) or lie inside one (a walk rooted there names it from its
  // own root): left to such walks.
  if (summary.unreadable_count > 0) return summary;
  for (size_t i = 0; i < context.reported; ++i) {
    if (context.times_met[i].load() != 1) continue;
    Subtotal subtotal;
    for (const Walker& walker : walkers) {
      const Totals& part = walker.reported()[i];
      if (!AddSaturating(subtotal.total_size, part.total_size) || part.saturated) {
        subtotal.saturated = true;
      }
      subtotal.direct_files += part.direct_files;
      subtotal.direct_dirs += part.direct_dirs;
    }
    summary.reported[i] = subtotal;
  }
  return summary;
}

}  // namespace fswalk
