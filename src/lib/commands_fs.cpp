#include "lib/commands.h"

namespace norvi {

std::vector<CommandRow> fs_command_rows() { return {}; }

}  // namespace norvi
