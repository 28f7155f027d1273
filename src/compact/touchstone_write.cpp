// The Touchstone writer: the text of a record in Version 1 or 2.0 syntax, and its file, replaced
// whole or not at all.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <system_error>

#include "compact/internal/concat.h"
#include "compact/touchstone.h"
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
      internal::concat(path.filename().string(), " names a ", numbers::integer(*announced),
                       "-port file, but the data is ", numbers::integer(ports), "-port: name it .s",
                       numbers::integer(ports), "p or give it another extension")});
}

// Whether `target` may be replaced: nothing is there, or a regular file that the caller could
// write. A device, a FIFO or a folder would be swapped for a regular file by the rename, and a
// symbolic link for a file of its own, so they are refused; a file without any write permission
// is refused even for root, who may write it but should not lose it by accident.
core::Result<void> check_destination(const std::filesystem::path& target) {
  struct stat info {};
  if (::lstat(target.c_str(), &info) != 0) {
    // A missing folder is reported by the creation of the temporary file, as for any new file.
    if (errno == ENOENT) return {};
    return io_error(target, system_message(errno));
  }
  if (S_ISLNK(info.st_mode)) {
    return io_error(target, "is a symbolic link; give the path of the file it points to instead");
  }
  if (S_ISDIR(info.st_mode)) return io_error(target, system_message(EISDIR));
  if (!S_ISREG(info.st_mode)) return io_error(target, "is not a regular file");
  if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    return io_error(target, system_message(EACCES));
  }
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
    return io_error(target, system_message(errno));
  }
  return {};
}

// A hidden name beside the target, never used before by this process.
std::filesystem::path hidden_name(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  const std::string name = internal::concat(".", target.filename().string(), ".partial-",
                                            numbers::integer(std::int64_t{::getpid()}), "-",
                                            numbers::integer(counter.fetch_add(1)));
  const std::filesystem::path folder = target.parent_path();
  return folder.empty() ? std::filesystem::path(name) : folder / name;
}

// The file that takes the text before it replaces the target. Where the file system offers it,
// the file has no name while it is written (O_TMPFILE), so a writer that dies, even by SIGKILL,
// leaves nothing behind; it gets the target's name only once complete. Elsewhere it is a hidden
// file beside the target, removed on every failure that the process lives through.
class TemporaryFile {
 public:
  enum class Kind { kUnnamed, kNamed };

  // An unnamed file when `kind` asks for one and the file system can make it, else a named one.
  static core::Result<TemporaryFile> create(const std::filesystem::path& target, Kind kind) {
    if (kind == Kind::kUnnamed) {
      const std::filesystem::path folder =
          target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
      const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
      if (fd >= 0) return TemporaryFile({}, fd);
      // Kernels and file systems without O_TMPFILE say so in one of these ways.
      if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return io_error(target, system_message(errno));
      }
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::filesystem::path path = hidden_name(target);
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) return TemporaryFile(std::move(path), fd);
      if (errno != EEXIST) return io_error(target, system_message(errno));
    }
    return io_error(target, "no temporary file could be made beside it");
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

  // Writes all of `text`; false with errno set on failure.
  bool write(std::string_view text) {
    while (!text.empty()) {
      const ssize_t wrote = ::write(fd_, text.data(), text.size());
      if (wrote < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      text.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
  }

  // Gives the complete file the target's name, replacing what is there if the target may still
  // be replaced. False when an unnamed file could not be given any name (no /proc and no right to
  // link by descriptor): the caller writes the text again into a named file.
  core::Result<bool> commit(const std::filesystem::path& target) {
    // An existing target keeps its permissions.
    struct stat info {};
    if (::stat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      ::fchmod(fd_, info.st_mode & 07777);
    }
    if (path_.empty()) {
      // A new target takes the file's name at once, in one step; an existing one is replaced
      // through a hidden name, which exists only between the link and the rename below.
      QL_TRY(check_destination(target));
      const int linked = link_to(target);
      if (linked == 0) {
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) == 0) return true;
        // The target was made just now: take it back rather than leave a file that may be short.
        const int code = errno;
        ::unlink(target.c_str());
        return io_error(target, system_message(code));
      }
      if (linked != EEXIST) return unlinkable(target, linked);
      for (int attempt = 0; path_.empty() && attempt < 100; ++attempt) {
        std::filesystem::path hidden = hidden_name(target);
        const int code = link_to(hidden);
        if (code == 0) {
          path_ = std::move(hidden);
        } else if (code != EEXIST) {
          return unlinkable(target, code);
        }
      }
      if (path_.empty()) return io_error(target, "no temporary file could be made beside it");
    }
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return io_error(target, system_message(errno));
    // The target may have changed while the text was written.
    QL_TRY(check_destination(target));
    if (::rename(path_.c_str(), target.c_str()) != 0) {
      return io_error(target, system_message(errno));
    }
    path_.clear();
    return true;
  }

 private:
  TemporaryFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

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

  // A link that failed with `code`: false when no link by descriptor is possible here (no /proc,
  // no privilege), so that a named file may do instead; otherwise the Io error.
  static core::Result<bool> unlinkable(const std::filesystem::path& target, int code) {
    if (code == ENOENT || code == EPERM) return false;
    return io_error(target, system_message(code));
  }

  std::filesystem::path path_;  // the hidden name, empty while the file has none
  int fd_ = -1;
};

}  // namespace

core::Result<std::string> write(const TouchstoneData& data, std::optional<std::uint64_t> digits) {
  QL_TRY(check(data, digits));
  const PointWriter writer(data, digits);
  std::string out = writer.header();
  writer.points([&](std::string_view block) { out += block; });
  out += writer.footer();
  return out;
}

core::Result<void> write_file(const TouchstoneData& data, const std::filesystem::path& path,
                              std::optional<std::uint64_t> digits) {
  QL_TRY(check(data, digits));
  const PointWriter writer(data, digits);
  QL_TRY(check_file_name(data, path));
  QL_TRY(check_destination(path));
  for (const auto kind : {TemporaryFile::Kind::kUnnamed, TemporaryFile::Kind::kNamed}) {
    QL_ASSIGN_OR_RETURN(TemporaryFile file, TemporaryFile::create(path, kind));
    int failure = 0;
    auto put = [&](std::string_view text) {
      if (failure == 0 && !file.write(text)) failure = errno;
    };
    put(writer.header());
    writer.points(put);
    put(writer.footer());
    if (failure != 0) return io_error(path, system_message(failure));
    QL_ASSIGN_OR_RETURN(const bool committed, file.commit(path));
    if (committed) return {};
  }
  return io_error(path, "no temporary file could be made beside it");
}

}  // namespace compact::touchstone
