// How much memory this process can still obtain.
#include "core/memory.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/descriptors.h"
#include "core/numbers.h"
#include "core/parallel.h"

namespace memory {
namespace {

// The start of a small /proc file, or none when it can't be read. 16 kB holds meminfo's
// MemAvailable line (its third), the whole of statm and a cgroup's files; a longer file (the
// mount table) is read whole when `most` allows it.
std::optional<std::string> read_proc(const char* path, std::size_t most = std::size_t{16384}) {
  const int fd = descriptors::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  while (text.size() < most) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

// The unsigned decimal at the start of `text` after blanks (spaces and tabs); none when there is
// none.
std::optional<std::uint64_t> leading_count(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return std::nullopt;
  std::uint64_t value = 0;
  const char* first = text.data() + start;
  const auto [end, ec] = std::from_chars(first, text.data() + text.size(), value);
  if (ec != std::errc() || end == first) return std::nullopt;
  return value;
}

std::optional<double> page_size_bytes() {
  const long page = ::sysconf(_SC_PAGE_SIZE);
  if (page <= 0) return std::nullopt;
  return static_cast<double>(page);
}

std::optional<double> address_space_limit_bytes() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<double>(limit.rlim_cur);
}

}  // namespace

std::optional<double> mapped_bytes() {
  // The first field of /proc/self/statm: the process's address space in pages.
  const std::optional<std::string> statm = read_proc("/proc/self/statm");
  const std::optional<double> page = page_size_bytes();
  if (!statm || !page) return std::nullopt;
  const std::optional<std::uint64_t> pages = leading_count(*statm);
  if (!pages) return std::nullopt;
  return static_cast<double>(*pages) * *page;
}

namespace {

// The address space held by calls in progress, in bytes.
struct HoldAccount {
  std::mutex mutex;
  std::uint64_t held = 0;
};

HoldAccount& hold_account() {
  static HoldAccount account;
  return account;
}

// address_space_left() with the held bytes given.
double left_above(std::uint64_t held) {
  const std::optional<double> limit = address_space_limit_bytes();
  if (!limit) return std::numeric_limits<double>::infinity();
  return std::max(*limit - mapped_bytes_with_library().value_or(0.0) - static_cast<double>(held),
                  0.0);
}

}  // namespace

double address_space_left() {
  HoldAccount& account = hold_account();
  std::uint64_t held = 0;
  {
    const std::lock_guard lock(account.mutex);
    held = account.held;
  }
  return left_above(held);
}

AddressSpaceHold::AddressSpaceHold(AddressSpaceHold&& other) noexcept
    : held_(std::exchange(other.held_, false)),
      bytes_(std::exchange(other.bytes_, 0)),
      left_bytes_(other.left_bytes_) {}

AddressSpaceHold& AddressSpaceHold::operator=(AddressSpaceHold&& other) noexcept {
  if (this != &other) {
    AddressSpaceHold gone(std::move(*this));
    held_ = std::exchange(other.held_, false);
    bytes_ = std::exchange(other.bytes_, 0);
    left_bytes_ = other.left_bytes_;
  }
  return *this;
}

AddressSpaceHold::~AddressSpaceHold() {
  if (bytes_ == 0) return;
  HoldAccount& account = hold_account();
  const std::lock_guard lock(account.mutex);
  account.held -= bytes_;
}

AddressSpaceHold hold_address_space(
    parallel::FunctionRef<std::optional<double>(double left_bytes)> size) {
  HoldAccount& account = hold_account();
  const std::lock_guard lock(account.mutex);
  AddressSpaceHold hold;
  hold.left_bytes_ = left_above(account.held);
  const std::optional<double> bytes = size(hold.left_bytes_);
  if (!bytes) return hold;
  hold.held_ = true;
  // A share is at most what the limit allows, so it fits in the count; none is kept without a
  // limit, where the account has nothing to guard.
  if (std::isfinite(hold.left_bytes_) && *bytes > 0) {
    hold.bytes_ = static_cast<std::uint64_t>(std::ceil(std::min(*bytes, hold.left_bytes_)));
    account.held += hold.bytes_;
  }
  return hold;
}

namespace {

// The stack size a new thread gets when its creator names none.
double default_stack_bytes() {
  pthread_attr_t attributes;
  std::size_t size = 0;
  if (::pthread_getattr_default_np(&attributes) == 0) {
    ::pthread_attr_getstacksize(&attributes, &size);
    ::pthread_attr_destroy(&attributes);
  }
  // The pool's threads ask for 4 MiB of stack; a thread made without a size takes the default.
  return std::max(static_cast<double>(size), 4.0 * 1024 * 1024);
}

thread_local CallBudget* innermost_budget = nullptr;

// The calls' own threads alive now, and the most that were alive at once.
std::atomic<std::size_t> call_threads_alive{0};
std::atomic<std::size_t> call_threads_most{0};

// The threads of `threads` that parallel loops may use that are not running yet, and the call's
// own worker, unless a call's thread that ended left its stack and arena for it.
std::size_t threads_to_start(std::size_t threads) {
  // Only what the pool has started: the process's other threads (the interpreter's, a script's
  // own, those the libraries start) run no work of a call.
  const std::size_t running = std::min(parallel::started_workers(), threads - 1);
  const bool left_by_an_ended_call = call_threads_alive.load(std::memory_order_relaxed) <
                                     call_threads_most.load(std::memory_order_relaxed);
  return threads - running - (left_by_an_ended_call ? 1 : 0);
}

}  // namespace

namespace {

// The lines of a text, the last one without its newline.
template <class Each>
void for_each_line(std::string_view text, Each&& each) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    each(text.substr(at, end - at));
    at = end + 1;
  }
}

// The unsigned decimal that is the whole of `text` but for blanks and newlines at its end.
std::optional<std::uint64_t> whole_count(std::string_view text) {
  const std::size_t last = text.find_last_not_of(" \t\n");
  if (last == std::string_view::npos) return std::nullopt;
  text = text.substr(0, last + 1);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Whether the comma-separated list holds `item`.
bool lists(std::string_view list, std::string_view item) {
  bool found = false;
  std::size_t at = 0;
  while (!found && at <= list.size()) {
    const std::size_t end = std::min(list.find(',', at), list.size());
    found = list.substr(at, end - at) == item;
    at = end + 1;
  }
  return found;
}

// A path of the mount table with its escapes (\040 for a blank, octal) read back.
std::string unescaped(std::string_view field) {
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    const auto octal = [&](std::size_t k) { return field[k] >= '0' && field[k] <= '7'; };
    if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      text.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                       (field[i + 3] - '0')));
      i += 3;
    } else {
      text.push_back(field[i]);
    }
  }
  return text;
}

// One cgroup hierarchy: how to tell its line of /proc/self/cgroup and its mount, where it is
// mounted when the mount table names no mount of it, and the names of its files.
struct Hierarchy {
  bool v2;
  std::string_view usual_mount;
  std::string_view limit_file;
  // The level above which the kernel throttles the cgroup and reclaims its memory; none in v1,
  // whose soft limit only orders reclaim under pressure from outside.
  std::string_view high_file;
  std::string_view usage_file;
  std::string_view inactive_key;  // of memory.stat
};

constexpr Hierarchy kV2{.v2 = true,
                        .usual_mount = "/sys/fs/cgroup",
                        .limit_file = "memory.max",
                        .high_file = "memory.high",
                        .usage_file = "memory.current",
                        .inactive_key = "inactive_file"};
constexpr Hierarchy kV1{.v2 = false,
                        .usual_mount = "/sys/fs/cgroup/memory",
                        .limit_file = "memory.limit_in_bytes",
                        .high_file = "",
                        .usage_file = "memory.usage_in_bytes",
                        .inactive_key = "total_inactive_file"};

// The path of the process's cgroup in `hierarchy`, from the text of /proc/self/cgroup.
std::optional<std::string> cgroup_path(std::string_view cgroups, const Hierarchy& hierarchy) {
  std::optional<std::string> path;
  for_each_line(cgroups, [&](std::string_view line) {
    // "hierarchy-id:controllers:path"
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (path || second == std::string_view::npos) return;
    const std::string_view id = line.substr(0, first);
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const bool ours =
        hierarchy.v2 ? id == "0" && controllers.empty() : lists(controllers, "memory");
    if (ours) path = std::string(line.substr(second + 1));
  });
  return path;
}

// The mounts of `hierarchy` in the text of /proc/self/mountinfo: the path in the hierarchy that
// each shows (its root) and where it is mounted.
std::vector<std::pair<std::string, std::string>> mounts_of(std::string_view mountinfo,
                                                           const Hierarchy& hierarchy) {
  std::vector<std::pair<std::string, std::string>> mounts;
  for_each_line(mountinfo, [&](std::string_view line) {
    // "id parent major:minor root mount-point options [optional fields] - type source options"
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < line.size()) {
      const std::size_t end = std::min(line.find(' ', at), line.size());
      if (end > at) fields.push_back(line.substr(at, end - at));
      at = end + 1;
    }
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 5 || dash - fields.begin() < 6 || fields.end() - dash < 4) return;
    const std::string_view type = dash[1];
    const bool ours =
        hierarchy.v2 ? type == "cgroup2" : type == "cgroup" && lists(dash[3], "memory");
    if (ours) mounts.emplace_back(unescaped(fields[3]), unescaped(fields[4]));
  });
  return mounts;
}

// The folder, under `root`, of the cgroup at `path` of a hierarchy with these mounts, and the
// folder of the mount it is found under; none when no mount shows it.
std::optional<std::pair<std::string, std::string>> cgroup_folder(
    std::string_view root, const std::string& path,
    const std::vector<std::pair<std::string, std::string>>& mounts) {
  for (const auto& [shown, mount_point] : mounts) {
    std::string below;
    if (shown == "/") {
      below = path;
    } else if (path == shown || path.starts_with(shown + "/")) {
      below = path.substr(shown.size());
    } else {
      continue;
    }
    // A cgroup outside the process's cgroup namespace shows as "/.." and up: not in reach.
    if (below.find("/..") != std::string::npos) return std::nullopt;
    if (below == "/") below.clear();
    const std::string top = std::string(root) + (mount_point == "/" ? "" : mount_point);
    return std::pair{top + below, top};
  }
  return std::nullopt;
}

// What the cgroup in `folder` leaves, when it has a limit.
std::optional<double> left_in(const std::string& folder, const Hierarchy& hierarchy) {
  const auto read = [&](std::string_view name) {
    return read_proc((folder + "/" + std::string(name)).c_str());
  };
  // "max", or a text that says nothing, is no limit. Above the high level the kernel throttles
  // the cgroup while it reclaims, and a working set it can't reclaim (anonymous pages without
  // swap) then only crawls: the lower of the two limits holds.
  const auto limit_in = [&](std::string_view name) -> std::optional<std::uint64_t> {
    if (name.empty()) return std::nullopt;
    const std::optional<std::string> text = read(name);
    return text ? whole_count(*text) : std::nullopt;
  };
  const std::optional<std::uint64_t> hard = limit_in(hierarchy.limit_file);
  const std::optional<std::uint64_t> high = limit_in(hierarchy.high_file);
  if (!hard && !high) return std::nullopt;
  constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t limit = std::min(hard.value_or(kNone), high.value_or(kNone));
  const std::optional<std::string> usage_text = read(hierarchy.usage_file);
  const std::optional<std::uint64_t> usage =
      usage_text ? whole_count(*usage_text) : std::optional<std::uint64_t>();
  if (!usage) return static_cast<double>(limit);
  std::uint64_t inactive = 0;
  if (const std::optional<std::string> stat = read("memory.stat")) {
    for_each_line(*stat, [&](std::string_view line) {
      if (line.starts_with(hierarchy.inactive_key) && line.size() > hierarchy.inactive_key.size() &&
          line[hierarchy.inactive_key.size()] == ' ') {
        inactive = whole_count(line.substr(hierarchy.inactive_key.size() + 1)).value_or(0);
      }
    });
  }
  const double in_use =
      static_cast<double>(*usage) - static_cast<double>(std::min(inactive, *usage));
  return std::max(static_cast<double>(limit) - in_use, 0.0);
}

// What `hierarchy`'s cgroup of this process and its ancestors up to the mount leave, the least.
std::optional<double> hierarchy_left(std::string_view root, std::string_view cgroups,
                                     const std::optional<std::string>& mountinfo,
                                     const Hierarchy& hierarchy) {
  const std::optional<std::string> path = cgroup_path(cgroups, hierarchy);
  if (!path || !path->starts_with('/')) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> mounts;
  if (mountinfo) mounts = mounts_of(*mountinfo, hierarchy);
  if (mounts.empty()) mounts.emplace_back("/", hierarchy.usual_mount);
  const auto found = cgroup_folder(root, *path, mounts);
  if (!found) return std::nullopt;
  auto [folder, top] = *found;
  std::optional<double> least;
  while (true) {
    if (const std::optional<double> left = left_in(folder, hierarchy)) {
      least = std::min(least.value_or(*left), *left);
    }
    if (folder.size() <= top.size()) break;
    folder.resize(folder.rfind('/'));
  }
  return least;
}

}  // namespace

std::optional<double> cgroup_left_bytes(std::string_view root) {
  std::string base(root);
  while (base.ends_with('/')) base.pop_back();
  const std::optional<std::string> cgroups = read_proc((base + "/proc/self/cgroup").c_str());
  if (!cgroups) return std::nullopt;
  const std::optional<std::string> mountinfo =
      read_proc((base + "/proc/self/mountinfo").c_str(), std::numeric_limits<std::size_t>::max());
  std::optional<double> least;
  for (const Hierarchy* hierarchy : {&kV2, &kV1}) {
    if (const std::optional<double> left = hierarchy_left(base, *cgroups, mountinfo, *hierarchy)) {
      least = std::min(least.value_or(*left), *left);
    }
  }
  return least;
}

CallThread::CallThread() {
  const std::size_t alive = call_threads_alive.fetch_add(1, std::memory_order_relaxed) + 1;
  std::size_t most = call_threads_most.load(std::memory_order_relaxed);
  while (alive > most && !call_threads_most.compare_exchange_weak(most, alive)) {
  }
}

CallThread::~CallThread() { call_threads_alive.fetch_sub(1, std::memory_order_relaxed); }

double obtainable_bytes(const Limits& limits) {
  double bytes = std::numeric_limits<double>::infinity();
  if (limits.available_bytes) bytes = *limits.available_bytes;
  if (limits.cgroup_bytes) bytes = std::min(bytes, *limits.cgroup_bytes);
  if (limits.address_space_bytes) {
    const double left = std::max(
        *limits.address_space_bytes - limits.mapped_bytes.value_or(0.0) - limits.start_bytes, 0.0);
    bytes = std::min(bytes, left);
  }
  return bytes;
}

double start_bytes(std::size_t threads, std::size_t new_threads, double stack_bytes, Work work,
                   std::size_t spare_buffers) {
  double bytes = static_cast<double>(new_threads) * (stack_bytes + kArenaBytes);
  const std::size_t callers =
      work == Work::kDenseAlgebra ? threads : (work == Work::kDenseAlgebraOnCaller ? 1 : 0);
  if (callers > spare_buffers) {
    bytes += static_cast<double>(callers - spare_buffers) * kBlasBufferBytes;
  }
  return bytes;
}

namespace {

std::atomic<std::size_t> spare_buffers_now{0};

}  // namespace

void set_spare_blas_buffers(std::size_t buffers) {
  spare_buffers_now.store(buffers, std::memory_order_relaxed);
}

std::size_t spare_blas_buffers() { return spare_buffers_now.load(std::memory_order_relaxed); }

namespace {

// The anonymous read-write regions of a text of /proc/self/maps, as [start, end) pairs.
std::vector<std::pair<std::uint64_t, std::uint64_t>> anonymous_regions(std::string_view maps) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> regions;
  for_each_line(maps, [&](std::string_view line) {
    // "start-end perms offset device inode [path]": anonymous regions have inode 0 and no path.
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < line.size() && fields.size() < 7) {
      const std::size_t end = std::min(line.find(' ', at), line.size());
      if (end > at) fields.push_back(line.substr(at, end - at));
      at = end + 1;
    }
    if (fields.size() != 5 || fields[1] != "rw-p" || fields[4] != "0") return;
    const std::string_view range = fields[0];
    const std::size_t dash = range.find('-');
    if (dash == std::string_view::npos) return;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    const auto first = std::from_chars(range.data(), range.data() + dash, start, 16);
    const auto second =
        std::from_chars(range.data() + dash + 1, range.data() + range.size(), end, 16);
    if (first.ec != std::errc() || second.ec != std::errc() || end <= start) return;
    regions.emplace_back(start, end);
  });
  return regions;
}

}  // namespace

double with_library_thread_buffers(double mapped_bytes, std::string_view maps, std::size_t threads,
                                   std::string_view maps_before) {
  const auto before = anonymous_regions(maps_before);
  double buffers = 0;
  for (const auto& region : anonymous_regions(maps)) {
    const std::uint64_t start = region.first;
    const std::uint64_t end = region.second;
    const bool older = std::any_of(before.begin(), before.end(), [start, end](const auto& other) {
      return other.first < end && start < other.second;
    });
    const double size = static_cast<double>(end - start);
    const double whole = std::floor(size / kBlasBufferBytes);
    if (!older && whole >= 1 && whole * kBlasBufferBytes == size) buffers += whole;
  }
  const double own = static_cast<double>(threads);
  return mapped_bytes + (own - std::min(buffers, own)) * kBlasBufferBytes;
}

namespace {

// The library's own threads, the file that holds it, what the process had mapped before it was
// loaded (empty when unknown), and whether all their buffers have been seen mapped.
struct LibraryThreads {
  std::mutex mutex;
  std::size_t threads = 0;
  std::string file;
  std::string maps_before;
  std::atomic<bool> all_mapped{false};
};

LibraryThreads& library_threads() {
  static LibraryThreads noted;
  return noted;
}

// The mapped size `mapped` with the buffers of the library's own threads not mapped yet; as it is
// once all have been seen.
std::optional<double> with_library(std::optional<double> mapped) {
  LibraryThreads& noted = library_threads();
  if (!mapped || noted.all_mapped.load(std::memory_order_acquire)) return mapped;
  std::size_t threads = 0;
  std::string before;
  {
    const std::lock_guard lock(noted.mutex);
    threads = noted.threads;
    before = noted.maps_before;
  }
  if (threads == 0) return mapped;
  const std::optional<std::string> maps =
      read_proc("/proc/self/maps", std::numeric_limits<std::size_t>::max());
  if (!maps) return mapped;
  const double bytes = with_library_thread_buffers(*mapped, *maps, threads, before);
  if (bytes == *mapped) noted.all_mapped.store(true, std::memory_order_release);
  return bytes;
}

}  // namespace

void note_library_threads(std::size_t threads, std::string_view file) {
  LibraryThreads& noted = library_threads();
  const std::lock_guard lock(noted.mutex);
  noted.threads = threads;
  noted.file = file;
}

void note_maps_before_load(std::string_view maps) {
  LibraryThreads& noted = library_threads();
  const std::lock_guard lock(noted.mutex);
  // A library loaded before the module started its threads before then: what was mapped is no
  // guide to which buffers are theirs.
  if (noted.file.empty() || maps.find(noted.file) == std::string_view::npos) {
    noted.maps_before = maps;
  }
}

std::optional<double> mapped_bytes_with_library() { return with_library(mapped_bytes()); }

void settle_after_load() {
  for (int i = 0; i < 100; ++i) {
    const std::optional<double> mapped = mapped_bytes();
    if (!mapped || with_library(mapped) == mapped) break;
    ::usleep(10000);
  }
}

Limits current_limits(Work work) {
  // First: the pool's runtime maps its own state the first time it is asked.
  const std::size_t threads = std::max<std::size_t>(parallel::concurrency(), 1);
  Limits limits;
  if (const std::optional<std::string> meminfo = read_proc("/proc/meminfo")) {
    limits.available_bytes = meminfo_available_bytes(*meminfo);
  }
  limits.cgroup_bytes = cgroup_left_bytes("/");
  limits.address_space_bytes = address_space_limit_bytes();
  if (limits.address_space_bytes) {
    limits.threads = threads;
    limits.new_threads = threads_to_start(threads);
    limits.mapped_bytes = mapped_bytes_with_library();
    limits.spare_buffers = spare_blas_buffers();
    limits.start_bytes =
        start_bytes(threads, limits.new_threads, default_stack_bytes(), work, limits.spare_buffers);
  }
  return limits;
}

double obtainable_bytes(Work work) {
  if (innermost_budget == nullptr) return obtainable_bytes(current_limits(work));
  Limits limits = innermost_budget->limits();
  if (limits.address_space_bytes) {
    limits.start_bytes = start_bytes(limits.threads, limits.new_threads, default_stack_bytes(),
                                     work, limits.spare_buffers);
  }
  return obtainable_bytes(limits);
}

double obtainable_now() {
  double bytes = address_space_left();
  if (const std::optional<std::string> meminfo = read_proc("/proc/meminfo")) {
    bytes = std::min(bytes, meminfo_available_bytes(*meminfo).value_or(bytes));
  }
  return std::min(bytes, cgroup_left_bytes("/").value_or(bytes));
}

Limits budget_limits() {
  return innermost_budget != nullptr ? innermost_budget->limits() : current_limits();
}

CallBudget::CallBudget(const Limits& limits) : outer_(innermost_budget), limits_(limits) {
  innermost_budget = this;
}

CallBudget::~CallBudget() { innermost_budget = outer_; }

namespace detail {

CallBudget* innermost_budget() { return memory::innermost_budget; }

CarriedBudget::CarriedBudget(CallBudget* budget) : outer_(memory::innermost_budget) {
  memory::innermost_budget = budget;
}

CarriedBudget::~CarriedBudget() { memory::innermost_budget = outer_; }

}  // namespace detail

void note_need(std::string what, double bytes, double obtainable_bytes) {
  CallBudget* budget = innermost_budget;
  if (budget == nullptr) return;
  const std::lock_guard lock(budget->need_mutex_);
  budget->need_what_ = std::move(what);
  budget->need_bytes_ = bytes;
  budget->need_obtainable_ = obtainable_bytes;
}

std::string out_of_memory_text() {
  const CallBudget* budget = innermost_budget;
  if (budget == nullptr) return "out of memory";
  const std::lock_guard lock(budget->need_mutex_);
  if (budget->need_what_.empty()) {
    return "out of memory before the call's need was estimated, with " +
           gigabytes(obtainable_bytes(budget->limits_)) +
           " GB that this call could get when it started";
  }
  return "out of memory: " + budget->need_what_ + " needs about " + gigabytes(budget->need_bytes_) +
         " GB by its estimate, of the " + gigabytes(budget->need_obtainable_) +
         " GB this call could get when it started; other processes may have taken memory since";
}

std::optional<double> meminfo_available_bytes(std::string_view meminfo) {
  constexpr std::string_view kKey = "MemAvailable:";
  std::size_t at = 0;
  while (at < meminfo.size()) {
    const std::size_t end = std::min(meminfo.find('\n', at), meminfo.size());
    const std::string_view line = meminfo.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with(kKey)) continue;
    std::string_view rest = line.substr(kKey.size());
    const std::optional<std::uint64_t> kilobytes = leading_count(rest);
    const std::size_t unit = rest.find_first_not_of(" 0123456789");
    if (!kilobytes || unit == std::string_view::npos || rest.substr(unit) != "kB") {
      return std::nullopt;
    }
    return static_cast<double>(*kilobytes) * 1024;
  }
  return std::nullopt;
}

std::string gigabytes(double bytes) {
  const double gb = bytes / 1e9;
  if (gb > 0 && gb < 0.05) {
    // One decimal would show 0.0: two significant digits instead.
    const int decimals = std::min(12, static_cast<int>(std::floor(-std::log10(gb))) + 2);
    return numbers::fixed(gb, decimals);
  }
  return numbers::fixed(gb, 1);
}

std::string more_than_obtainable(double obtainable_bytes) {
  return "more than the " + gigabytes(obtainable_bytes) + " GB of memory this process can get";
}

}  // namespace memory
