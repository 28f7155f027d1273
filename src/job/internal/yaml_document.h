// The YAML reader of job files: libyaml's events loaded into a document of nodes under budgets
// that bound the work any input can cause, with anchors and aliases resolved by the loader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "job/job_file.h"

namespace job::detail {

// What the reader counts, and the most of each it allows (the value itself is allowed).
struct YamlLimits {
  std::uint64_t events = 1'000'000;
  std::uint64_t aliases = 50'000;
  std::uint64_t anchors = 50'000;
  std::uint64_t depth = 64;
  std::uint64_t documents = 1'024;
  std::uint64_t nodes = 250'000;
  std::uint64_t scalar_bytes = std::uint64_t{64} << 20;
  std::uint64_t comment_bytes = std::uint64_t{64} << 20;
  // Once this many aliases were read, more than `alias_ratio` aliases per anchor are refused.
  std::uint64_t alias_ratio_from = 100;
  std::uint64_t alias_ratio = 10;
  std::uint64_t recorded_anchor_events = 1'000'000;
  std::uint64_t recorded_anchor_bytes = std::uint64_t{64} << 20;
};

// A place in the text: 1-based line and column in characters (a byte-order mark not counted).
struct YamlMark {
  std::size_t line = 1;
  std::size_t column = 1;
};

enum class ScalarStyle { kPlain, kQuoted, kBlock };

inline constexpr std::string_view kNullTag = "tag:yaml.org,2002:null";
inline constexpr std::string_view kBoolTag = "tag:yaml.org,2002:bool";
inline constexpr std::string_view kIntTag = "tag:yaml.org,2002:int";
inline constexpr std::string_view kFloatTag = "tag:yaml.org,2002:float";
inline constexpr std::string_view kStrTag = "tag:yaml.org,2002:str";
inline constexpr std::string_view kMergeTag = "tag:yaml.org,2002:merge";

using NodeId = std::uint32_t;

struct YamlNode {
  enum class Type { kScalar, kSequence, kMapping, kAlias };
  Type type = Type::kScalar;
  ScalarStyle style = ScalarStyle::kPlain;
  std::string text;  // a scalar's text, quotes removed and escapes applied
  std::string tag;   // as resolved by the parser ("!" for the non-specific tag), empty for none
  YamlMark start;
  std::size_t span = 1;          // characters marked from `start` on its line
  std::vector<NodeId> children;  // elements; or key, value, key, value, ...
  NodeId target = 0;             // an alias: the anchored node it stands for
  // The cost of replaying this node with everything below it, aliases expanded.
  std::uint64_t nodes = 0;
  std::uint64_t events = 0;
  std::uint64_t height = 0;
  std::uint64_t scalar_bytes = 0;
};

// A refusal of the reader: the message, the place of the offending node and, for a node reached
// through an alias, the place of the node in the anchor's definition.
struct YamlFault {
  std::string message;
  std::optional<YamlMark> place;
  std::size_t span = 1;
  std::optional<YamlMark> anchor;
};

// The reader's error text: the message, then where it knows the place, " --> <input>:line:column"
// with an excerpt, and for an alias the place where the anchor's node is written.
std::string render_yaml_fault(std::string_view text, const YamlFault& fault);

// The first document of a text, loaded whole. `root` is none for a stream without documents.
struct YamlDocument {
  std::vector<YamlNode> nodes;
  std::optional<NodeId> root;

  const YamlNode& at(NodeId id) const { return nodes[id]; }
};

class YamlLoader {
 public:
  // The text must outlive the loader and be valid UTF-8.
  YamlLoader(std::string_view text, YamlLimits limits);
  ~YamlLoader();
  YamlLoader(const YamlLoader&) = delete;
  YamlLoader& operator=(const YamlLoader&) = delete;

  // Reads the stream's start and its first document.
  core::Result<YamlDocument, YamlFault> first_document();
  // After first_document: refuses a second document and checks that the stream ends.
  core::Result<void, YamlFault> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The job-file record read from YAML under `limits` (read_yaml_job uses the default limits).
core::Result<JobFile> read_yaml_job_with(std::string_view text, const YamlLimits& limits);

}  // namespace job::detail
