// The refusal of a task record's reader: a message and the keys that lead to the refused value.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"

namespace job {

// Why a record could not be read from a value of the task table. `path` holds the keys from the
// task table down to the refused value, outermost first; an element of a list adds no key.
struct ReadError {
  std::string message;
  std::vector<std::string> path;

  // The message and a line feed, then, when the path is not empty, "in `{}`" with the keys
  // joined by "." and a line feed:
  // "invalid type: integer `5`, expected an array of length 2\nin `rect.size_um`\n".
  std::string text() const;

  // The error that reaches the user when a task can't be read: `Parse` with what "task" and
  // text() as the reason.
  error::Error to_error() const;

  friend bool operator==(const ReadError&, const ReadError&) = default;
};

}  // namespace job
