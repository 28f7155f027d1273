// How the YAML reader of job files types scalars: null-like texts, strict booleans, integers that
// are never octal, finite floats only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "job/value.h"

namespace job::detail {

struct ScalarFailure {
  std::string message;
};

// "", "~" or "null" in any ASCII case.
bool is_null_text(std::string_view text);

// A timeout's text, white space around it removed: ".inf", "+.inf", "-.inf" and the ".nan" forms
// (any ASCII case) as infinities and NaN, else a finite decimal number; none for anything else.
std::optional<double> timeout_number(std::string_view text);

// An untagged plain scalar (not null-like): boolean, integer, finite float or else the text.
core::Result<Value, ScalarFailure> plain_scalar(std::string_view text);

// Scalars with an explicit integer, float or boolean tag.
core::Result<Value, ScalarFailure> tagged_integer(std::string_view text);
core::Result<Value, ScalarFailure> tagged_float(std::string_view text);
core::Result<Value, ScalarFailure> tagged_bool(std::string_view text);

}  // namespace job::detail
