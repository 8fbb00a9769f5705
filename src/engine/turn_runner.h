#pragma once
// The mission turn of the internal-request worker, reached through one
// registered function so that the worker mode (a lower layer) never includes
// the mission engine. The engine registers its turn at start-up; until then
// the worker answers that no turn engine is built in.
#include <expected>
#include <functional>
#include <string>

namespace brisken {

// Reads the whole request from standard input, runs the turn and writes its
// progress as event lines; the error text of a request that does not read or
// of a turn that fails.
using TurnRunner = std::function<std::expected<void, std::string>()>;

// An empty function restores the default.
void set_turn_runner(TurnRunner runner);

// Runs the registered turn. The default reads standard input to its end (so the
// writer of the request never meets a closed pipe) and answers
// "Moteur de mission non disponible dans cette version." (English when the UI
// language is English).
std::expected<void, std::string> run_turn();

}  // namespace brisken
