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

// A file in the target's folder that takes the text before it is renamed over the target; removed
// unless it was renamed.
class TemporaryFile {
 public:
  static core::Result<TemporaryFile> create(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path folder = target.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string name = internal::concat(".", target.filename().string(), ".partial-",
                                                numbers::integer(std::int64_t{::getpid()}), "-",
                                                numbers::integer(counter.fetch_add(1)));
      std::filesystem::path path = folder.empty() ? std::filesystem::path(name) : folder / name;
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) return TemporaryFile(std::move(path), fd);
      if (errno != EEXIST) {
        return error::Error(error::Io{target.string(), system_message(errno)});
      }
    }
    return error::Error(error::Io{target.string(), "no temporary file could be made beside it"});
  }

  TemporaryFile(TemporaryFile&& other) noexcept
      : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), kept_(other.kept_) {
    other.kept_ = true;
  }
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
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

  // Closes the file and renames it over `target`.
  core::Result<void> commit(const std::filesystem::path& target) {
    // An existing target keeps its permissions.
    struct stat info {};
    if (::stat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      ::fchmod(fd_, info.st_mode & 07777);
    }
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return error::Error(error::Io{target.string(), system_message(errno)});
    if (::rename(path_.c_str(), target.c_str()) != 0) {
      return error::Error(error::Io{target.string(), system_message(errno)});
    }
    kept_ = true;
    return {};
  }

 private:
  TemporaryFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

  std::filesystem::path path_;
  int fd_ = -1;
  bool kept_ = false;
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
  QL_ASSIGN_OR_RETURN(TemporaryFile file, TemporaryFile::create(path));
  int failure = 0;
  auto put = [&](std::string_view text) {
    if (failure == 0 && !file.write(text)) failure = errno;
  };
  put(writer.header());
  writer.points(put);
  put(writer.footer());
  if (failure != 0) return error::Error(error::Io{path.string(), system_message(failure)});
  return file.commit(path);
}

}  // namespace compact::touchstone
