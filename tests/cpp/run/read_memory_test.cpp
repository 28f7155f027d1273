// What reading a log back holds: the texts it returns and one line at a time, never the log.
// The allocation functions of this program count the live heap bytes, so that the peak of one
// call can be weighed.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "run/run.h"
#include "temp_dir.h"

namespace {

std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

void* counted(void* p) {
  if (p == nullptr) throw std::bad_alloc();
  const std::size_t now = live_bytes += malloc_usable_size(p);
  std::size_t peak = peak_bytes.load();
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
  return p;
}

void release(void* p) {
  if (p == nullptr) return;
  live_bytes -= malloc_usable_size(p);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return counted(std::malloc(n == 0 ? 1 : n)); }
void* operator new[](std::size_t n) { return counted(std::malloc(n == 0 ? 1 : n)); }
void* operator new(std::size_t n, std::align_val_t a) {
  const auto align = static_cast<std::size_t>(a);
  return counted(
      std::aligned_alloc(align, (std::max<std::size_t>(n, 1) + align - 1) / align * align));
}
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }

namespace {

namespace fs = std::filesystem;

// A raster event line of about `values` × 10 bytes, members in their written order.
std::string raster_line(std::size_t values, std::mt19937& random) {
  std::string line =
      R"({"type":"permittivity","view":"top","axes":["x","y"],"wavelength_um":1.55,"raster":)"
      R"({"nx":1,"ny":)" +
      std::to_string(values) + R"(,"x0":0.0,"x1":1.0,"y0":0.0,"y1":1.0,"values":[)";
  std::uniform_real_distribution<float> eps(1, 13);
  for (std::size_t i = 0; i < values; ++i) {
    if (i > 0) line += ',';
    line += std::to_string(eps(random)).substr(0, 9);
  }
  return line + "]}}";
}

TEST(ReadMemoryTest, ReadingBackHoldsTheTextsAndOneLine) {
  test_support::TempDir dir;
  std::mt19937 random(5);
  std::size_t longest = 0;
  {
    std::ofstream log(dir.path() / "events.jsonl", std::ios::binary);
    log << R"({"type":"started","job":"j","kind":"structure"})" << '\n';
    for (const std::size_t values : {300'000u, 10u, 500'000u, 200'000u}) {
      const std::string line = raster_line(values, random);
      longest = std::max(longest, line.size());
      log << line << '\n';
    }
    log << R"({"type":"finished","stopped":null,"seconds":1.0})" << '\n';
    log << raster_line(100'000, random);  // unterminated: left out
  }
  const std::size_t log_bytes = fs::file_size(dir.path() / "events.jsonl");

  const std::size_t before = live_bytes.load();
  peak_bytes = before;
  auto texts = run::read_event_texts(dir.path(), run::RunControl::make(), std::nullopt);
  const std::size_t peak = peak_bytes.load() - before;
  ASSERT_TRUE(texts.ok());
  ASSERT_EQ(texts->events.size(), 6u);

  std::size_t returned = malloc_usable_size(texts->events.data());
  for (const std::string& text : texts->events) {
    if (text.capacity() > 15) returned += malloc_usable_size(const_cast<char*>(text.data()));
  }
  // The texts, the longest line as read and a little more (its reads of the log, the members of
  // the open objects); the whole log was more than twice the longest line.
  ASSERT_GT(log_bytes, 2 * longest);
  EXPECT_LE(peak, returned + longest + longest / 16 + (512u << 10))
      << "returned " << returned << ", longest line " << longest << ", log " << log_bytes;
  // Nothing else is left behind.
  EXPECT_EQ(live_bytes.load() - before, returned);
}

}  // namespace
