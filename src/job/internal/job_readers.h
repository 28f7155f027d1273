// The readers of the job-file record, one per format. Each gives the record as written, or
// `Parse` with what "job" and the reader's whole error text (message and place) as the reason.
#pragma once

#include <string_view>

#include "core/result.h"
#include "job/job_file.h"

namespace job::detail {

core::Result<JobFile> read_toml_job(std::string_view text);
core::Result<JobFile> read_json_job(std::string_view text);
core::Result<JobFile> read_yaml_job(std::string_view text);

// The message of an integer of a job file that no table integer can hold.
std::string unsigned_too_large(std::uint64_t value);

}  // namespace job::detail
