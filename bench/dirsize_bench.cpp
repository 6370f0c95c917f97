// dirsize_bench: times fswalk::Walk against `du -sbl` on real trees, with
// warm caches.
//
//   dirsize_bench [--runs N] [--threads N] [--entries N] [--tree DIR] [PATH...]
//
// Measures every PATH; without any, /usr and a generated tree of --entries
// entries (default 1,000,000) kept in --tree (default /tmp/fswalk_bench_tree),
// made on the first run and reused after. Each tool runs as a process of its
// own: one warm-up run, then the best wall time of --runs runs (default 3),
// spawn to exit. The walk reports its own peak RSS (VmHWM). Our total is also
// checked once
// against the sum of `find PATH ! -type d -printf '%s\n'`; du's total differs
// because du also counts the directories themselves.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_tree.h"
#include "bench/child_process.h"
#include "common/format/format.h"
#include "common/fswalk/walk.h"

namespace bench {
namespace {

struct Settings {
  int runs = 3;
  int threads = 0;
  int64_t entries = 1000000;
  std::string tree = "/tmp/fswalk_bench_tree";
  std::vector<std::string> paths;
};

struct Measure {
  double best_seconds = 1e300;
  std::string output;  // of the last run
};

std::string millis(double seconds) {
  return format::Sprintf("%d ms", static_cast<long long>(seconds * 1000 + 0.5));
}

void print(const std::string& line) { std::fputs((line + "\n").c_str(), stdout); }

// The process's peak resident memory so far, in KiB; 0 if unknown.
long peakRssKib() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return 0;
  char line[256];
  long kib = 0;
  while (std::fgets(line, sizeof line, status)) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib;
}

// The child side of a timed walk: prints "size files dirs peak-rss-kib".
int walkChild(const std::string& path, int threads) {
  auto result = fswalk::Walk(path, {.threads = threads});
  if (!result) {
    std::fputs(("error: " + result.error().Message() + "\n").c_str(), stderr);
    return 1;
  }
  print(format::Sprintf("%d %d %d %d", result->total_size, result->direct_files,
                        result->direct_dirs, peakRssKib()));
  return 0;
}

// Runs argv once to warm up, then `runs` times, keeping the best time.
std::expected<Measure, exception::Error> measure(const std::vector<std::string>& argv, int runs) {
  Measure m;
  for (int i = 0; i <= runs; ++i) {
    auto run = RunChild(argv);
    if (!run) return std::unexpected(run.error());
    if (!WIFEXITED(run->exit_status) || WEXITSTATUS(run->exit_status) != 0) {
      return std::unexpected(
          exception::Errorf("%s failed with status %d", argv[0], run->exit_status));
    }
    if (i == 0) continue;  // warm-up
    if (run->seconds < m.best_seconds) m.best_seconds = run->seconds;
    m.output = run->output;
  }
  return m;
}

// The sum of find's sizes, read as they stream in (a million lines or more).
int64_t findSum(const std::string& path) {
  int64_t sum = 0;
  int64_t number = 0;
  auto run =
      RunChild({"find", path, "!", "-type", "d", "-printf", "%s\n"}, [&](std::string_view piece) {
        for (char c : piece) {
          if (c == '\n') {
            sum += number;
            number = 0;
          } else {
            number = number * 10 + (c - '0');
          }
        }
      });
  return run ? sum : -1;
}

exception::Error benchPath(const Settings& settings, const std::string& self,
                           const std::string& path) {
  print("== " + path);
  const std::string threads = std::to_string(settings.threads);
  auto ours = measure({self, "--walk", path, threads}, settings.runs);
  if (!ours) return ours.error();
  auto single = measure({self, "--walk", path, "1"}, settings.runs);
  if (!single) return single.error();
  auto du = measure({"du", "-sbl", path}, settings.runs);
  if (!du) return du.error();

  long long size = 0, files = 0, dirs = 0, rss = 0, single_rss = 0;
  std::sscanf(ours->output.c_str(), "%lld %lld %lld %lld", &size, &files, &dirs, &rss);
  std::sscanf(single->output.c_str(), "%*d %*d %*d %lld", &single_rss);
  const long long du_total = std::atoll(du->output.c_str());
  print(
      format::Sprintf("  fswalk            best of %d: %s  total %d bytes  (%d files, %d dirs "
                      "directly)  peak RSS %d KiB",
                      settings.runs, millis(ours->best_seconds), size, files, dirs, rss));
  print(format::Sprintf("  fswalk, 1 thread  best of %d: %s  peak RSS %d KiB", settings.runs,
                        millis(single->best_seconds), single_rss));
  print(format::Sprintf("  du -sbl           best of %d: %s  total %d bytes (directories included)",
                        settings.runs, millis(du->best_seconds), du_total));
  const double ratio = du->best_seconds / ours->best_seconds;
  print(format::Sprintf("  du/fswalk: %d.%dx   du/fswalk(1 thread): %d.%dx",
                        static_cast<int>(ratio), static_cast<int>(ratio * 10) % 10,
                        static_cast<int>(du->best_seconds / single->best_seconds),
                        static_cast<int>(du->best_seconds / single->best_seconds * 10) % 10));
  const int64_t find_total = findSum(path);
  print(format::Sprintf("  find ! -type d sum: %d bytes: %s", find_total,
                        find_total == size ? "matches" : "DIFFERS"));
  return {};
}

int run(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--walk" && i + 2 < argc) return walkChild(argv[i + 1], std::atoi(argv[i + 2]));
    if (arg == "--runs" && has_value) {
      settings.runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--threads" && has_value) {
      settings.threads = std::atoi(argv[++i]);
    } else if (arg == "--entries" && has_value) {
      settings.entries = std::max<int64_t>(10101, std::atoll(argv[++i]));
    } else if (arg == "--tree" && has_value) {
      settings.tree = argv[++i];
    } else if (!arg.empty() && arg[0] == '-') {
      std::fputs(
          "usage: dirsize_bench [--runs N] [--threads N] [--entries N] [--tree DIR] [PATH...]\n",
          stderr);
      return 2;
    } else {
      settings.paths.push_back(arg);
    }
  }
  if (settings.paths.empty()) {
    if (exception::Error error = EnsureTree(settings.tree, settings.entries)) {
      std::fputs(("dirsize_bench: " + error.Message() + "\n").c_str(), stderr);
      return 1;
    }
    settings.paths = {"/usr", settings.tree};
  }
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = '\0';
  int status = 0;
  for (const std::string& path : settings.paths) {
    if (exception::Error error = benchPath(settings, self, path)) {
      std::fputs(("dirsize_bench: " + error.Message() + "\n").c_str(), stderr);
      status = 1;
    }
  }
  return status;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) { return bench::run(argc, argv); }
