#include "lib/commands.h"

namespace norvi {

std::vector<CommandRow> git_core_command_rows() { return {}; }

}  // namespace norvi
