#include "lib/commands.h"

namespace norvi {

std::vector<CommandRow> chat_command_rows() { return {}; }

}  // namespace norvi
