#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "main/bridge/dispatcher.hpp"
#include "main/common/backend_address.hpp"
#include "main/qel/tool.hpp"

namespace veltara::qel {

// What `qel_executer` is asked to do.
struct Execution {
  uint64_t jeton = 0;
  std::string source;
  std::optional<std::string> profil;
  std::optional<std::string> moteur;
  bool conserver = false;
};

// The page's view of one check or execution: QelSortie {code, sortie, journal, resultats}.
struct QelSortie {
  int code = 0;
  std::string sortie;
  std::string journal;
  std::optional<std::string> resultats;
};
Json to_json(const QelSortie& s);

// The commands' own work, pre-checks included, run where the caller is (a blocking worker).
Result<QelSortie> qel_verifier(const Host& host, QelState& state, const std::string& source,
                               const std::optional<std::string>& profil);
Result<QelSortie> qel_executer(const Host& host, QelState& state, const Execution& execution);
Result<std::string> qel_formater(const Host& host, QelState& state, const std::string& source);
Result<std::string> qel_expliquer(const Host& host, QelState& state, const std::string& code);
// QelBases {dossier, bases}.
Json qel_bases(const Host& host, const QelState& state);

// The number in every working folder's name: nanoseconds since 1970, strictly increasing within
// the process so that two commands in the same instant never share a folder.
uint64_t unique_instant();

inline constexpr const char* kStrangerListener =
    joined<backend_address::kRequestAuthority,
           " is not served by the backend this shell started">.c_str();

// The rows of the command table: qel_info, qel_epingler, qel_bases, qel_verifier, qel_executer,
// qel_interrompre, qel_formater, qel_expliquer. The host and the state must outlive the table.
std::vector<bridge::Command> qel_commands(const Host& host, QelState& state);

}  // namespace veltara::qel
