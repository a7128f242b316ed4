/*
 * Gives commands their default home checks and provides AddNumber, which attaches a whole-number
 * option with a range validator to a CLI11 subcommand.
 */
#include "tools/tqcass/TqcassCommand.h"

#include "platform/base/FXString.h"
#include "tools/lib/HarnessState.h"
#include "tools/tqcass/CommandContext.h"

namespace TqCass {

int CTqcassCommand::CheckHome(const std::string& home) {
  if (HomeHasCluster(home)) return kOk;
  CCommandContext::Fail(home + " has no cluster yet; make one with \"tqcass cluster\"");
  return kFailed;
}

bool CTqcassCommand::HomeHasCluster(const std::string& home) {
  TqHarness::CHarnessState state;
  // A home whose state fails to load counts as having no cluster, so CheckHome refuses it with the
  // same message.
  return !state.Load(home).IsError() && state.HasCluster();
}

// By default there is nothing to prepare.
int CTqcassCommand::PrepareHome(CCommandContext&) { return kOk; }

CLI::Option* AddNumber(CLI::App& command, const std::string& name, long long& value,
                       long long minimum, long long maximum, const std::string& description) {
  const std::string range = std::to_string(minimum) + " to " + std::to_string(maximum);
  CLI::Validator check(
      [minimum, maximum, range](std::string& input) -> std::string {
        // Accepts an optional leading minus followed by digits only. "-" alone and "" are rejected
        // before any parsing.
        const bool digits =
            !input.empty() &&
            input.find_first_not_of("0123456789", input[0] == '-' ? 1 : 0) == std::string::npos &&
            input != "-";
        if (!digits) return "\"" + input + "\" is not a whole number (" + range + ")";
        long long parsed = 0;
        // The validator only judges the text: an empty return accepts it, and CLI11 itself stores
        // the value into `value`.
        if (!FXString::ParseDecimal(input, minimum, maximum, parsed)) {
          return input + " is out of range (" + range + ")";
        }
        return std::string();
      },
      range, "");
  // "N" is the placeholder shown for the value in --help.
  return command.add_option(name, value, description)->check(check)->type_name("N");
}

}  // namespace TqCass
