// Decoding one stored asset. Each request decodes into a buffer of its own (nothing is cached:
// the page loads each asset about once, and the table stays small in memory).
#include <brotli/decode.h>

#include <memory>

#include "webview/assets.h"

namespace webview {

namespace {
struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};
}  // namespace

Decoded decode_asset(const Asset& asset) {
  Decoded result;
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return result;
  // Streams compress about 4:1; start there and let the buffer grow as output arrives.
  std::string out;
  out.resize(asset.size * 4 + 256);
  size_t produced = 0;
  const uint8_t* next_in = asset.data;
  size_t avail_in = asset.size;
  for (;;) {
    if (produced == out.size()) out.resize(out.size() * 2);
    uint8_t* next_out = reinterpret_cast<uint8_t*>(out.data()) + produced;
    size_t avail_out = out.size() - produced;
    BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    produced = out.size() - avail_out;
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after the end of the stream mean the table entry is wrong.
      if (avail_in != 0) return result;
      out.resize(produced);
      result.ok = true;
      result.bytes = std::move(out);
      return result;
    }
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // NEEDS_MORE_INPUT with nothing left means a truncated stream; ERROR is corruption.
    return result;
  }
}

}  // namespace webview
