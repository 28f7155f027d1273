// Run folders: names, collisions, meta.json, the job copy, the event log and reading it back.
#include "run/run.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "json/writer.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

using test_support::TempDir;

// Reads in binary so that line endings and stray bytes reach the comparison unchanged. A file that
// cannot be opened gives an empty string rather than an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The job most tests here share. The second field becomes the extension of the copy in the run
// folder, here job.toml, and the third is written there byte for byte.
const run::JobCopy kJob{"ring", "toml", "name = \"ring\"\n[task]\nkind = \"modes\"\n"};
constexpr std::int64_t kNoon = 1765886400;  // 2025-12-16T12:00:00Z

// The cases sit where calendar arithmetic tends to slip: 2000 is a leap year although it divides
// by 100, while 2100 is not, so the day after 28 February 2100 is 1 March. The 2038 value,
// 2147558398, is above the largest signed 32-bit number, 2147483647, so the seconds must stay 64
// bits wide throughout.
TEST(RunTest, UtcDatesAgreeWithTheCalendar) {
  // Reference values from Python's datetime (UTC) at 23:59:58 of each day.
  struct Case {
    std::int64_t seconds;
    run::UtcTime time;
  };
  const Case cases[] = {
      {86398, {1970, 1, 1, 23, 59, 58}},
      {951868798, {2000, 2, 29, 23, 59, 58}},
      {2147558398, {2038, 1, 19, 23, 59, 58}},
      {4107628798, {2100, 3, 1, 23, 59, 58}},
      {253402300798, {9999, 12, 31, 23, 59, 58}},
      {-5, {1970, 1, 1, 0, 0, 0}},  // before the epoch counts as the epoch
  };
  for (const Case& c : cases) {
    const run::UtcTime t = run::utc_from_unix_seconds(c.seconds);
    // The tied tuples compare all six fields at once; the input seconds are printed on failure to
    // tell which case it was.
    EXPECT_EQ(
        std::tie(t.year, t.month, t.day, t.hour, t.minute, t.second),
        std::tie(c.time.year, c.time.month, c.time.day, c.time.hour, c.time.minute, c.time.second))
        << c.seconds;
  }
}

TEST(RunTest, FoldersAreNamedAfterTheTimeAndNeverReused) {
  TempDir dir;
  const fs::path runs = dir.path() / "a" / "b";  // missing parents are made
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    // The start time is passed in rather than read from a clock, so all three runs claim the same
    // second and have to collide.
    auto made = run::Run::create_at(runs, kJob, kNoon, 16);
    ASSERT_TRUE(made.ok()) << made.error().display();
    names.push_back(made->folder().filename().string());
  }
  // The first folder carries no number and the count starts at 2, so no folder ever ends in "-1"
  // because of a collision.
  EXPECT_EQ(names, (std::vector<std::string>{"20251216-120000-ring", "20251216-120000-ring-2",
                                             "20251216-120000-ring-3"}));
  const fs::path first = runs / names[0];
  EXPECT_EQ(read_file(first / "job.toml"), kJob.text);
  // The whole text is compared, including the two-space indent, the member order and the lack of a
  // final newline. A change of the version written there needs the same change in this literal.
  EXPECT_EQ(read_file(first / "meta.json"),
            "{\n  \"quenlight\": \"0.5.3\",\n  \"job\": \"ring\",\n"
            "  \"started\": \"2025-12-16T12:00:00Z\",\n  \"threads\": 16\n}");
  EXPECT_EQ(read_file(first / "events.jsonl"), "");
}

// All 8 threads ask for the same name in the same second, 40 requests in total, so choosing a free
// name and taking it must act as one step across threads.
TEST(RunTest, ConcurrentRunsTakeDistinctFolders) {
  TempDir dir;
  constexpr int kThreads = 8;
  constexpr int kRunsPerThread = 5;
  // One inner vector per thread, all made before the threads start. Each thread appends only to
  // its own, so no lock is needed.
  std::vector<std::vector<std::string>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index t is captured by value, because the loop goes on changing it while the threads
    // run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRunsPerThread; ++i) {
        auto r = run::Run::create_at(dir.path(), kJob, kNoon, 1);
        // A failed creation adds nothing here and shows up later as a count below 40.
        if (r.ok()) made[t].push_back(r->folder().string());
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<std::string> all;
  // The set merges equal paths, so a folder handed out twice also lowers the count. It is filled
  // only after the joins, when no thread writes to the lists any more.
  for (const auto& list : made) all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kRunsPerThread));
}

TEST(RunTest, JobCopiesAndNamesAreChecked) {
  TempDir dir;
  // The name uses every punctuation mark that is allowed, and the text ends in a carriage return
  // and newline to show that the copy is not normalised.
  auto yaml = run::Run::create_at(dir.path(), {"x.y-z_1", "yaml", "name: x\r\n"}, kNoon, 1);
  ASSERT_TRUE(yaml.ok());
  EXPECT_EQ(read_file(yaml->folder() / "job.yaml"), "name: x\r\n");

  struct Case {
    std::string name;
    std::string reason;
  };
  // The slash is what rules out "../up", since dots alone are allowed. The name with a zero byte
  // needs its explicit length of 3, as a plain literal would end at that byte and become "a".
  const Case bad[] = {
      {"", "must be letters, digits, '-', '_' or '.', got \"\""},
      {"../up", "must be letters, digits, '-', '_' or '.', got \"../up\""},
      {"a b", "must be letters, digits, '-', '_' or '.', got \"a b\""},
      {std::string("a\0b", 3), "must be letters, digits, '-', '_' or '.', got \"a\\0b\""},
  };
  for (const Case& c : bad) {
    auto r = run::Run::create_at(dir.path(), {c.name, "json", "{}"}, kNoon, 1);
    ASSERT_FALSE(r.ok());
    // Comparing the debug texts checks the kind of error, the field it names and the reason
    // together.
    EXPECT_EQ(r.error().debug(), error::Error(error::InvalidValue{"job name", c.reason}).debug());
  }
}

TEST(RunTest, TheLogTakesWholeLinesAndReadsBack) {
  TempDir dir;
  auto r = run::Run::create_at(dir.path(), kJob, kNoon, 1);
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r->emit(run::events::Started{"ring", "modes"}).ok());
  ASSERT_TRUE(r->emit(run::events::Finished{"requested", 1.5}).ok());
  // The text is valid JSON, but the log holds one event per line, so a newline inside an event
  // would split it in two. The comparison of the whole file below shows that the refused text left
  // nothing behind.
  EXPECT_EQ(r->append_event_line("{\"a\":\n1}").error().debug(),
            error::Error(error::Parse{"event", "an event's line has a newline"}).debug());
  const fs::path log = r->folder() / "events.jsonl";
  EXPECT_EQ(read_file(log),
            "{\"type\":\"started\",\"job\":\"ring\",\"kind\":\"modes\"}\n"
            "{\"type\":\"finished\",\"stopped\":\"requested\",\"seconds\":1.5}\n");

  auto events = run::read_events(r->folder());
  ASSERT_TRUE(events.ok());
  ASSERT_EQ(events->size(), 2u);
  // The file holds type, job, kind in that order; the value read back gives its members in
  // alphabetical order.
  EXPECT_EQ(json::to_text((*events)[0]), R"({"job":"ring","kind":"modes","type":"started"})");
  EXPECT_EQ(run::stopped_from_events(*events), "requested");

  // An unterminated last line (one being written) is left out.
  { std::ofstream(log, std::ios::app) << "{\"type\":\"fini"; }
  // A torn tail is no error, so a log can be read while its run is still writing.
  events = run::read_events(r->folder());
  ASSERT_TRUE(events.ok());
  EXPECT_EQ(events->size(), 2u);
}

TEST(RunTest, ReadingBackReportsTheBadLineAndTheStopReason) {
  TempDir dir;
  // Reading needs only a folder with an events.jsonl in it, so the log can be written by hand
  // without creating a run.
  const fs::path folder = dir.path();
  { std::ofstream(folder / "events.jsonl") << "{\"type\":\"started\"}\n{oops}\n"; }
  auto bad = run::read_events(folder);
  ASSERT_FALSE(bad.ok());
  const auto* parse = std::get_if<error::Parse>(&bad.error().variant());
  ASSERT_NE(parse, nullptr);
  EXPECT_EQ(parse->what, (folder / "events.jsonl").string() + " line 2");

  // A log that cannot be opened is an Io error, which keeps it apart from a log with bad content
  // and from an empty one.
  auto missing = run::read_events(folder / "nowhere");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(std::get_if<error::Io>(&missing.error().variant()), nullptr);

  struct Case {
    std::string log;
    std::optional<std::string> stopped;
  };
  // An empty log is valid and has no events. In the last case a finished event is followed by a
  // cut, and the result is none: only the last event is asked for the reason.
  const Case cases[] = {
      {"", std::nullopt},
      {"{\"type\":\"finished\",\"stopped\":null,\"seconds\":1.0}\n", std::nullopt},
      {"{\"type\":\"finished\",\"stopped\":\"timeout\",\"seconds\":1.0}\n", "timeout"},
      {"{\"type\":\"finished\",\"stopped\":\"timeout\"}\n{\"type\":\"cut\"}\n", std::nullopt},
  };
  for (const Case& c : cases) {
    {
      // The inner scope closes and flushes the stream before the log is read, and trunc removes
      // the text of the previous case.
      std::ofstream(folder / "events.jsonl", std::ios::trunc) << c.log;
    }
    auto events = run::read_events(folder);
    ASSERT_TRUE(events.ok());
    EXPECT_EQ(run::stopped_from_events(*events), c.stopped) << c.log;
  }
}

// The texts as the plain road makes them: each value of read_events written back.
std::vector<std::string> plain_texts(const fs::path& folder) {
  // The checks are EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand
  // in a function that returns one. On an error the list comes back empty.
  auto events = run::read_events(folder);
  EXPECT_TRUE(events.ok());
  std::vector<std::string> texts;
  if (!events.ok()) return texts;
  for (const json::Value& event : *events) texts.push_back(json::to_text(event));
  return texts;
}

// The seed makes a raster repeatable. The bounds mix a whole number, one that needs sixteen
// digits, and small and large exponents, to exercise the number formatting.
raster::Raster random_raster(std::uint64_t nx, std::uint64_t ny, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  raster::Raster r{.values = std::vector<float>(nx * ny),
                   .nx = nx,
                   .ny = ny,
                   .x0 = -6,
                   .x1 = 6.000000000000001,
                   .y0 = -1e-7,
                   .y1 = 1e16};
  for (float& v : r.values) {
    // About one value in four takes the low 32 bits of a draw as a float, which can give NaN,
    // infinities, subnormals and negative zero; the others lie between 1 and 13.
    v = random() % 4 == 0 ? std::bit_cast<float>(static_cast<std::uint32_t>(random()))
                          : std::uniform_real_distribution<float>(1, 13)(random);
  }
  return r;
}

// Checks read_event_texts against plain_texts on the same log: text for text, the quick reading
// must give what parsing and writing back gives.
TEST(RunTest, EventTextsAreTheValuesWrittenBack) {
  TempDir dir;
  auto r = run::Run::create_at(dir.path(), kJob, kNoon, 1);
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r->emit(run::events::Started{"ring \"µ\"\t", "modes"}).ok());
  // Rasters longer than one read of the log, and short lines between them.
  ASSERT_TRUE(r->emit(run::events::Permittivity{.view = "top view",
                                                .axes = {"x", "y"},
                                                .wavelength_um = 1.55,
                                                .raster = random_raster(700, 300, 1)})
                  .ok());
  // JSON has no number for NaN, so both ways of reading must agree on what the log holds in its
  // place.
  ASSERT_TRUE(r->emit(run::events::Cut{"y", std::nan("")}).ok());
  ASSERT_TRUE(r->emit(run::events::Mode{.label = "TE0",
                                        .wavelength_um = 1.5500000000000003,
                                        .effective_index = {2.4431234567891234, -0.0},
                                        .te_fraction = 1e-300,
                                        .intensity = random_raster(1, 9000, 2),
                                        .cut_y_um = 0.11})
                  .ok());
  // Lines that no event writes but a log may hold: the texts still follow the values, also
  // where the fast road leaves a line to them (a name twice).
  for (const char* line : {R"( {"z" : [1E2, -0, 0.1e1, 123456789012345678901], "a":"\u00e9\/"} )",
                           R"({"b":1,"a":{"d":[],"c":{}},"b":2})", R"([1,"x",null,true])",
                           R"({"type":"finished","stopped":"timeout","seconds":5e-324})"}) {
    // Accepted although two of these lines are not events at all: an array, and an object without
    // a type.
    ASSERT_TRUE(r->append_event_line(line).ok());
  }
  const fs::path folder = r->folder();
  // An unterminated last line is left out, however long.
  {
    std::ofstream(folder / "events.jsonl", std::ios::app)
        << "{\"type\":\"cut\"," << std::string(200000, ' ');
  }

  // Taken after the last write, so both readings see the same file. The 8 are four emitted events
  // and four appended lines; the unterminated tail does not count.
  const std::vector<std::string> expected = plain_texts(folder);
  ASSERT_EQ(expected.size(), 8u);
  auto texts = run::read_event_texts(folder, run::RunControl::make(), std::nullopt);
  ASSERT_TRUE(texts.ok()) << texts.error().display();
  EXPECT_FALSE(texts->stopped_early.has_value());
  ASSERT_EQ(texts->events.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(texts->events[i], expected[i]) << i;
  // A fixed text beside the comparison, which alone would also pass if both readings made the same
  // mistake. The µ stays as it is, while the quotes and the tab are escaped.
  EXPECT_EQ(texts->events[0], R"({"job":"ring \"µ\"\t","kind":"modes","type":"started"})");
  EXPECT_EQ(run::stopped_from_texts(texts->events), "timeout");

  // The stop reason of the last text, as stopped_from_events reads it from the last value.
  const std::pair<std::vector<std::string>, std::optional<std::string>> last[] = {
      {{}, std::nullopt},
      {{R"({"seconds":1.0,"stopped":"requested","type":"finished"})"}, "requested"},
      {{R"({"seconds":1.0,"stopped":null,"type":"finished"})"}, std::nullopt},
      {{R"({"label":"\"type\":\"finished\"","type":"mode"})"}, std::nullopt},
      {{R"({"stopped":"timeout","type":"finished"})", R"({"type":"cut"})"}, std::nullopt},
  };
  // A label that holds the words of a finished event inside its string does not count as one, and
  // a finished event counts only when it is last.
  for (const auto& [events, stopped] : last) EXPECT_EQ(run::stopped_from_texts(events), stopped);
}

// Both readers must report the same error for the same log, down to the text.
TEST(RunTest, EventTextsReportTheFaultsOfTheValues) {
  TempDir dir;
  const fs::path folder = dir.path();
  const std::string log = (folder / "events.jsonl").string();
  const std::string good = R"({"type":"started"})"
                           "\n";
  struct Case {
    std::string text;
    error::Error error;
  };
  const Case cases[] = {
      {good + "{oops}\n" + good,
       error::Error{error::Parse{log + " line 2", "key must be a string at line 1 column 2"}}},
      {good + "\n",
       error::Error{error::Parse{log + " line 2", "EOF while parsing a value at line 1 column 0"}}},
      // Invalid UTF-8 anywhere, also after a bad line or in an unterminated last line, comes first.
      {good + "{oops}\n\"\xff\"\n",
       error::Error{error::Io{log, "stream did not contain valid UTF-8"}}},
      {good + "[\"\xc3\"]\n", error::Error{error::Io{log, "stream did not contain valid UTF-8"}}},
      {good + "{\"a\":\"\xe2\x82",
       error::Error{error::Io{log, "stream did not contain valid UTF-8"}}},
  };
  for (const Case& c : cases) {
    {
      std::ofstream(folder / "events.jsonl", std::ios::trunc | std::ios::binary) << c.text;
    }
    auto texts = run::read_event_texts(folder, run::RunControl::make(), std::nullopt);
    ASSERT_FALSE(texts.ok()) << c.text;
    EXPECT_EQ(texts.error().debug(), c.error.debug()) << c.text;
    auto values = run::read_events(folder);
    ASSERT_FALSE(values.ok());
    EXPECT_EQ(values.error().debug(), c.error.debug()) << c.text;
  }
  auto missing = run::read_event_texts(folder / "nowhere", run::RunControl::make(), std::nullopt);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(std::get_if<error::Io>(&missing.error().variant()), nullptr);
}

TEST(RunTest, ReadingTextsBackStopsBetweenLines) {
  TempDir dir;
  const fs::path folder = dir.path();
  {
    std::ofstream(folder / "events.jsonl") << R"({"type":"started"})"
                                              "\n"
                                           << R"({"type":"finished","stopped":"timeout"})"
                                              "\n";
  }
  const run::RunControl requested = run::RunControl::make();
  requested.request_stop();
  // A control of its own, so that the deadline can be tested without a request; the next one has
  // both.
  const run::RunControl passed = run::RunControl::make(run::Timeout{});  // its deadline is now
  const run::RunControl both = run::RunControl::make(run::Timeout{});
  both.request_stop();
  struct Case {
    const run::RunControl* control;
    // The reason the run itself ended with, handed to the reader so it can tell that stop from a
    // new one.
    std::optional<run::StopReason> settled;
    std::optional<run::StopReason> stopped_early;  // none: the whole log is read
  };
  const Case cases[] = {
      // A requested stop that was not the run's own ends the reading before the next line.
      {&requested, std::nullopt, run::StopReason::kRequested},
      {&both, run::StopReason::kTimeout, run::StopReason::kRequested},
      // A deadline plays no part in the reading: the log of a run that went to its end, or that
      // its deadline stopped, comes back whole.
      {&passed, std::nullopt, std::nullopt},
      {&passed, run::StopReason::kTimeout, std::nullopt},
      // The stop the run itself ended with does not cut its log short.
      {&requested, run::StopReason::kRequested, std::nullopt},
  };
  for (const Case& c : cases) {
    auto texts = run::read_event_texts(folder, *c.control, c.settled);
    ASSERT_TRUE(texts.ok());
    EXPECT_EQ(texts->stopped_early, c.stopped_early);
    // A stop takes effect before the first line, giving no events in a result that is still ok;
    // otherwise both lines come back.
    EXPECT_EQ(texts->events.size(), c.stopped_early ? 0u : 2u);
  }
}

TEST(RunTest, AFailedWriteLeavesNoTornLineAndClosesTheLog) {
  TempDir dir;
  auto r = run::Run::create_at(dir.path(), kJob, kNoon, 1);
  ASSERT_TRUE(r.ok());
  const fs::path log = r->folder() / "events.jsonl";
  // In a child process, a file size limit makes a long line fail part-way through.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child has its own limit, so the test process can go on writing files. It leaves through
  // _exit, which runs no destructors, so the folder remains for the parent to inspect.
  if (child == 0) {
    // Writing past the limit raises SIGXFSZ, which ends a process by default; once ignored, the
    // write fails with an error instead.
    std::signal(SIGXFSZ, SIG_IGN);
    // The first line takes 15 bytes with its newline. The second needs 201, so only 85 of them fit
    // below the limit of 100.
    const rlimit limit{100, 100};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const bool first = r->append_event_line(R"({"type":"cut"})").ok();
    const bool second = !r->append_event_line(std::string(200, 'x')).ok();
    // With the torn bytes removed this line would fit, 15 + 15 = 30 bytes, so its refusal comes
    // from the log being closed after the failure and not from the limit.
    const bool third = !r->append_event_line(R"({"type":"cut"})").ok();
    ::_exit(first && second && third ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // Failed expectations in the child would not reach the parent, so the exit code carries the
  // three results.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(log), "{\"type\":\"cut\"}\n");
}

}  // namespace
