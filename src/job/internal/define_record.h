// Defines the readers that every record of a task table has, from its description.
#pragma once

#include "job/internal/reading.h"

// QL_JOB_RECORD_READERS(Record): Record::from_value and Record::field_for_key, by the rules of
// job/internal/reading.h and the record's RecordTraits.
#define QL_JOB_RECORD_READERS(Record)                                                \
  core::Result<Record, ReadError> Record::from_value(Value value) {                  \
    return detail::read_record<Record>(std::move(value));                            \
  }                                                                                  \
  core::Result<std::size_t, ReadError> Record::field_for_key(std::string_view key) { \
    return detail::field_for_key<Record>(key);                                       \
  }

// QL_JOB_RECORD_LIST_READER(Record): Record::read_list, element by element with from_value.
#define QL_JOB_RECORD_LIST_READER(Record)                                                          \
  core::Result<std::vector<Record>, ReadError> Record::read_list(Value value) {                    \
    return detail::read_list<Record>(                                                              \
        std::move(value), [](Value&& element) { return Record::from_value(std::move(element)); }); \
  }
