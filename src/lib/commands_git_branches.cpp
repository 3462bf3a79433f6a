#include "lib/commands.h"

namespace norvi {

std::vector<CommandRow> git_branch_command_rows() { return {}; }

}  // namespace norvi
