// Reading the netlist text record token by token, with the reader's messages and places.
#include "facade/circuit_text/internal/data.h"

#include <array>
#include <optional>

#include "json/messages.h"

namespace circuit::text {
namespace {

template <class T>
using ReadResult = core::Result<T, json::ParseError>;

constexpr std::array<std::string_view, 3> kFields = {"instances", "connections", "ports"};

// Reads the next value and refuses it as not being `expected`.
json::ParseError wrong_type(json::Reader& reader, std::string_view expected) {
  auto value = reader.read_value();
  if (!value.ok()) {
    return std::move(value).error();
  }
  return reader.error(json::invalid_type(json::describe(*value), expected));
}

ReadResult<std::string> read_string(json::Reader& reader) {
  QL_ASSIGN_OR_RETURN(const json::Token token, reader.peek());
  if (token != json::Token::kString) {
    return wrong_type(reader, "a string");
  }
  QL_ASSIGN_OR_RETURN(json::Value value, reader.read_value());
  return std::move(*value.if_string());
}

// An object of texts, kept as (name, text) in text order.
ReadResult<std::vector<std::pair<std::string, std::string>>> read_text_map(json::Reader& reader) {
  QL_ASSIGN_OR_RETURN(const json::Token token, reader.peek());
  if (token != json::Token::kObject) {
    return wrong_type(reader, "a map");
  }
  QL_TRY(reader.begin_object());
  std::vector<std::pair<std::string, std::string>> out;
  while (true) {
    QL_ASSIGN_OR_RETURN(std::optional<std::string> key, reader.next_key());
    if (!key) {
      return out;
    }
    QL_ASSIGN_OR_RETURN(std::string text, read_string(reader));
    out.emplace_back(std::move(*key), std::move(text));
  }
}

ReadResult<std::vector<std::pair<std::string, json::Object>>> read_instances(json::Reader& reader) {
  QL_ASSIGN_OR_RETURN(const json::Token token, reader.peek());
  if (token != json::Token::kObject) {
    return wrong_type(reader, "a map");
  }
  QL_TRY(reader.begin_object());
  std::vector<std::pair<std::string, json::Object>> out;
  while (true) {
    QL_ASSIGN_OR_RETURN(std::optional<std::string> key, reader.next_key());
    if (!key) {
      return out;
    }
    QL_ASSIGN_OR_RETURN(const json::Token kind, reader.peek());
    if (kind != json::Token::kObject) {
      return wrong_type(reader, "a map");
    }
    // A key given twice within the settings keeps its later value.
    QL_ASSIGN_OR_RETURN(json::Value settings, reader.read_value());
    out.emplace_back(std::move(*key), std::move(*settings.if_object()));
  }
}

ReadResult<std::vector<std::pair<std::string, std::string>>> read_connections(
    json::Reader& reader) {
  QL_ASSIGN_OR_RETURN(const json::Token token, reader.peek());
  if (token != json::Token::kArray) {
    return wrong_type(reader, "a sequence");
  }
  QL_TRY(reader.begin_array());
  std::vector<std::pair<std::string, std::string>> out;
  while (true) {
    QL_ASSIGN_OR_RETURN(const bool more, reader.next_element());
    if (!more) {
      return out;
    }
    QL_ASSIGN_OR_RETURN(const json::Token pair, reader.peek());
    if (pair != json::Token::kArray) {
      return wrong_type(reader, "a pair of port names");
    }
    QL_TRY(reader.begin_array());
    std::vector<std::string> ends;
    while (true) {
      QL_ASSIGN_OR_RETURN(const bool another, reader.next_element());
      if (!another) {
        break;
      }
      if (ends.size() == 2) {
        return reader.error(json::invalid_length(3, "2 elements"));
      }
      QL_ASSIGN_OR_RETURN(std::string end, read_string(reader));
      ends.push_back(std::move(end));
    }
    if (ends.size() != 2) {
      return reader.error(json::invalid_length(ends.size(), "2 elements"));
    }
    out.emplace_back(std::move(ends[0]), std::move(ends[1]));
  }
}

ReadResult<void> read_field(json::Reader& reader, std::size_t field, Data& data) {
  switch (field) {
    case 0: {
      QL_ASSIGN_OR_RETURN(data.instances, read_instances(reader));
      return {};
    }
    case 1: {
      QL_ASSIGN_OR_RETURN(data.connections, read_connections(reader));
      return {};
    }
    default: {
      QL_ASSIGN_OR_RETURN(data.ports, read_text_map(reader));
      return {};
    }
  }
}

ReadResult<Data> read_object_form(json::Reader& reader) {
  QL_TRY(reader.begin_object());
  Data data;
  std::array<bool, 3> seen{};
  while (true) {
    QL_ASSIGN_OR_RETURN(std::optional<std::string> key, reader.next_key());
    if (!key) {
      break;
    }
    std::size_t field = kFields.size();
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (*key == kFields[i]) {
        field = i;
      }
    }
    if (field == kFields.size()) {
      return reader.error(json::unknown_field(*key, kFields));
    }
    if (seen[field]) {
      return reader.error(json::duplicate_field(*key));
    }
    seen[field] = true;
    QL_TRY(read_field(reader, field, data));
  }
  if (!seen[0]) {
    return reader.error(json::missing_field("instances"));
  }
  if (!seen[2]) {
    return reader.error(json::missing_field("ports"));
  }
  return data;
}

ReadResult<Data> read_array_form(json::Reader& reader) {
  constexpr std::string_view kExpected = "struct Data with 3 elements";
  QL_TRY(reader.begin_array());
  Data data;
  std::size_t count = 0;
  while (true) {
    QL_ASSIGN_OR_RETURN(const bool more, reader.next_element());
    if (!more) {
      break;
    }
    if (count == kFields.size()) {
      // Count the surplus so that the message gives the list's length.
      QL_TRY(reader.read_value());
    } else {
      QL_TRY(read_field(reader, count, data));
    }
    ++count;
  }
  if (count != kFields.size()) {
    return reader.error(json::invalid_length(count, kExpected));
  }
  return data;
}

}  // namespace

core::Result<Data, json::ParseError> read_data(std::string_view text) {
  json::Reader reader(text);
  QL_ASSIGN_OR_RETURN(const json::Token token, reader.peek());
  std::optional<Data> data;
  if (token == json::Token::kObject) {
    QL_ASSIGN_OR_RETURN(data, read_object_form(reader));
  } else if (token == json::Token::kArray) {
    QL_ASSIGN_OR_RETURN(data, read_array_form(reader));
  } else {
    return wrong_type(reader, "struct Data");
  }
  QL_TRY(reader.finish());
  return std::move(*data);
}

}  // namespace circuit::text
