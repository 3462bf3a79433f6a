#include "lib/commands.h"

namespace norvi {

std::vector<CommandRow> watch_command_rows() { return {}; }

}  // namespace norvi
