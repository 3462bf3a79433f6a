#include "lib/commands.h"

namespace norvi {

std::vector<CommandRow> pty_command_rows() { return {}; }

}  // namespace norvi
