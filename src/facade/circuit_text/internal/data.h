// The netlist text record: instances with their settings, connections and exposed ports.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "json/reader.h"
#include "json/value.h"

namespace circuit::text {

struct Data {
  // (name, settings) in text order; a name given twice stays twice, and a key given twice within
  // one instance's settings keeps its later value.
  std::vector<std::pair<std::string, json::Object>> instances;
  std::vector<std::pair<std::string, std::string>> connections;
  // (external name, "instance.port") in text order.
  std::vector<std::pair<std::string, std::string>> ports;
};

// Reads the record from one JSON value (an object of its three members, or an array of them in the
// order instances, connections, ports) followed by nothing but whitespace.
core::Result<Data, json::ParseError> read_data(std::string_view text);

}  // namespace circuit::text
