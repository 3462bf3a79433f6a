// File commands report system failures in the shared form of base/os_error.h.
#pragma once

#include "base/os_error.h"

namespace fscmd {

using base::os_error;
using base::os_error_text;

}  // namespace fscmd
