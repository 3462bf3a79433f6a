// The front-end build embedded in the executable (generated at build time).
#pragma once

#include "webview/assets.h"

// Every file of the front-end build, keyed by "/"-prefixed path, sorted byte-wise.
const webview::AssetTable& norvi_asset_table();
