// The YAML loader: the one place that calls libyaml. Every event is counted against the budgets
// before it is kept, and an alias counts as the replay of its anchored node, so no input makes
// the loader or its readers do more work than the budgets allow.
#include "job/internal/yaml_document.h"

#include <yaml.h>

#include <algorithm>
#include <map>
#include <new>

#include "core/numbers.h"
#include "core/utf8.h"
#include "job/internal/diagnostic.h"

namespace job::detail {

namespace {

YamlMark mark_of(const yaml_mark_t& mark) { return {mark.line + 1, mark.column + 1}; }

std::size_t span_of(const yaml_mark_t& start, const yaml_mark_t& end) {
  if (end.line != start.line || end.column <= start.column) return 1;
  return end.column - start.column;
}

std::string place_text(const YamlMark& mark) {
  return "<input>:" + numbers::integer(std::uint64_t{mark.line}) + ":" +
         numbers::integer(std::uint64_t{mark.column});
}

}  // namespace

std::string render_yaml_fault(std::string_view text, const YamlFault& fault) {
  std::string out = fault.message + "\n";
  if (!fault.place) return out;
  out += " --> " + place_text(*fault.place) + "\n";
  out += caret_block(text, SourceSpan{fault.place->line, fault.place->column, fault.span},
                     LineBreaks::kYaml);
  if (fault.anchor) {
    out += " = through an alias of the anchor at " + place_text(*fault.anchor) + "\n";
    out += caret_block(text, SourceSpan{fault.anchor->line, fault.anchor->column, 1},
                       LineBreaks::kYaml);
  }
  return out;
}

struct YamlLoader::State {
  std::string_view text;
  YamlLimits limits;
  yaml_parser_t parser{};
  bool parser_ready = false;

  // The counts of the budgets.
  std::uint64_t events = 0;
  std::uint64_t aliases = 0;
  std::uint64_t anchors = 0;
  std::uint64_t documents = 0;
  std::uint64_t nodes = 0;
  std::uint64_t scalar_bytes = 0;
  std::uint64_t comment_bytes = 0;
  std::uint64_t recorded_events = 0;
  std::uint64_t recorded_bytes = 0;

  // Where comments are looked for: the byte after the last event, and the character index that
  // byte has (the parser's marks count characters). Offsets are in the text past a byte-order
  // mark.
  std::size_t gap_byte = 0;
  std::size_t cursor_byte = 0;
  std::size_t cursor_index = 0;

  YamlDocument document;
  struct Open {
    NodeId id;
    bool anchored;
    std::string anchor;
  };
  std::vector<Open> open;           // the collections being read, outermost first
  std::size_t open_recordings = 0;  // anchored collections among them
  std::map<std::string, NodeId, std::less<>> anchor_nodes;

  // The byte offset of the character with index `index`; indices only grow.
  std::size_t byte_at(std::size_t index) {
    const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = begin + text.size();
    while (cursor_index < index && cursor_byte < text.size()) {
      const std::size_t length = utf8::sequence_length(begin + cursor_byte, end);
      cursor_byte += length == 0 ? 1 : length;
      ++cursor_index;
    }
    return cursor_byte;
  }

  static YamlFault breach(std::string_view limit, std::uint64_t count, const yaml_mark_t& mark) {
    return YamlFault{"budget breached: " + std::string(limit) + " " + numbers::integer(count),
                     mark_of(mark), 1, std::nullopt};
  }

  // Counts the comments between the last event and the byte `until`: a '#' at the start of the
  // text or after white space begins one, which runs to the end of its line.
  core::Result<void, YamlFault> count_comments(std::size_t until, const yaml_mark_t& mark) {
    std::size_t i = gap_byte;
    while (i < until) {
      const char c = text[i];
      const bool after_space = i == 0 || text[i - 1] == ' ' || text[i - 1] == '\t' ||
                               text[i - 1] == '\n' || text[i - 1] == '\r' ||
                               (i == 3 && text.starts_with("\xEF\xBB\xBF"));
      if (c == '#' && after_space) {
        std::size_t stop = i;
        while (stop < until && text[stop] != '\n' && text[stop] != '\r') ++stop;
        comment_bytes += stop - i;
        i = stop;
      } else {
        ++i;
      }
    }
    if (until > gap_byte) gap_byte = until;
    if (comment_bytes > limits.comment_bytes) {
      return breach("comment bytes", comment_bytes, mark);
    }
    return {};
  }

  // Adds `count` events (an event of the text, or those an alias replays).
  core::Result<void, YamlFault> add_events(std::uint64_t count, const yaml_mark_t& mark) {
    events += count;
    if (events > limits.events) return breach("events", events, mark);
    recorded_events += count * open_recordings;
    if (recorded_events > limits.recorded_anchor_events) {
      return breach("recorded anchor events", recorded_events, mark);
    }
    return {};
  }

  core::Result<void, YamlFault> add_nodes(std::uint64_t count, const yaml_mark_t& mark) {
    nodes += count;
    if (nodes > limits.nodes) return breach("nodes", nodes, mark);
    return {};
  }

  core::Result<void, YamlFault> add_anchor(const yaml_mark_t& mark) {
    ++anchors;
    if (anchors > limits.anchors) return breach("anchors", anchors, mark);
    return {};
  }

  core::Result<void, YamlFault> check_depth(std::uint64_t depth, const yaml_mark_t& mark) {
    if (depth > limits.depth) return breach("depth", depth, mark);
    return {};
  }

  // Appends a finished node to its parent, or makes it the root.
  void attach(NodeId id) {
    if (open.empty()) {
      document.root = id;
      return;
    }
    YamlNode& parent = document.nodes[open.back().id];
    parent.children.push_back(id);
  }

  void register_anchor(const unsigned char* anchor, NodeId id) {
    if (anchor == nullptr) return;
    anchor_nodes.insert_or_assign(std::string(reinterpret_cast<const char*>(anchor)), id);
  }

  NodeId new_node(YamlNode node) {
    document.nodes.push_back(std::move(node));
    return static_cast<NodeId>(document.nodes.size() - 1);
  }

  core::Result<void, YamlFault> on_scalar(const yaml_event_t& event) {
    const auto& scalar = event.data.scalar;
    QL_TRY(add_nodes(1, event.start_mark));
    const bool anchored = scalar.anchor != nullptr;
    if (anchored) QL_TRY(add_anchor(event.start_mark));
    scalar_bytes += scalar.length;
    if (scalar_bytes > limits.scalar_bytes) {
      return breach("scalar bytes", scalar_bytes, event.start_mark);
    }
    const std::uint64_t recordings = open_recordings + (anchored ? 1 : 0);
    recorded_events += recordings - open_recordings;  // the node's own event, for its anchor
    recorded_bytes += scalar.length * recordings;
    if (recorded_events > limits.recorded_anchor_events) {
      return breach("recorded anchor events", recorded_events, event.start_mark);
    }
    if (recorded_bytes > limits.recorded_anchor_bytes) {
      return breach("recorded anchor bytes", recorded_bytes, event.start_mark);
    }
    YamlNode node;
    node.type = YamlNode::Type::kScalar;
    node.style =
        scalar.style == YAML_PLAIN_SCALAR_STYLE ? ScalarStyle::kPlain
        : (scalar.style == YAML_LITERAL_SCALAR_STYLE || scalar.style == YAML_FOLDED_SCALAR_STYLE)
            ? ScalarStyle::kBlock
            : ScalarStyle::kQuoted;
    node.text.assign(reinterpret_cast<const char*>(scalar.value), scalar.length);
    if (scalar.tag != nullptr) node.tag = reinterpret_cast<const char*>(scalar.tag);
    node.start = mark_of(event.start_mark);
    node.span = span_of(event.start_mark, event.end_mark);
    node.nodes = 1;
    node.events = 1;
    node.height = 0;
    node.scalar_bytes = scalar.length;
    const NodeId id = new_node(std::move(node));
    register_anchor(scalar.anchor, id);
    attach(id);
    return {};
  }

  core::Result<void, YamlFault> on_collection_start(const yaml_event_t& event, bool mapping) {
    const unsigned char* anchor =
        mapping ? event.data.mapping_start.anchor : event.data.sequence_start.anchor;
    const unsigned char* tag =
        mapping ? event.data.mapping_start.tag : event.data.sequence_start.tag;
    QL_TRY(add_nodes(1, event.start_mark));
    QL_TRY(check_depth(open.size() + 1, event.start_mark));
    const bool anchored = anchor != nullptr;
    if (anchored) {
      QL_TRY(add_anchor(event.start_mark));
      ++open_recordings;
      recorded_events += 1;
      if (recorded_events > limits.recorded_anchor_events) {
        return breach("recorded anchor events", recorded_events, event.start_mark);
      }
    }
    YamlNode node;
    node.type = mapping ? YamlNode::Type::kMapping : YamlNode::Type::kSequence;
    if (tag != nullptr) node.tag = reinterpret_cast<const char*>(tag);
    node.start = mark_of(event.start_mark);
    node.span = 1;
    const NodeId id = new_node(std::move(node));
    open.push_back(
        Open{id, anchored, anchored ? std::string(reinterpret_cast<const char*>(anchor)) : ""});
    return {};
  }

  void on_collection_end() {
    const Open done = open.back();
    open.pop_back();
    YamlNode& node = document.nodes[done.id];
    node.nodes = 1;
    node.events = 2;
    node.height = 1;
    for (const NodeId child : node.children) {
      const YamlNode& c = document.nodes[child];
      node.nodes += c.nodes;
      node.events += c.events;
      node.height = std::max(node.height, c.height + 1);
      node.scalar_bytes += c.scalar_bytes;
    }
    if (done.anchored) {
      --open_recordings;
      anchor_nodes.insert_or_assign(done.anchor, done.id);
    }
    attach(done.id);
  }

  core::Result<void, YamlFault> on_alias(const yaml_event_t& event) {
    const auto* name = reinterpret_cast<const char*>(event.data.alias.anchor);
    const auto found = anchor_nodes.find(std::string_view(name));
    if (found == anchor_nodes.end()) {
      return YamlFault{"alias references unknown anchor", mark_of(event.start_mark),
                       span_of(event.start_mark, event.end_mark), std::nullopt};
    }
    ++aliases;
    if (aliases > limits.aliases) return breach("aliases", aliases, event.start_mark);
    if (aliases >= limits.alias_ratio_from &&
        (anchors == 0 || aliases > limits.alias_ratio * anchors)) {
      return breach("alias to anchor ratio", aliases, event.start_mark);
    }
    const YamlNode& target = document.nodes[found->second];
    const std::uint64_t target_nodes = target.nodes;
    const std::uint64_t target_events = target.events;
    const std::uint64_t target_height = target.height;
    QL_TRY(add_events(target_events, event.start_mark));
    QL_TRY(add_nodes(target_nodes, event.start_mark));
    QL_TRY(check_depth(open.size() + target_height, event.start_mark));
    // An alias inside an anchored node is kept as the replayed events, with their scalars.
    recorded_bytes += target.scalar_bytes * open_recordings;
    if (recorded_bytes > limits.recorded_anchor_bytes) {
      return breach("recorded anchor bytes", recorded_bytes, event.start_mark);
    }
    YamlNode node;
    node.type = YamlNode::Type::kAlias;
    node.target = found->second;
    node.start = mark_of(event.start_mark);
    node.span = span_of(event.start_mark, event.end_mark);
    node.nodes = target_nodes;
    node.events = target_events;
    node.height = target_height;
    node.scalar_bytes = document.nodes[found->second].scalar_bytes;
    attach(new_node(std::move(node)));
    return {};
  }

  YamlFault parser_fault() const {
    std::string message = parser.problem != nullptr ? parser.problem : "invalid YAML";
    if (parser.context != nullptr) message += std::string(" ") + parser.context;
    return YamlFault{std::move(message), mark_of(parser.problem_mark), 1, std::nullopt};
  }

  // The next event, counted; comments before it are counted too.
  core::Result<yaml_event_type_t, YamlFault> next(yaml_event_t& event) {
    if (yaml_parser_parse(&parser, &event) == 0) return parser_fault();
    const std::size_t start = byte_at(event.start_mark.index);
    auto counted = count_comments(start, event.start_mark);
    if (counted.ok()) counted = add_events(1, event.start_mark);
    if (!counted.ok()) {
      yaml_event_delete(&event);
      return std::move(counted).error();
    }
    gap_byte = std::max(gap_byte, byte_at(event.end_mark.index));
    return event.type;
  }

  core::Result<void, YamlFault> count_trailing_comments(const yaml_mark_t& mark) {
    return count_comments(text.size(), mark);
  }
};

YamlLoader::YamlLoader(std::string_view text, YamlLimits limits)
    : state_(std::make_unique<State>()) {
  // The parser is told the encoding, so it would read a byte-order mark as a character; the
  // marks then count from the first character after it.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  state_->text = text;
  state_->limits = limits;
  state_->parser_ready = yaml_parser_initialize(&state_->parser) != 0;
  if (state_->parser_ready) {
    yaml_parser_set_input_string(&state_->parser,
                                 reinterpret_cast<const unsigned char*>(text.data()), text.size());
    yaml_parser_set_encoding(&state_->parser, YAML_UTF8_ENCODING);
  }
}

YamlLoader::~YamlLoader() {
  if (state_->parser_ready) yaml_parser_delete(&state_->parser);
}

core::Result<YamlDocument, YamlFault> YamlLoader::first_document() {
  State& s = *state_;
  if (!s.parser_ready) return YamlFault{"out of memory while reading the YAML text", {}, 1, {}};
  try {
    yaml_event_t event;
    // The stream's start, then a document or the stream's end.
    QL_ASSIGN_OR_RETURN(yaml_event_type_t type, s.next(event));
    yaml_event_delete(&event);
    QL_ASSIGN_OR_RETURN(type, s.next(event));
    if (type == YAML_STREAM_END_EVENT) {
      const yaml_mark_t end = event.end_mark;
      yaml_event_delete(&event);
      QL_TRY(s.count_trailing_comments(end));
      return std::move(s.document);
    }
    ++s.documents;
    if (s.documents > s.limits.documents) {
      const auto fault = State::breach("documents", s.documents, event.start_mark);
      yaml_event_delete(&event);
      return fault;
    }
    yaml_event_delete(&event);
    while (true) {
      QL_ASSIGN_OR_RETURN(type, s.next(event));
      core::Result<void, YamlFault> step;
      bool done = false;
      switch (type) {
        case YAML_SCALAR_EVENT:
          step = s.on_scalar(event);
          break;
        case YAML_SEQUENCE_START_EVENT:
          step = s.on_collection_start(event, false);
          break;
        case YAML_MAPPING_START_EVENT:
          step = s.on_collection_start(event, true);
          break;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
          s.on_collection_end();
          break;
        case YAML_ALIAS_EVENT:
          step = s.on_alias(event);
          break;
        case YAML_DOCUMENT_END_EVENT:
          done = true;
          break;
        default:
          break;
      }
      yaml_event_delete(&event);
      if (!step.ok()) return std::move(step).error();
      if (done) return std::move(s.document);
    }
  } catch (const std::bad_alloc&) {
    return YamlFault{"out of memory while reading the YAML text", {}, 1, {}};
  }
}

core::Result<void, YamlFault> YamlLoader::finish() {
  State& s = *state_;
  yaml_event_t event;
  QL_ASSIGN_OR_RETURN(const yaml_event_type_t type, s.next(event));
  const yaml_mark_t start = event.start_mark;
  const yaml_mark_t end = event.end_mark;
  yaml_event_delete(&event);
  if (type == YAML_DOCUMENT_START_EVENT) {
    ++s.documents;
    if (s.documents > s.limits.documents) return State::breach("documents", s.documents, start);
    return YamlFault{
        "this reading takes a single document; read a stream of several with the "
        "multi-document reading",
        mark_of(start), 1, std::nullopt};
  }
  if (type != YAML_STREAM_END_EVENT) {
    return YamlFault{"the stream goes on after its document", mark_of(start), 1, std::nullopt};
  }
  return s.count_trailing_comments(end);
}

}  // namespace job::detail
