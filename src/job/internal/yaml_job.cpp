// The YAML reader of job files: the record and the task table read from the loaded document, with
// the typing of plain scalars, merge keys and the refusal of repeated keys.
#include <array>
#include <charconv>
#include <functional>
#include <set>
#include <span>
#include <tuple>
#include <utility>

#include "core/text.h"
#include "job/internal/job_readers.h"
#include "job/internal/yaml_document.h"
#include "job/internal/yaml_scalars.h"

namespace job::detail {
namespace {

template <class T>
using YamlResult = core::Result<T, YamlFault>;

// A node as reached: the node itself and, when it was reached through an alias, that alias.
struct Ref {
  NodeId node;
  std::optional<NodeId> alias;
};

constexpr std::string_view kNullAsText =
    "invalid type: null, expected a string (a null can't be read as text; an optional field "
    "would take it as absent)";
constexpr std::string_view kTaggedScalar = "cannot deserialize tagged scalar into string";

class Walker {
 public:
  explicit Walker(const YamlDocument& document) : document_(document) {}

  const YamlNode& at(Ref ref) const { return document_.at(ref.node); }

  // Follows an alias to the node it stands for; the first alias on the way is kept.
  Ref resolve(NodeId id, std::optional<NodeId> via) const {
    const YamlNode& node = document_.at(id);
    if (node.type == YamlNode::Type::kAlias) return Ref{node.target, via ? via : id};
    return Ref{id, via};
  }

  YamlFault fault(std::string message, Ref ref) const {
    if (ref.alias) {
      const YamlNode& alias = document_.at(*ref.alias);
      return YamlFault{std::move(message), alias.start, alias.span, at(ref).start};
    }
    return YamlFault{std::move(message), at(ref).start, at(ref).span, std::nullopt};
  }

  bool is_null(Ref ref) const {
    const YamlNode& node = at(ref);
    if (node.type != YamlNode::Type::kScalar) return false;
    if (node.tag == kNullTag) return true;
    return node.tag.empty() && node.style == ScalarStyle::kPlain && is_null_text(node.text);
  }

  static bool is_text_tag(std::string_view tag) {
    return tag.empty() || tag == kStrTag || tag == "!";
  }

  // A key as the repeat test sees it: a kind ("text", "null" or the tag) and the text.
  YamlResult<std::pair<std::string, std::string>> identity(Ref key) const {
    const YamlNode& node = at(key);
    if (node.type != YamlNode::Type::kScalar) {
      return fault("a mapping key must be a scalar, not a sequence or a mapping", key);
    }
    if (is_null(key)) return std::pair<std::string, std::string>("null", node.text);
    if (is_text_tag(node.tag)) return std::pair<std::string, std::string>("text", node.text);
    return std::pair<std::string, std::string>(node.tag, node.text);
  }

  YamlResult<std::string> key_text(Ref key) const {
    if (is_null(key)) return fault(std::string(kNullAsText), key);
    const YamlNode& node = at(key);
    if (!is_text_tag(node.tag)) return fault(std::string(kTaggedScalar), key);
    return node.text;
  }

  bool is_merge_key(Ref key) const {
    const YamlNode& node = at(key);
    return node.type == YamlNode::Type::kScalar && node.text == "<<" &&
           ((node.tag.empty() && node.style == ScalarStyle::kPlain) || node.tag == kMergeTag);
  }

  using Visit = std::function<YamlResult<void>(std::string key, Ref key_ref, Ref value)>;

  // Visits the entries of a mapping: its own in document order, then those of its merged
  // mappings whose keys it does not hold yet. A key repeated among its own entries is refused.
  YamlResult<void> visit_mapping(Ref mapping, const Visit& visit) const {
    using Identity = std::pair<std::string, std::string>;
    std::set<Identity> held;
    std::vector<Ref> merges;
    const YamlNode& node = at(mapping);
    for (std::size_t i = 0; i + 1 < node.children.size(); i += 2) {
      const Ref key = resolve(node.children[i], mapping.alias);
      const Ref value = resolve(node.children[i + 1], mapping.alias);
      if (is_merge_key(key)) {
        merges.push_back(value);
        continue;
      }
      QL_ASSIGN_OR_RETURN(Identity id, identity(key));
      if (held.contains(id)) {
        std::string message = "duplicate mapping key";
        if (id.first == "text") message += ": " + ::text::excerpt(id.second);
        message +=
            " (repeated keys are refused; the reader's duplicate_keys setting would "
            "allow them)";
        return fault(std::move(message), key);
      }
      held.insert(std::move(id));
      QL_ASSIGN_OR_RETURN(std::string text, key_text(key));
      QL_TRY(visit(std::move(text), key, value));
    }
    for (const Ref merge : merges) QL_TRY(visit_merged(merge, held, visit));
    return {};
  }

 private:
  YamlResult<void> visit_merged(Ref merge, std::set<std::pair<std::string, std::string>>& held,
                                const Visit& visit) const {
    const YamlNode& node = at(merge);
    if (node.type == YamlNode::Type::kMapping) return merge_one(merge, held, visit);
    if (node.type == YamlNode::Type::kSequence) {
      for (const NodeId child : node.children) {
        const Ref element = resolve(child, merge.alias);
        if (at(element).type != YamlNode::Type::kMapping) break;
        QL_TRY(merge_one(element, held, visit));
      }
      bool all_mappings = true;
      for (const NodeId child : node.children) {
        all_mappings =
            all_mappings && at(resolve(child, merge.alias)).type == YamlNode::Type::kMapping;
      }
      if (all_mappings) return {};
    }
    return fault("YAML merge value must be mapping or sequence of mappings", merge);
  }

  // The entries of one merged mapping (its own merges included) that the target lacks.
  YamlResult<void> merge_one(Ref mapping, std::set<std::pair<std::string, std::string>>& held,
                             const Visit& visit) const {
    std::set<std::pair<std::string, std::string>> local = held;
    std::vector<std::tuple<std::string, Ref, Ref>> fresh;
    QL_TRY(visit_mapping(mapping, [&](std::string key, Ref key_ref, Ref value) -> YamlResult<void> {
      QL_ASSIGN_OR_RETURN(auto id, identity(key_ref));
      if (held.contains(id)) return {};
      local.insert(std::move(id));
      fresh.emplace_back(std::move(key), key_ref, value);
      return {};
    }));
    held = std::move(local);
    for (auto& [key, key_ref, value] : fresh) QL_TRY(visit(std::move(key), key_ref, value));
    return {};
  }

  const YamlDocument& document_;
};

constexpr std::array<std::string_view, 4> kJobFields = {"name", "timeout_minutes", "solver",
                                                        "task"};

std::string joined(std::span<const std::string_view> names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  return out;
}

// A text field: the scalar's text as written; none for a null where the field is optional.
YamlResult<std::optional<std::string>> read_text_field(const Walker& walker, Ref value,
                                                       bool optional) {
  const YamlNode& node = walker.at(value);
  if (node.type != YamlNode::Type::kScalar) return walker.fault("expected string scalar", value);
  if (walker.is_null(value)) {
    if (optional) return std::optional<std::string>();
    return walker.fault(std::string(kNullAsText), value);
  }
  if (!Walker::is_text_tag(node.tag)) return walker.fault(std::string(kTaggedScalar), value);
  return std::optional<std::string>(node.text);
}

YamlResult<std::optional<double>> read_timeout(const Walker& walker, Ref value) {
  const YamlNode& node = walker.at(value);
  if (node.type != YamlNode::Type::kScalar) return walker.fault("expected string scalar", value);
  if (walker.is_null(value)) return std::optional<double>();
  const std::optional<double> number = timeout_number(node.text);
  if (!number) return walker.fault("invalid floating point", value);
  return number;
}

YamlResult<Value> task_value(const Walker& walker, Ref ref);

YamlResult<Table> task_mapping(const Walker& walker, Ref mapping) {
  Table table;
  QL_TRY(walker.visit_mapping(mapping, [&](std::string key, Ref, Ref value) -> YamlResult<void> {
    QL_ASSIGN_OR_RETURN(Value element, task_value(walker, value));
    table.set(std::move(key), std::move(element));
    return {};
  }));
  return table;
}

YamlResult<Value> task_scalar(const Walker& walker, Ref ref) {
  const YamlNode& node = walker.at(ref);
  if (walker.is_null(ref)) {
    return walker.fault("invalid type: unit value, expected any valid TOML value", ref);
  }
  const auto typed = [&](core::Result<Value, ScalarFailure> scalar) -> YamlResult<Value> {
    if (!scalar.ok()) return walker.fault(scalar.error().message, ref);
    return std::move(scalar).value();
  };
  if (node.tag.empty()) {
    if (node.style != ScalarStyle::kPlain) return Value(node.text);
    return typed(plain_scalar(node.text));
  }
  if (Walker::is_text_tag(node.tag)) return Value(node.text);
  if (node.tag == kIntTag) return typed(tagged_integer(node.text));
  if (node.tag == kFloatTag) return typed(tagged_float(node.text));
  if (node.tag == kBoolTag) return typed(tagged_bool(node.text));
  return walker.fault(std::string(kTaggedScalar), ref);
}

YamlResult<Value> task_value(const Walker& walker, Ref ref) {
  const YamlNode& node = walker.at(ref);
  switch (node.type) {
    case YamlNode::Type::kMapping: {
      QL_ASSIGN_OR_RETURN(Table table, task_mapping(walker, ref));
      return Value(std::move(table));
    }
    case YamlNode::Type::kSequence: {
      Array elements;
      elements.reserve(node.children.size());
      for (const NodeId child : node.children) {
        QL_ASSIGN_OR_RETURN(Value element, task_value(walker, walker.resolve(child, ref.alias)));
        elements.push_back(std::move(element));
      }
      return Value(std::move(elements));
    }
    default:
      return task_scalar(walker, ref);
  }
}

YamlResult<Table> task_table_from_yaml(const Walker& walker, Ref ref) {
  if (walker.is_null(ref)) return Table();
  if (walker.at(ref).type != YamlNode::Type::kMapping) {
    return walker.fault("expected mapping start", ref);
  }
  return task_mapping(walker, ref);
}

YamlResult<std::optional<SolverFile>> solver_file_from_yaml(const Walker& walker, Ref ref) {
  if (walker.is_null(ref)) return std::optional<SolverFile>();
  if (walker.at(ref).type != YamlNode::Type::kMapping) {
    return walker.fault("expected mapping start", ref);
  }
  SolverFile solver;
  bool seen = false;
  QL_TRY(
      walker.visit_mapping(ref, [&](std::string key, Ref key_ref, Ref value) -> YamlResult<void> {
        if (key != "direct") {
          return walker.fault(
              "unknown field `" + ::text::excerpt(key) + "`, expected one of direct", key_ref);
        }
        if (seen) return walker.fault("duplicate field `direct`", key_ref);
        seen = true;
        QL_ASSIGN_OR_RETURN(solver.direct, read_text_field(walker, value, true));
        return {};
      }));
  return std::optional<SolverFile>(std::move(solver));
}

YamlResult<JobFile> job_file_from_yaml(const Walker& walker, Ref root) {
  if (walker.at(root).type != YamlNode::Type::kMapping) {
    return walker.fault("expected mapping start", root);
  }
  JobFile job;
  std::array<bool, 4> seen{};
  QL_TRY(
      walker.visit_mapping(root, [&](std::string key, Ref key_ref, Ref value) -> YamlResult<void> {
        std::size_t field = kJobFields.size();
        for (std::size_t i = 0; i < kJobFields.size(); ++i) {
          if (kJobFields[i] == key) field = i;
        }
        if (field == kJobFields.size()) {
          return walker.fault(
              "unknown field `" + ::text::excerpt(key) + "`, expected one of " + joined(kJobFields),
              key_ref);
        }
        if (seen[field]) {
          return walker.fault("duplicate field `" + std::string(kJobFields[field]) + "`", key_ref);
        }
        seen[field] = true;
        switch (field) {
          case 0: {
            QL_ASSIGN_OR_RETURN(auto name, read_text_field(walker, value, false));
            job.name = std::move(*name);
            break;
          }
          case 1: {
            QL_ASSIGN_OR_RETURN(job.timeout_minutes, read_timeout(walker, value));
            break;
          }
          case 2: {
            QL_ASSIGN_OR_RETURN(job.solver, solver_file_from_yaml(walker, value));
            break;
          }
          default: {
            QL_ASSIGN_OR_RETURN(job.task, task_table_from_yaml(walker, value));
            break;
          }
        }
        return {};
      }));
  if (!seen[0]) return YamlFault{"missing field `name`", std::nullopt, 1, std::nullopt};
  return job;
}

YamlResult<JobFile> read_document(std::string_view text, const YamlLimits& limits) {
  YamlLoader loader(text, limits);
  QL_ASSIGN_OR_RETURN(const YamlDocument document, loader.first_document());
  const Walker walker(document);
  // No document, or a lone null, holds no record at all.
  if (!document.root || walker.is_null(Ref{*document.root, std::nullopt})) {
    return YamlFault{"missing field `name`", std::nullopt, 1, std::nullopt};
  }
  QL_ASSIGN_OR_RETURN(JobFile job, job_file_from_yaml(walker, Ref{*document.root, std::nullopt}));
  QL_TRY(loader.finish());
  return job;
}

}  // namespace

core::Result<JobFile> read_yaml_job_with(std::string_view text, const YamlLimits& limits) {
  auto job = read_document(text, limits);
  if (!job.ok()) return error::Error{error::Parse{"job", render_yaml_fault(text, job.error())}};
  return std::move(job).value();
}

core::Result<JobFile> read_yaml_job(std::string_view text) {
  return read_yaml_job_with(text, YamlLimits{});
}

}  // namespace job::detail
