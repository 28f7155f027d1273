// Fuzz target: a job file in one format (QUENLIGHT_FUZZ_JOB_FORMAT), read and, when it loads,
// checked as check_job checks it: the reader, the task parameters and sweeps, and each task
// kind's checks. Any outcome is fine except a crash, a sanitizer report or a hang.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "job/job_file.h"
#include "job/kinds/kinds.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto job = job::parse_job(text, job::JobFormat::QUENLIGHT_FUZZ_JOB_FORMAT);
  if (job.ok()) static_cast<void>(job::check_job(*job));
  return 0;
}
