// The Touchstone writer: the text of a record in Version 1 or 2.0 syntax, and its file: a regular
// file replaced whole or not at all (or written over where it is, where it can't be replaced), a
// link written through, a device or FIFO written into.
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <system_error>

#include "compact/internal/concat.h"
#include "compact/internal/touchstone_file.h"
#include "compact/touchstone.h"
#include "core/descriptors.h"
#include "core/numbers.h"
#include "core/parallel.h"

namespace compact::touchstone {
namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;
// Points formatted by one task, and tasks formatted before their text is written out: bounds the
// memory of a file written in pieces to a few tens of MB whatever its size.
constexpr std::size_t kPointsPerBlock = 512;
constexpr std::size_t kBlocksPerWave = 32;

error::Error invalid_data(std::string reason) {
  return error::InvalidValue{"touchstone data", std::move(reason)};
}

// Every refusal of write(), in its order, before any text is made.
core::Result<void> check(const TouchstoneData& data, std::optional<std::uint64_t> digits) {
  QL_TRY(validate(data));
  if (digits && (*digits == 0 || *digits > 17)) {
    return error::Error(
        error::InvalidValue{"touchstone precision",
                            "takes 1 to 17 significant digits, not " + numbers::integer(*digits)});
  }
  const auto& r = data.reference_ohm;
  const bool all_equal = std::all_of(r.begin(), r.end(), [&](double x) { return x == r.front(); });
  if (data.version == TouchstoneVersion::kV1) {
    if (!all_equal) {
      return invalid_data(
          "Version 1 has one reference resistance for every port; write Version 2.0");
    }
    if (data.two_port_order != TwoPortOrder::kOrder21_12 ||
        data.matrix_format != MatrixFormat::kFull) {
      return invalid_data("Version 1 writes full matrices, 2 ports in the order N11 N21 N12 N22");
    }
  }
  if (data.format == DataFormat::kDb) {
    // Every value of a record is written (the triangles of Lower and Upper mirror written ones),
    // so the first zero in file order is a zero anywhere in the matrices.
    for (const Complex& v : data.matrices.values) {
      if (std::hypot(v.real(), v.imag()) == 0.0) {
        return invalid_data("a zero value has no decibels: write it in RI or MA");
      }
    }
  }
  return {};
}

// The formatting of points, shared by write() and write_file().
class PointWriter {
 public:
  PointWriter(const TouchstoneData& data, std::optional<std::uint64_t> digits)
      : data_(data),
        n_(data.ports()),
        decimals_(digits ? static_cast<int>(*digits - 1) : -1),
        hz_per_unit_(hz_per_unit(data.frequency_unit)) {
    if (n_ == 2 && data.matrix_format == MatrixFormat::kFull) {
      const bool order12 = data.two_port_order == TwoPortOrder::kOrder12_21;
      rows_.push_back(order12 ? std::vector<std::size_t>{0, 1, 2, 3}
                              : std::vector<std::size_t>{0, 2, 1, 3});
      return;
    }
    for (std::size_t r = 0; r < n_; ++r) {
      std::vector<std::size_t> row;
      const std::size_t first = data.matrix_format == MatrixFormat::kUpper ? r : 0;
      const std::size_t last = data.matrix_format == MatrixFormat::kLower ? r + 1 : n_;
      for (std::size_t c = first; c < last; ++c) row.push_back(r * n_ + c);
      rows_.push_back(std::move(row));
    }
  }

  void number(std::string& out, double value) const {
    if (decimals_ < 0) {
      numbers::append_exponent(out, value);
    } else {
      numbers::append_exponent(out, value, decimals_);
    }
  }

  void entry(std::string& out, Complex v) const {
    switch (data_.format) {
      case DataFormat::kRi:
        number(out, v.real());
        out.push_back(' ');
        number(out, v.imag());
        return;
      case DataFormat::kMa:
        number(out, std::hypot(v.real(), v.imag()));
        break;
      case DataFormat::kDb:
        number(out, 20.0 * std::log10(std::hypot(v.real(), v.imag())));
        break;
    }
    out.push_back(' ');
    number(out, std::atan2(v.imag(), v.real()) * kDegreesPerRadian);
  }

  void point(std::string& out, std::size_t k) const {
    numbers::append_exponent(out, data_.frequencies_hz[k] / hz_per_unit_);
    const std::span<const Complex> values = data_.matrices[k];
    if (data_.version == TouchstoneVersion::kV2) {
      for (const std::vector<std::size_t>& row : rows_) {
        for (std::size_t position : row) {
          out.push_back(' ');
          entry(out, values[position]);
        }
        out.push_back('\n');
      }
      return;
    }
    bool first_line = true;
    for (const std::vector<std::size_t>& row : rows_) {
      for (std::size_t start = 0; start < row.size(); start += 4) {
        if (first_line) out.push_back(' ');
        first_line = false;
        const std::size_t stop = std::min(row.size(), start + 4);
        for (std::size_t j = start; j < stop; ++j) {
          if (j != start) out.push_back(' ');
          entry(out, values[row[j]]);
        }
        out.push_back('\n');
      }
    }
  }

  std::string header() const {
    std::string option_line = "# " + std::string(text(data_.frequency_unit)) + " " +
                              std::string(text(data_.parameter)) + " " +
                              std::string(text(data_.format)) + " R ";
    number(option_line, data_.reference_ohm.front());
    option_line.push_back('\n');
    if (data_.version == TouchstoneVersion::kV1) {
      return "! written by quenlight (Touchstone Rev. 1.1 syntax)\n" + option_line;
    }
    std::string out = "! written by quenlight\n[Version] 2.0\n" + option_line;
    out += "[Number of Ports] " + numbers::integer(std::uint64_t{n_}) + "\n";
    if (n_ == 2) out += "[Two-Port Data Order] " + std::string(text(data_.two_port_order)) + "\n";
    out += "[Number of Frequencies] " +
           numbers::integer(std::uint64_t{data_.frequencies_hz.size()}) + "\n";
    const auto& r = data_.reference_ohm;
    if (!std::all_of(r.begin(), r.end(), [&](double x) { return x == r.front(); })) {
      out += "[Reference]";
      for (double x : r) {
        out.push_back(' ');
        number(out, x);
      }
      out.push_back('\n');
    }
    out += "[Matrix Format] " + std::string(text(data_.matrix_format)) + "\n";
    out += "[Network Data]\n";
    return out;
  }

  std::string footer() const { return data_.version == TouchstoneVersion::kV2 ? "[End]\n" : ""; }

  // Formats the points in fixed blocks, a wave of blocks at a time on the pool, and hands each
  // block's text to `sink` in point order. The text does not depend on the number of threads.
  template <class Sink>
  void points(Sink&& sink) const {
    const std::size_t count = data_.frequencies_hz.size();
    const std::size_t blocks = (count + kPointsPerBlock - 1) / kPointsPerBlock;
    std::vector<std::string> texts(std::min(blocks, kBlocksPerWave));
    for (std::size_t wave = 0; wave < blocks; wave += kBlocksPerWave) {
      const std::size_t in_wave = std::min(kBlocksPerWave, blocks - wave);
      parallel::for_each(in_wave, [&](std::size_t b) {
        std::string& text = texts[b];
        text.clear();
        const std::size_t begin = (wave + b) * kPointsPerBlock;
        const std::size_t end = std::min(count, begin + kPointsPerBlock);
        for (std::size_t k = begin; k < end; ++k) point(text, k);
      });
      for (std::size_t b = 0; b < in_wave; ++b) sink(std::string_view(texts[b]));
    }
  }

 private:
  const TouchstoneData& data_;
  std::size_t n_;
  int decimals_;  // -1: shortest
  double hz_per_unit_;
  std::vector<std::vector<std::size_t>> rows_;  // entry rows: positions row·n + col
};

// The whole text of a file, made in memory.
std::string whole_text(const PointWriter& writer) {
  std::string out = writer.header();
  writer.points([&](std::string_view block) { out += block; });
  out += writer.footer();
  return out;
}

std::string system_message(int code) { return std::generic_category().message(code); }

error::Error io_error(const std::filesystem::path& path, std::string reason) {
  return error::Io{path.string(), std::move(reason)};
}

// A name ending in ".sNp" announces N ports, and the reader takes that count from it: data of
// another port count under such a name would make a file that its own reader refuses.
core::Result<void> check_file_name(const TouchstoneData& data, const std::filesystem::path& path) {
  const std::optional<std::uint64_t> announced = ports_from_file_name(path);
  const std::uint64_t ports = data.ports();
  if (!announced || *announced == ports) return {};
  return error::Error(error::InvalidValue{
      "touchstone file name",
      compact::internal::concat(path.filename().string(), " names a ", numbers::integer(*announced),
                                "-port file, but the data is ", numbers::integer(ports),
                                "-port: name it .s", numbers::integer(ports),
                                "p or give it another extension")});
}

// The symbolic links one lookup follows before the kernel gives up with ELOOP (MAXSYMLINKS).
constexpr int kMaxLinks = 40;
// Tries at writing a destination that changes its kind under the writer (a link or a device
// swapped in for a file): each try follows it afresh, and one that never stops changing gets an
// error rather than a writer that never returns.
constexpr int kTries = 16;

// What a path names once its symbolic links are followed.
struct Destination {
  enum class Kind { kMissing, kRegular, kOther };
  std::filesystem::path path;  // the file itself, where the last link points
  Kind kind;
  nlink_t links = 0;  // the hard links of a regular file
};

// Follows the symbolic links of `shown` to the name they end at. A folder is refused with the
// system's EISDIR, as opening it for writing would be; so are failures of the lookup itself (a
// loop of links, a file where a folder should be).
core::Result<Destination> follow(const std::filesystem::path& shown) {
  std::filesystem::path current = shown;
  for (int links = 0;; ++links) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0) {
      // A missing folder on the way is reported when the file is made, as for any new file.
      if (errno == ENOENT) return Destination{current, Destination::Kind::kMissing};
      return io_error(shown, system_message(errno));
    }
    if (S_ISDIR(info.st_mode)) return io_error(shown, system_message(EISDIR));
    if (S_ISREG(info.st_mode)) {
      return Destination{current, Destination::Kind::kRegular, info.st_nlink};
    }
    if (!S_ISLNK(info.st_mode)) return Destination{current, Destination::Kind::kOther};
    if (links == kMaxLinks) return io_error(shown, system_message(ELOOP));
    std::error_code failure;
    const std::filesystem::path target = std::filesystem::read_symlink(current, failure);
    if (failure) {
      // The link was replaced since it was looked at: look again.
      if (failure == std::errc::invalid_argument ||
          failure == std::errc::no_such_file_or_directory) {
        continue;
      }
      return io_error(shown, failure.message());
    }
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
}

// A name for the text beside its destination while it takes the destination's place: short
// whatever the destination's name is, so that a name of NAME_MAX bytes can still be replaced, and
// never used before by this process.
std::filesystem::path hidden_name(const std::filesystem::path& destination) {
  static std::atomic<std::uint64_t> counter{0};
  const std::string name =
      compact::internal::concat(".quenlight-", numbers::integer(std::int64_t{::getpid()}), "-",
                                numbers::integer(counter.fetch_add(1)));
  const std::filesystem::path folder = destination.parent_path();
  return folder.empty() ? std::filesystem::path(name) : folder / name;
}

// How an attempt to write a destination ended.
enum class Outcome { kWritten, kChanged };

// The errors with which a folder refuses the caller a new name, or the exchange of a name: no
// write permission on it, or a sticky folder and a file of another user.
bool refused_by_folder(int code) { return code == EACCES || code == EPERM; }

// The file that takes the text before it takes the destination's place. Where the file system
// offers it, the file has no name while it is written (O_TMPFILE), so a writer that dies, even by
// SIGKILL, leaves nothing behind; it gets the destination's name only once complete. Elsewhere it
// is a hidden file beside the destination, removed on every failure that the process lives
// through. Errors name `shown`, the path the caller gave.
class TemporaryFile {
 public:
  enum class Kind { kUnnamed, kNamed };
  // How placing the file ended: placed, the destination changed its kind, an unnamed file could
  // not be given a name here (no /proc and no right to link by descriptor), or the folder refuses
  // the caller the exchange (a sticky folder, the destination another user's).
  enum class Placed { kPlaced, kChanged, kNoName, kRefused };

  // An unnamed file when `kind` asks for one and the file system can make it, else a named one;
  // none when the folder refuses the caller a new name and `refusal_allowed` says the caller has
  // another way.
  static core::Result<std::optional<TemporaryFile>> create(const std::filesystem::path& destination,
                                                           Kind kind,
                                                           const std::filesystem::path& shown,
                                                           bool refusal_allowed) {
    if (kind == Kind::kUnnamed) {
      const std::filesystem::path folder = destination.parent_path().empty()
                                               ? std::filesystem::path(".")
                                               : destination.parent_path();
      const int fd = descriptors::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
      if (fd >= 0) return TemporaryFile({}, fd);
      if (refusal_allowed && refused_by_folder(errno)) return std::nullopt;
      // Kernels and file systems without O_TMPFILE say so in one of these ways.
      if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return io_error(shown, system_message(errno));
      }
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::filesystem::path path = hidden_name(destination);
      const int fd = descriptors::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) return TemporaryFile(std::move(path), fd);
      if (refusal_allowed && refused_by_folder(errno)) return std::nullopt;
      if (errno != EEXIST) return io_error(shown, system_message(errno));
    }
    return io_error(shown, "no temporary file could be made beside it");
  }

  TemporaryFile(TemporaryFile&& other) noexcept
      : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {
    other.path_.clear();
  }
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  int fd() const { return fd_; }

  // Gives the complete file the destination's name. A missing destination is taken in one step
  // that never replaces anything; an existing one is exchanged with the file, atomically, and what
  // came out of the destination is looked at: a regular file is dropped, anything else (a link,
  // a device, a folder swapped in since the destination was followed) is put back, and the caller
  // tries again with what the destination is now. `before_placing` runs just before the exchange.
  core::Result<Placed> place(const std::filesystem::path& destination,
                             const std::filesystem::path& shown,
                             const std::function<void()>& before_placing) {
    keep_mode_and_owner(destination);
    if (path_.empty()) {
      const int linked = link_to(destination);
      if (linked == 0) {
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) == 0) return Placed::kPlaced;
        // The destination was made just now: take it back rather than leave a file that may be
        // short.
        const int code = errno;
        ::unlink(destination.c_str());
        return io_error(shown, system_message(code));
      }
      if (linked != EEXIST) {
        if (linked == ENOENT || linked == EPERM) return Placed::kNoName;
        return io_error(shown, system_message(linked));
      }
      for (int attempt = 0; path_.empty() && attempt < 100; ++attempt) {
        std::filesystem::path hidden = hidden_name(destination);
        const int code = link_to(hidden);
        if (code == 0) {
          path_ = std::move(hidden);
        } else if (code != EEXIST) {
          if (code == ENOENT || code == EPERM) return Placed::kNoName;
          return io_error(shown, system_message(code));
        }
      }
      if (path_.empty()) return io_error(shown, "no temporary file could be made beside it");
    }
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return io_error(shown, system_message(errno));
    if (before_placing) before_placing();
    return exchange(destination, shown);
  }

 private:
  TemporaryFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

  // A regular file that is replaced keeps its permissions, and its owner where the system lets
  // the writer give it (as for root), as it would if it were truncated and written.
  void keep_mode_and_owner(const std::filesystem::path& destination) const {
    struct stat old {};
    struct stat own {};
    if (::lstat(destination.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return;
    if (::fstat(fd_, &own) == 0 && (own.st_uid != old.st_uid || own.st_gid != old.st_gid)) {
      // Best effort: a file the writer cannot give away stays the writer's.
      if (::fchown(fd_, old.st_uid, old.st_gid) != 0) {
        static_cast<void>(::fchown(fd_, static_cast<uid_t>(-1), old.st_gid));
      }
    }
    ::fchmod(fd_, old.st_mode & 07777);
  }

  // Exchanges the hidden file with the destination, then drops what came out if it is a regular
  // file; puts anything else back.
  core::Result<Placed> exchange(const std::filesystem::path& destination,
                                const std::filesystem::path& shown) {
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, destination.c_str(), RENAME_EXCHANGE) == 0) {
      struct stat out {};
      if (::lstat(path_.c_str(), &out) == 0 && !S_ISREG(out.st_mode)) {
        if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, destination.c_str(), RENAME_EXCHANGE) !=
            0) {
          // What came out stays under the hidden name rather than be removed with it.
          const int code = errno;
          path_.clear();
          return io_error(shown, system_message(code));
        }
        return Placed::kChanged;
      }
      ::unlink(path_.c_str());
      path_.clear();
      return Placed::kPlaced;
    }
    if (errno == ENOENT) {
      // The destination went away: take its name unless something else has taken it first.
      if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) ==
          0) {
        path_.clear();
        return Placed::kPlaced;
      }
      if (errno == EEXIST) return Placed::kChanged;
      if (errno != EINVAL && errno != ENOSYS) return io_error(shown, system_message(errno));
    } else if (refused_by_folder(errno)) {
      return Placed::kRefused;
    } else if (errno != EINVAL && errno != ENOSYS) {
      return io_error(shown, system_message(errno));
    }
    // A file system without atomic exchange: a plain rename after a last look, which leaves the
    // short window between the two open.
    struct stat now {};
    if (::lstat(destination.c_str(), &now) == 0 && !S_ISREG(now.st_mode)) return Placed::kChanged;
    if (::rename(path_.c_str(), destination.c_str()) != 0) {
      if (refused_by_folder(errno)) return Placed::kRefused;
      return io_error(shown, system_message(errno));
    }
    path_.clear();
    return Placed::kPlaced;
  }

  // Links the unnamed file to `name`: 0, or the errno of the failure.
  int link_to(const std::filesystem::path& name) const {
    const std::string self = "/proc/self/fd/" + numbers::integer(std::int64_t{fd_});
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    const int code = errno;
    if (code == EEXIST) return code;
    // Without /proc, a privileged process can still link the descriptor itself.
    if (::linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    return errno == EEXIST ? EEXIST : code;
  }

  std::filesystem::path path_;  // the hidden name, empty while the file has none
  int fd_ = -1;
};

// Writes all of `text` to `fd`: 0, or the errno of the first failure.
int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t wrote = ::write(fd, text.data(), text.size());
    if (wrote < 0) {
      if (errno != EINTR) return errno;
      continue;
    }
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return 0;
}

// Writes the whole text of `writer` to `fd`: 0, or the errno of the first failure.
int write_text(int fd, const PointWriter& writer) {
  int failure = 0;
  auto put = [&](std::string_view text) {
    if (failure == 0) failure = write_all(fd, text);
  };
  put(writer.header());
  writer.points(put);
  put(writer.footer());
  return failure;
}

// Holds SIGPIPE back from the calling thread while it lives: a FIFO whose reader has gone fails
// the write with EPIPE instead of ending the process. A SIGPIPE raised meanwhile is taken away
// before the thread's mask is restored.
class PipeSignalHeld {
 public:
  PipeSignalHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  PipeSignalHeld(const PipeSignalHeld&) = delete;
  PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;
  ~PipeSignalHeld() {
    sigset_t pending;
    sigpending(&pending);
    if (!was_pending_ && sigismember(&pending, SIGPIPE) == 1) {
      const timespec now{};
      while (::sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t pipe_{};
  sigset_t old_{};
  bool was_pending_ = false;
};

// A FIFO, a device or any other file that is neither regular nor a folder: opened for writing
// and written through, so that it stays what it is. Opening a FIFO waits for its reader, as any
// writer of a FIFO does. O_TRUNC is left out: the system truncates only regular files, and a
// regular file that has taken the name since it was followed is replaced whole instead.
core::Result<Outcome> write_through(const PointWriter& writer, const std::filesystem::path& file,
                                    const std::filesystem::path& shown) {
  const int fd = descriptors::open(file.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return io_error(shown, system_message(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || S_ISREG(info.st_mode)) {
    ::close(fd);
    return Outcome::kChanged;
  }
  int failure = 0;
  {
    const PipeSignalHeld held;
    failure = write_text(fd, writer);
  }
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure != 0) return io_error(shown, system_message(failure));
  return Outcome::kWritten;
}

// Makes room for `length` bytes in the regular file `fd` of `old_length` bytes without changing a
// byte of what it holds: 0, or the errno that writing them would meet (EFBIG past the process's
// file-size limit, ENOSPC, EDQUOT). A file system that cannot reserve room is written without.
int reserve(int fd, off_t old_length, std::size_t length) {
  // The kernel refuses any write that ends past the limit, wherever the file ends now.
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      length > limit.rlim_cur) {
    return EFBIG;
  }
  if (length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return EFBIG;
  const auto end = static_cast<off_t>(length);
  if (end <= old_length) return 0;
  // Only what lies past the old end: where the file system has no fallocate, the C library
  // makes the room by writing zeros there, and it would read the old bytes through a descriptor
  // opened for writing only.
  const int code = ::posix_fallocate(fd, old_length, end - old_length);
  if (code == 0 || code == EOPNOTSUPP || code == ENOSYS || code == EINVAL) return 0;
  // A reservation that failed part way may have lengthened the file: give it back its length.
  struct stat now {};
  if (::fstat(fd, &now) == 0 && now.st_size != old_length) {
    static_cast<void>(::ftruncate(fd, old_length));
  }
  return code;
}

// A regular file that is not replaced: written where it is. Every failure that can be known
// before a byte of it changes comes first: the whole text is made, and room for it is reserved
// without cutting the old text; then the text is written over the old one and the file is cut to
// the text's length. What remains possible is a failure of the device midway, which leaves the
// file part new and part old. Where the file has become something else since it was followed (a
// link, a FIFO, a device), nothing is written and the caller tries again with what it is now; a
// FIFO without a reader is not waited for here.
core::Result<Outcome> write_in_place(const PointWriter& writer, const std::filesystem::path& file,
                                     const std::filesystem::path& shown) {
  const std::string text = whole_text(writer);
  const int fd =
      descriptors::open(file.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENXIO || errno == ENOENT) return Outcome::kChanged;
    return io_error(shown, system_message(errno));
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return Outcome::kChanged;
  }
  int failure = reserve(fd, info.st_size, text.size());
  if (failure == 0) failure = write_all(fd, text);
  if (failure == 0 && ::ftruncate(fd, static_cast<off_t>(text.size())) != 0) failure = errno;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure != 0) return io_error(shown, system_message(failure));
  return Outcome::kWritten;
}

// A missing destination or a regular file: the text is written beside it and takes its place
// whole. A regular file that the caller may not open for writing is refused with the system's
// word for it (root may write a read-only file, as the system lets it). A regular file is written
// in place instead where replacing it would not do what writing it does: when it has other hard
// links, which would keep the old text, and when its folder refuses the caller a new name or the
// exchange (a folder without write permission, a sticky folder and another user's file).
core::Result<Outcome> replace(const PointWriter& writer, const Destination& destination,
                              const std::filesystem::path& shown,
                              const std::function<void()>& before_placing) {
  const bool regular = destination.kind == Destination::Kind::kRegular;
  if (regular && ::faccessat(AT_FDCWD, destination.path.c_str(), W_OK, AT_EACCESS) != 0) {
    return io_error(shown, system_message(errno));
  }
  if (regular && destination.links > 1) return write_in_place(writer, destination.path, shown);
  for (const auto kind : {TemporaryFile::Kind::kUnnamed, TemporaryFile::Kind::kNamed}) {
    QL_ASSIGN_OR_RETURN(std::optional<TemporaryFile> file,
                        TemporaryFile::create(destination.path, kind, shown, regular));
    if (!file) return write_in_place(writer, destination.path, shown);
    if (const int failure = write_text(file->fd(), writer); failure != 0) {
      return io_error(shown, system_message(failure));
    }
    QL_ASSIGN_OR_RETURN(const TemporaryFile::Placed placed,
                        file->place(destination.path, shown, before_placing));
    if (placed == TemporaryFile::Placed::kPlaced) return Outcome::kWritten;
    if (placed == TemporaryFile::Placed::kChanged) return Outcome::kChanged;
    if (placed == TemporaryFile::Placed::kRefused) {
      return write_in_place(writer, destination.path, shown);
    }
  }
  return io_error(shown, "no temporary file could be made beside it");
}

}  // namespace

core::Result<std::string> write(const TouchstoneData& data, std::optional<std::uint64_t> digits) {
  QL_TRY(check(data, digits));
  return whole_text(PointWriter(data, digits));
}

core::Result<void> write_file(const TouchstoneData& data, const std::filesystem::path& path,
                              std::optional<std::uint64_t> digits) {
  return internal::write_file(data, path, digits, {});
}

namespace internal {

core::Result<void> write_file(const TouchstoneData& data, const std::filesystem::path& path,
                              std::optional<std::uint64_t> digits,
                              const std::function<void()>& before_placing) {
  QL_TRY(check(data, digits));
  const PointWriter writer(data, digits);
  QL_TRY(check_file_name(data, path));
  for (int attempt = 0; attempt < kTries; ++attempt) {
    QL_ASSIGN_OR_RETURN(const Destination destination, follow(path));
    // The file a link leads to is read under its own name too.
    if (destination.path != path) QL_TRY(check_file_name(data, destination.path));
    QL_ASSIGN_OR_RETURN(const Outcome outcome,
                        destination.kind == Destination::Kind::kOther
                            ? write_through(writer, destination.path, path)
                            : replace(writer, destination, path, before_placing));
    if (outcome == Outcome::kWritten) return {};
  }
  return io_error(path, "changed what it is at every try to write it");
}

}  // namespace internal

}  // namespace compact::touchstone
