// embed-assets <dist-dir> <out.cpp> [--cache <dir>] [--quality <0-11>]
//
// Compresses every file of the front-end build into one Brotli stream (22-bit window) and writes
// a C++ source holding the asset table. Identical files share one stream. The streams are
// concatenated into "<out.cpp>.bin", which the source pulls in with the assembler's `.incbin`:
// compiling 3 MB of data as a byte array would cost the compiler many seconds, `.incbin` costs
// nothing. The source names the blob's digest, so a changed blob always changes the source.
//
// With --cache, each stream is also kept under <dir> by content digest, so a rebuild after a
// front-end change recompresses only the files that changed (quality 11 on the editor's
// workers takes tens of seconds). A cached stream is decoded and compared with the file before
// it is reused, so a stale or corrupt cache entry can never be embedded.
#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kWindowBits = 22;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Writes through a temporary name so a reader (or an interrupted build) never sees half a file;
// leaves the file untouched when the content is the same, so the compiler is not rerun.
void write_if_changed(const fs::path& p, const std::string& content) {
  std::error_code ec;
  if (fs::exists(p, ec)) {
    try {
      if (read_file(p) == content) return;
    } catch (...) {
    }
  }
  fs::path tmp = p;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.flush();
    if (!out) throw std::runtime_error("cannot write " + tmp.string());
  }
  fs::rename(tmp, p);
}

// 64-bit FNV-1a twice with different offsets: a digest for cache names and for the source's
// change marker, not a security measure (cache hits are verified by decoding).
std::string digest(const std::string& data) {
  uint64_t a = 1469598103934665603ULL, b = 0x84222325cbf29ce4ULL;
  for (unsigned char c : data) {
    a = (a ^ c) * 1099511628211ULL;
    b = (b ^ c) * 0x100000001b3ULL;
    b ^= b >> 29;
  }
  char buf[48];
  std::snprintf(buf, sizeof buf, "%016llx%016llx-%zx", static_cast<unsigned long long>(a),
                static_cast<unsigned long long>(b), data.size());
  return buf;
}

bool decodes_to(const std::string& stream, const std::string& original) {
  std::string out(original.size() + 1, '\0');
  size_t out_size = out.size();
  BrotliDecoderResult r =
      BrotliDecoderDecompress(stream.size(), reinterpret_cast<const uint8_t*>(stream.data()), &out_size,
                              reinterpret_cast<uint8_t*>(out.data()));
  return r == BROTLI_DECODER_RESULT_SUCCESS && out_size == original.size() &&
         std::memcmp(out.data(), original.data(), out_size) == 0;
}

std::string compress(const std::string& data, int quality) {
  size_t bound = BrotliEncoderMaxCompressedSize(data.size());
  if (bound == 0) bound = data.size() + 1024;
  std::string out(bound, '\0');
  size_t out_size = out.size();
  if (!BrotliEncoderCompress(quality, kWindowBits, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data())))
    throw std::runtime_error("brotli compression failed");
  out.resize(out_size);
  return out;
}

// A C++ string literal for an arbitrary key (keys are file paths; escape everything odd).
std::string cpp_literal(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\' || c == '?' || c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// A path for the assembler's string syntax.
std::string asm_literal(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

struct Stream {
  std::string content;     // the file's bytes (one representative of identical files)
  std::string compressed;
  size_t offset = 0;
};

int run(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: embed-assets <dist-dir> <out.cpp> [--cache <dir>] [--quality <0-11>]\n");
    return 2;
  }
  fs::path dist = argv[1];
  fs::path out_cpp = argv[2];
  fs::path cache;
  int quality = 11;
  for (int i = 3; i + 1 < argc; i += 2) {
    std::string opt = argv[i];
    if (opt == "--cache") cache = argv[i + 1];
    else if (opt == "--quality") quality = std::clamp(std::atoi(argv[i + 1]), 0, 11);
    else {
      std::fprintf(stderr, "embed-assets: unknown option %s\n", opt.c_str());
      return 2;
    }
  }
  if (!fs::is_directory(dist)) {
    std::fprintf(stderr, "embed-assets: %s is not a folder\n", dist.string().c_str());
    return 1;
  }

  // key → index into streams; identical contents map to one stream.
  std::map<std::string, size_t> keys;  // std::map on std::string orders byte-wise
  std::vector<Stream> streams;
  std::map<std::string, size_t> by_content;
  for (auto it = fs::recursive_directory_iterator(dist); it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_regular_file()) continue;
    std::string key = "/" + fs::relative(it->path(), dist).generic_string();
    std::string content = read_file(it->path());
    auto [pos, inserted] = by_content.emplace(content, streams.size());
    if (inserted) streams.push_back(Stream{std::move(content), {}, 0});
    keys[key] = pos->second;
  }

  if (!cache.empty()) fs::create_directories(cache);
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  auto worker = [&] {
    for (size_t i = next++; i < streams.size(); i = next++) {
      Stream& s = streams[i];
      try {
        fs::path cached = cache.empty() ? fs::path() : cache / (digest(s.content) + ".q" + std::to_string(quality) + ".br");
        if (!cached.empty() && fs::exists(cached)) {
          std::string c = read_file(cached);
          if (decodes_to(c, s.content)) {
            s.compressed = std::move(c);
            continue;
          }
        }
        s.compressed = compress(s.content, quality);
        if (!decodes_to(s.compressed, s.content)) throw std::runtime_error("stream does not decode to its file");
        if (!cached.empty()) write_if_changed(cached, s.compressed);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "embed-assets: %s\n", e.what());
        failed = true;
      }
    }
  };
  // Biggest files first so one huge worker script does not start last.
  std::vector<size_t> order(streams.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return streams[a].content.size() > streams[b].content.size(); });
  {
    std::vector<Stream> sorted;
    std::vector<size_t> remap(streams.size());
    for (size_t i = 0; i < order.size(); ++i) {
      remap[order[i]] = i;
      sorted.push_back(std::move(streams[order[i]]));
    }
    streams = std::move(sorted);
    for (auto& [k, idx] : keys) idx = remap[idx];
  }
  unsigned n = std::max(1u, std::min(std::thread::hardware_concurrency(), 16u));
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < n; ++i) threads.emplace_back(worker);
  for (auto& t : threads) t.join();
  if (failed) return 1;

  std::string blob;
  size_t file_bytes = 0;
  for (auto& s : streams) {
    s.offset = blob.size();
    blob += s.compressed;
  }
  for (auto& [k, idx] : keys) file_bytes += streams[idx].content.size();

  fs::path out_bin = out_cpp;
  out_bin += ".bin";
  write_if_changed(out_bin, blob);

  std::string src;
  src += "// Generated by embed-assets from the front-end build; do not edit.\n";
  src += "// blob " + digest(blob) + "\n";
  src += "#include \"webview/assets.h\"\n\n";
  // A zero-length blob still needs its symbol; a trailing byte keeps the section non-empty.
  src += "__asm__(\".section .rodata.norvi_assets,\\\"a\\\",@progbits\\n\"\n";
  src += "        \".balign 16\\n\"\n";
  src += "        \".globl norvi_asset_blob\\n\"\n";
  src += "        \".hidden norvi_asset_blob\\n\"\n";
  src += "        \"norvi_asset_blob:\\n\"\n";
  src += "        \".incbin \\\"" + asm_literal(asm_literal(fs::absolute(out_bin).string())) + "\\\"\\n\"\n";
  src += "        \".byte 0\\n\"\n";
  src += "        \".previous\\n\");\n\n";
  // The blob's size is declared so the table's pointers are constant expressions: the table is
  // initialised at load time, before any constructor could look at it.
  src += "extern \"C\" const unsigned char norvi_asset_blob[" + std::to_string(blob.size() + 1) + "];\n\n";
  src += "namespace {\n";
  if (keys.empty()) {
    src += "const webview::Asset* const kAssets = nullptr;\n";
  } else {
    src += "constinit const webview::Asset kAssets[] = {\n";
    for (auto& [k, idx] : keys) {
      const Stream& s = streams[idx];
      src += "    {std::string_view(" + cpp_literal(k) + ", " + std::to_string(k.size()) + "), norvi_asset_blob + " + std::to_string(s.offset) + ", " +
             std::to_string(s.compressed.size()) + "},\n";
    }
    src += "};\n";
  }
  src += "}  // namespace\n\n";
  src += "const webview::AssetTable& norvi_asset_table() {\n";
  src += "  static constinit const webview::AssetTable table{kAssets, " + std::to_string(keys.size()) + "};\n";
  src += "  return table;\n";
  src += "}\n";
  write_if_changed(out_cpp, src);

  std::printf("embed-assets: %zu keys, %zu streams, %zu bytes of files stored in %zu bytes\n", keys.size(),
              streams.size(), file_bytes, blob.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "embed-assets: %s\n", e.what());
    return 1;
  }
}
