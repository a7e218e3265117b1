#include "app/library/pictures/jpeg_codec.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// jpeglib.h leaves FILE and size_t to its includer.
#include <jerror.h>
#include <jpeglib.h>

#include "core/upload_picture/picture_bytes.hpp"

namespace doskel::app::pictures {
namespace {

// libjpeg reports a fatal fault by calling error_exit, which must not
// return: it jumps back to the setjmp of the call that started the work.
// The frames that setjmp guards hold only plain data, so nothing is left
// unreleased; the C++ objects live with the caller.
struct ErrorTrap {
  jpeg_error_mgr pub{};
  std::jmp_buf jump{};
  char message[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] void on_fatal(j_common_ptr info) {
  auto* trap = reinterpret_cast<ErrorTrap*>(info->err);
  (*info->err->format_message)(info, trap->message);
  std::longjmp(trap->jump, 1);
}

// A picture whose data runs out is cut short: what is missing would come
// out grey, so it counts as damaged. Other warnings are mended faults.
void on_message(j_common_ptr info, int level) {
  if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) on_fatal(info);
}

void silent(j_common_ptr) {}

void arm(ErrorTrap& trap) {
  jpeg_std_error(&trap.pub);
  trap.pub.error_exit = on_fatal;
  trap.pub.emit_message = on_message;
  trap.pub.output_message = silent;
}

struct Decompress {
  jpeg_decompress_struct info{};
  ErrorTrap trap;
  bool created = false;
  Decompress() {
    arm(trap);
    info.err = &trap.pub;
  }
  ~Decompress() {
    if (created) jpeg_destroy_decompress(&info);
  }
  Decompress(const Decompress&) = delete;
  Decompress& operator=(const Decompress&) = delete;
};

bool grey_or_colour(const jpeg_decompress_struct& info) {
  return (info.num_components == 1 && info.jpeg_color_space == JCS_GRAYSCALE) ||
         (info.num_components == 3 &&
          (info.jpeg_color_space == JCS_YCbCr || info.jpeg_color_space == JCS_RGB));
}

// Up to the first scan: the frame header and, when `keep_exif`, the APP1
// blocks. False with the decoder's text in the trap.
bool start(Decompress* job, std::string_view bytes, bool keep_exif) {
  if (setjmp(job->trap.jump)) return false;
  jpeg_create_decompress(&job->info);
  job->created = true;
  jpeg_mem_src(&job->info, reinterpret_cast<const unsigned char*>(bytes.data()), (unsigned long)bytes.size());
  if (keep_exif) jpeg_save_markers(&job->info, JPEG_APP0 + 1, 0xFFFF);
  return jpeg_read_header(&job->info, TRUE) == JPEG_HEADER_OK;
}

// All rows into `out`, sized for them. False with the decoder's text.
bool read_rows(Decompress* job, std::vector<std::uint8_t>* out) {
  if (setjmp(job->trap.jump)) return false;
  jpeg_decompress_struct& info = job->info;
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  if (info.output_components != 3) return false;
  const std::size_t row_bytes = std::size_t(info.output_width) * 3;
  out->resize(row_bytes * info.output_height);
  while (info.output_scanline < info.output_height) {
    JSAMPROW rows[16];
    const JDIMENSION first = info.output_scanline;
    const JDIMENSION count = std::min<JDIMENSION>(16, info.output_height - first);
    for (JDIMENSION i = 0; i < count; ++i) rows[i] = out->data() + row_bytes * (first + i);
    if (jpeg_read_scanlines(&info, rows, count) == 0) return false;
  }
  // What follows the last row (the end marker, then whatever the raw file
  // holds) is not read: it adds nothing to the picture.
  return true;
}

std::optional<std::uint32_t> exif_orientation(const jpeg_decompress_struct& info) {
  constexpr std::string_view kExif("Exif\0\0", 6);
  for (jpeg_saved_marker_ptr marker = info.marker_list; marker; marker = marker->next) {
    if (marker->marker != JPEG_APP0 + 1) continue;
    const std::string_view block(reinterpret_cast<const char*>(marker->data), marker->data_length);
    if (block.starts_with(kExif)) return core::tiff_orientation(block.substr(kExif.size()));
  }
  return std::nullopt;
}

struct Compress {
  jpeg_compress_struct info{};
  ErrorTrap trap;
  unsigned char* buffer = nullptr;
  unsigned long length = 0;
  bool created = false;
  Compress() {
    arm(trap);
    info.err = &trap.pub;
  }
  ~Compress() {
    if (created) jpeg_destroy_compress(&info);
    std::free(buffer);
  }
  Compress(const Compress&) = delete;
  Compress& operator=(const Compress&) = delete;
};

bool write_rows(Compress* job, const std::uint8_t* rgb, int width, int height, int quality) {
  if (setjmp(job->trap.jump)) return false;
  jpeg_compress_struct& info = job->info;
  jpeg_create_compress(&info);
  job->created = true;
  jpeg_mem_dest(&info, &job->buffer, &job->length);
  info.image_width = JDIMENSION(width);
  info.image_height = JDIMENSION(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  // From quality 90 up the colour keeps its full resolution, so thin
  // coloured lines and small text stay sharp; below it, it is halved both
  // ways for size.
  if (quality >= 90)
    for (int c = 0; c < info.num_components; ++c)
      info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
  jpeg_start_compress(&info, TRUE);
  const std::size_t row_bytes = std::size_t(width) * 3;
  while (info.next_scanline < info.image_height) {
    JSAMPROW rows[16];
    const JDIMENSION first = info.next_scanline;
    const JDIMENSION count = std::min<JDIMENSION>(16, info.image_height - first);
    for (JDIMENSION i = 0; i < count; ++i) rows[i] = const_cast<JSAMPROW>(rgb + row_bytes * (first + i));
    jpeg_write_scanlines(&info, rows, count);
  }
  jpeg_finish_compress(&info);
  return true;
}

}  // namespace

std::optional<JpegHeader> read_jpeg_header(std::string_view bytes) {
  Decompress job;
  if (!start(&job, bytes, false)) return std::nullopt;
  return JpegHeader{int(job.info.image_width), int(job.info.image_height), grey_or_colour(job.info)};
}

Result<DecodedJpeg> decode_jpeg_rgb(std::string_view bytes, std::uint64_t max_pixel_bytes) {
  Decompress job;
  if (!start(&job, bytes, true)) return fail(job.trap.message[0] ? job.trap.message : "not a JPEG");
  if (!grey_or_colour(job.info)) return fail("the picture is neither grey nor colour");
  const std::uint64_t width = job.info.image_width, height = job.info.image_height;
  if (width * height * 4 > max_pixel_bytes)
    return fail(std::to_string(width) + "×" + std::to_string(height) + " pixels would need more than " +
                std::to_string(max_pixel_bytes) + " bytes");
  DecodedJpeg decoded;
  decoded.orientation = exif_orientation(job.info);
  if (!read_rows(&job, &decoded.picture.rgb))
    return fail(job.trap.message[0] ? job.trap.message : "the picture is damaged");
  decoded.picture.width = int(width);
  decoded.picture.height = int(height);
  return decoded;
}

Result<std::string> encode_rgb_jpeg(const std::uint8_t* rgb, int width, int height, int quality) {
  if (width <= 0 || height <= 0) return fail("Could not write the JPG: the picture has no pixels");
  Compress job;
  if (!write_rows(&job, rgb, width, height, quality))
    return fail(std::string("Could not write the JPG: ") + job.trap.message);
  return std::string(reinterpret_cast<const char*>(job.buffer), job.length);
}

}  // namespace doskel::app::pictures
