// Text signatures and function tables of module functions.
#include "lib/function.h"

namespace python {

std::string text_signature(const Signature& signature) {
  std::string out = signature.name;
  out += '(';
  for (std::size_t i = 0; i < signature.params.size(); ++i) {
    if (i > 0) out += ", ";
    out += signature.params[i].name;
    if (signature.params[i].has_default()) out += "=None";
  }
  out += ')';
  return out;
}

FunctionTable::FunctionTable(std::vector<FunctionRow> rows) : rows_(std::move(rows)) {
  docs_.reserve(rows_.size());
  methods_.reserve(rows_.size());
  for (const FunctionRow& row : rows_) {
    docs_.push_back(text_signature(row.signature) + "\n--\n\n" + row.summary);
  }
  // The docstrings are complete before their addresses are taken: docs_ no longer reallocates.
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    methods_.push_back(
        PyMethodDef{rows_[i].signature.name, rows_[i].entry, rows_[i].flags, docs_[i].c_str()});
  }
}

}  // namespace python
