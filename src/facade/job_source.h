// facade::JobSource: a job given as a file path or as a text with its format word.
#pragma once

#include <filesystem>
#include <string>
#include <variant>

namespace facade {

// A job file; its format follows from the file's extension.
struct JobPath {
  std::filesystem::path path;
};

// A job text and its format word as the caller wrote it ("toml", "json", "yaml" or "yml", in any
// ASCII case; the loader lower-cases and checks it).
struct JobText {
  std::string text;
  std::string format;
};

using JobSource = std::variant<JobPath, JobText>;

}  // namespace facade
