#include "app/platform/debug/backlog_pack.hpp"

#include <gio/gio.h>

namespace doskel::app {
namespace {

// Runs the whole input through one converter; an error leaves what came out
// so far, which the caller tells by its length.
std::string run_converter(GConverter* converter, std::string_view in, std::size_t expected) {
  std::string out(expected + 64, '\0');
  std::size_t read_total = 0;
  std::size_t written_total = 0;
  for (;;) {
    gsize read = 0;
    gsize written = 0;
    GError* error = nullptr;
    const GConverterResult result = g_converter_convert(
        converter, in.data() + read_total, in.size() - read_total, out.data() + written_total,
        out.size() - written_total, G_CONVERTER_INPUT_AT_END, &read, &written, &error);
    read_total += read;
    written_total += written;
    if (result == G_CONVERTER_ERROR) {
      const bool no_space = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NO_SPACE);
      g_error_free(error);
      if (!no_space) break;
      out.resize(out.size() * 2);
      continue;
    }
    if (result == G_CONVERTER_FINISHED) break;
    if (written_total == out.size()) out.resize(out.size() * 2);
  }
  out.resize(written_total);
  out.shrink_to_fit();
  return out;
}

}  // namespace

std::string pack_backlog_text(std::string_view text) {
  GZlibCompressor* compressor = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_RAW, 6);
  std::string packed = run_converter(G_CONVERTER(compressor), text, text.size() / 4);
  g_object_unref(compressor);
  return packed;
}

std::string unpack_backlog_text(std::string_view packed, std::size_t size) {
  GZlibDecompressor* decompressor = g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_RAW);
  std::string text = run_converter(G_CONVERTER(decompressor), packed, size);
  g_object_unref(decompressor);
  return text;
}

}  // namespace doskel::app
