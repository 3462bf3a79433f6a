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
  // Streams compress about 4:1: room for that up front. The decoder keeps its output until it is
  // taken, so the text is appended as it comes, without clearing a buffer for it first.
  std::string out;
  out.reserve(asset.size * 4 + 256);
  const uint8_t* next_in = asset.data;
  size_t avail_in = asset.size;
  for (;;) {
    size_t avail_out = 0;
    BrotliDecoderResult r = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, nullptr, nullptr);
    while (BrotliDecoderHasMoreOutput(state.get())) {
      size_t n = 0;
      const uint8_t* chunk = BrotliDecoderTakeOutput(state.get(), &n);
      out.append(reinterpret_cast<const char*>(chunk), n);
    }
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after the end of the stream mean the table entry is wrong.
      if (avail_in != 0) return result;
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
