// The refusal of a task record's reader and its text.
#include "job/read_error.h"

namespace job {

std::string ReadError::text() const {
  std::string out = message;
  out += '\n';
  if (path.empty()) return out;
  out += "in `";
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out += '.';
    out += path[i];
  }
  out += "`\n";
  return out;
}

error::Error ReadError::to_error() const { return error::Parse{"task", text()}; }

}  // namespace job
