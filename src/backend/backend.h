// The request for a direct sparse solver: the automatic choice, the own solver, or a solver of the
// registry named by the job.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "core/result.h"

namespace backend {

// The registry name of the own multifrontal solver.
inline constexpr std::string_view kOwnName = "quenlight";
// The word that asks for the automatic choice.
inline constexpr std::string_view kAutoName = "auto";

// Refuses a name unless it is non-empty and made of 'a'-'z', '0'-'9', '-' and '_' only, with
// InvalidValue "backend" "a backend's name is lower-case letters, digits, '-' and '_', got {}:
// there are auto, {}" (the name quoted, then the registered names).
core::Result<void> check_name(std::string_view name);

class Backend {
 public:
  struct Auto {
    friend bool operator==(const Auto&, const Auto&) = default;
  };
  struct Own {
    friend bool operator==(const Own&, const Own&) = default;
  };
  // A solver asked for by its registry name; whether one is registered under it is not known yet.
  struct Named {
    std::string name;
    friend bool operator==(const Named&, const Named&) = default;
  };
  using Choice = std::variant<Auto, Own, Named>;

  Backend() = default;                                    // the automatic choice
  Backend(Choice choice) : choice_(std::move(choice)) {}  // NOLINT: implicit by design

  // check_name, then "auto" gives Auto, "quenlight" gives Own and any other name Named with a
  // copy of it. The name is not looked up in the registry.
  static core::Result<Backend> from_name(std::string_view name);

  const Choice& choice() const { return choice_; }
  bool is_auto() const { return std::holds_alternative<Auto>(choice_); }
  bool is_own() const { return std::holds_alternative<Own>(choice_); }
  const Named* if_named() const { return std::get_if<Named>(&choice_); }

  // "auto", "quenlight" or the held name.
  std::string_view text() const;

  friend bool operator==(const Backend&, const Backend&) = default;

 private:
  Choice choice_;
};

}  // namespace backend
