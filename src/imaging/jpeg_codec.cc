// JPEG through libjpeg-turbo. libjpeg reports errors by calling error_exit,
// which here jumps back to the setjmp of the small step function that
// called into the library; those functions hold no C++ objects, so the jump
// skips no destructor.
// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "imaging/codecs.h"

namespace tovrin {
namespace {

using MyError = ImgDataFormatConverter::MyError;

// Each scan of a progressive file costs a pass over the whole image's
// coefficients; real files use about ten.
constexpr int kMaxScans = 300;

struct JpegErrorManager {
  jpeg_error_mgr pub;  // first, so the library's pointer to it is ours too
  std::jmp_buf jump;
};

[[noreturn]] void jumpOnError(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1);
}

// Warnings stay silent, except running out of data: libjpeg would pad the
// rest of the image with grey and call it decoded.
void emitMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  if (cinfo->err->msg_code == JWRN_JPEG_EOF) jumpOnError(cinfo);
  cinfo->err->num_warnings++;
}

void outputNothing(j_common_ptr) {}

void limitScans(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) {
    cinfo->err->msg_code = JERR_NOTIMPL;
    jumpOnError(cinfo);
  }
}

jpeg_error_mgr* installErrorManager(JpegErrorManager* err) {
  jpeg_std_error(&err->pub);
  err->pub.error_exit = jumpOnError;
  err->pub.emit_message = emitMessage;
  err->pub.output_message = outputNothing;
  return &err->pub;
}

bool isCmyk(J_COLOR_SPACE space) { return space == JCS_CMYK || space == JCS_YCCK; }

// --- EXIF orientation -------------------------------------------------------

// How the stored pixels map onto the upright picture: first swap the axes
// (transpose), then mirror the upright x and y axes.
struct Orientation {
  bool transpose = false;
  bool flipX = false;
  bool flipY = false;
  bool upright() const { return !transpose && !flipX && !flipY; }
};

// The EXIF orientation values 1 to 8 ("row 0 is at the top, column 0 at the
// left" for 1, and so on).
Orientation orientationOf(int value) {
  static constexpr Orientation kTable[] = {
      {false, false, false},  // 1: as stored
      {false, true, false},   // 2: mirrored left to right
      {false, true, true},    // 3: turned 180 degrees
      {false, false, true},   // 4: mirrored top to bottom
      {true, false, false},   // 5: mirrored along the main diagonal
      {true, true, false},    // 6: to be turned 90 degrees clockwise
      {true, true, true},     // 7: mirrored along the other diagonal
      {true, false, true},    // 8: to be turned 90 degrees anticlockwise
  };
  return value >= 1 && value <= 8 ? kTable[value - 1] : Orientation{};
}

constexpr std::uint8_t kExif[] = {'E', 'x', 'i', 'f', 0, 0};

bool isExif(const jpeg_marker_struct& m) {
  return m.marker == JPEG_APP0 + 1 && m.data_length >= sizeof kExif &&
         std::equal(kExif, kExif + sizeof kExif, m.data);
}

// The Orientation tag (0x0112) of IFD0 in the TIFF structure of an EXIF
// segment, in either byte order; 1 when it is missing or anything about it
// is malformed.
int exifOrientation(const std::uint8_t* tiff, size_t tiffSize) {
  if (tiffSize < 8) return 1;
  const bool little = tiff[0] == 'I' && tiff[1] == 'I';
  if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return 1;
  const auto u16 = [&](size_t at) -> unsigned {
    return little ? tiff[at] | tiff[at + 1] << 8 : tiff[at] << 8 | tiff[at + 1];
  };
  const auto u32 = [&](size_t at) -> std::uint32_t {
    return little ? u16(at) | std::uint32_t{u16(at + 2)} << 16
                  : std::uint32_t{u16(at)} << 16 | u16(at + 2);
  };
  if (u16(2) != 42) return 1;
  const std::uint32_t ifd = u32(4);
  if (ifd < 8 || ifd > tiffSize - 2) return 1;
  const unsigned entries = u16(ifd);
  for (unsigned i = 0; i < entries; ++i) {
    const size_t entry = ifd + 2 + size_t{i} * 12;
    if (entry + 12 > tiffSize) return 1;
    // SHORT, one value, held in the first two bytes of the value field.
    if (u16(entry) == 0x0112)
      return u16(entry + 2) == 3 && u32(entry + 4) == 1 ? u16(entry + 8) : 1;
  }
  return 1;
}

Orientation orientationOf(const jpeg_decompress_struct& cinfo) {
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
    if (isExif(*m))
      return orientationOf(exifOrientation(m->data + sizeof kExif, m->data_length - sizeof kExif));
  }
  return {};
}

// --- decoding -------------------------------------------------------------

bool createDecompress(jpeg_decompress_struct* cinfo, JpegErrorManager* err) {
  cinfo->err = installErrorManager(err);
  if (setjmp(err->jump)) return false;
  jpeg_create_decompress(cinfo);
  return true;
}

bool readHeader(jpeg_decompress_struct* cinfo, JpegErrorManager* err, jpeg_progress_mgr* progress,
                const std::uint8_t* data, size_t size) {
  if (setjmp(err->jump)) return false;
  jpeg_mem_src(cinfo, data, size);
  jpeg_save_markers(cinfo, JPEG_APP0 + 1, 0xFFFF);  // for the EXIF orientation
  if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) return false;
  progress->progress_monitor = limitScans;
  cinfo->progress = progress;
  // libjpeg converts everything but CMYK to RGBA itself.
  cinfo->out_color_space = isCmyk(cinfo->jpeg_color_space) ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_calc_output_dimensions(cinfo);
  return true;
}

// Adobe writes CMYK inverted (255 = no ink), which is what reaches us for
// nearly every CMYK file; the rest is taken as plain CMYK. Works in place:
// CMYK has 4 bytes per pixel too.
void cmykToRgba(std::uint8_t* pixels, JDIMENSION width, bool inverted) {
  for (JDIMENSION x = 0; x < width; ++x, pixels += 4) {
    const unsigned k = inverted ? pixels[3] : 255 - pixels[3];
    for (int c = 0; c < 3; ++c) {
      const unsigned v = inverted ? pixels[c] : 255 - pixels[c];
      pixels[c] = static_cast<std::uint8_t>((v * k + 127) / 255);
    }
    pixels[3] = 255;
  }
}

// Lines decoded at a time when they must be rearranged: a turned image
// gets them as columns, kLineBatch pixels (one cache line) per row written.
constexpr int kLineBatch = 16;

// Copies `count` decoded lines, starting at stored line `y0`, to where the
// orientation puts them in `image` (already of the upright size).
void placeLines(const std::uint8_t* lines, size_t lineBytes, JDIMENSION y0, int count,
                Orientation o, RgbaImage& image) {
  const int storedWidth = static_cast<int>(lineBytes / 4);
  for (int x = 0; x < storedWidth; ++x) {
    for (int b = 0; b < count; ++b) {
      const int y = static_cast<int>(y0) + b;
      int ux = o.transpose ? y : x;
      int uy = o.transpose ? x : y;
      if (o.flipX) ux = image.width - 1 - ux;
      if (o.flipY) uy = image.height - 1 - uy;
      std::copy_n(lines + lineBytes * b + size_t{4} * x, 4, image.row(uy) + size_t{4} * ux);
    }
  }
}

// Decodes into `image` as the orientation puts the picture upright; `batch`
// holds kLineBatch stored lines when the orientation is not upright.
bool decodeRows(jpeg_decompress_struct* cinfo, JpegErrorManager* err, RgbaImage* image,
                Orientation o, std::uint8_t* batch) {
  if (setjmp(err->jump)) return false;
  if (!jpeg_start_decompress(cinfo)) return false;
  const size_t lineBytes = size_t{cinfo->output_width} * 4;
  const bool cmyk = cinfo->out_color_space == JCS_CMYK;
  while (cinfo->output_scanline < cinfo->output_height) {
    const JDIMENSION y0 = cinfo->output_scanline;
    const int count = static_cast<int>(
        std::min<JDIMENSION>(o.upright() ? 1 : kLineBatch, cinfo->output_height - y0));
    for (int b = 0; b < count; ++b) {
      std::uint8_t* line = o.upright() ? image->row(static_cast<int>(y0)) : batch + lineBytes * b;
      JSAMPROW row = line;
      if (jpeg_read_scanlines(cinfo, &row, 1) != 1) return false;
      if (cmyk) cmykToRgba(line, cinfo->output_width, cinfo->saw_Adobe_marker);
    }
    if (!o.upright()) placeLines(batch, lineBytes, y0, count, o, *image);
  }
  // The remaining markers after the last scan line are not needed.
  return true;
}

struct DecompressDestroy {
  jpeg_decompress_struct* cinfo;
  ~DecompressDestroy() { jpeg_destroy_decompress(cinfo); }
};

// --- encoding -------------------------------------------------------------

bool createCompress(jpeg_compress_struct* cinfo, JpegErrorManager* err, unsigned char** mem,
                    unsigned long* size, const RgbaImage& image, int quality) {
  cinfo->err = installErrorManager(err);
  if (setjmp(err->jump)) return false;
  jpeg_create_compress(cinfo);
  jpeg_mem_dest(cinfo, mem, size);
  cinfo->image_width = static_cast<JDIMENSION>(image.width);
  cinfo->image_height = static_cast<JDIMENSION>(image.height);
  cinfo->input_components = 3;
  cinfo->in_color_space = JCS_RGB;
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, quality, TRUE);
  return true;
}

// Composites onto black: the colour times its alpha.
void flattenRow(const std::uint8_t* rgba, JSAMPLE* rgb, int width) {
  for (int x = 0; x < width; ++x, rgba += 4, rgb += 3) {
    const unsigned a = rgba[3];
    for (int c = 0; c < 3; ++c) rgb[c] = static_cast<JSAMPLE>((rgba[c] * a + 127) / 255);
  }
}

bool encodeRows(jpeg_compress_struct* cinfo, JpegErrorManager* err, const RgbaImage* image,
                JSAMPLE* rgbRow) {
  if (setjmp(err->jump)) return false;
  jpeg_start_compress(cinfo, TRUE);
  for (int y = 0; y < image->height; ++y) {
    flattenRow(image->row(y), rgbRow, image->width);
    JSAMPROW row = rgbRow;
    if (jpeg_write_scanlines(cinfo, &row, 1) != 1) return false;
  }
  jpeg_finish_compress(cinfo);
  return true;
}

struct CompressDestroy {
  jpeg_compress_struct* cinfo;
  unsigned char** mem;
  ~CompressDestroy() {
    jpeg_destroy_compress(cinfo);
    std::free(*mem);
  }
};

int qualityPercent(float quality) {
  if (!(quality >= 0.0f)) return 0;  // NaN too
  return static_cast<int>(std::lround(std::min(quality, 1.0f) * 100.0f));
}

}  // namespace

RgbaImage decodeJpeg(std::span<const std::uint8_t> data) {
  jpeg_decompress_struct cinfo{};
  JpegErrorManager err{};
  jpeg_progress_mgr progress{};
  DecompressDestroy destroy{&cinfo};  // safe on a struct that was never created
  if (!createDecompress(&cinfo, &err))
    throw MyError(MyError::Case::CGImageSourceCreateWithDataFailure);
  if (data.empty() || !readHeader(&cinfo, &err, &progress, data.data(), data.size()))
    throw MyError(MyError::Case::CGImageSourceCreateWithDataFailure);
  if (!imageSizeAcceptable(cinfo.image_width, cinfo.image_height) ||
      cinfo.output_width != cinfo.image_width || cinfo.output_height != cinfo.image_height)
    throw MyError(MyError::Case::CGImageSourceCreateImageAtIndexFailure);

  const Orientation orientation = orientationOf(cinfo);
  const int storedWidth = static_cast<int>(cinfo.output_width);
  const int storedHeight = static_cast<int>(cinfo.output_height);
  const int width = orientation.transpose ? storedHeight : storedWidth;
  const int height = orientation.transpose ? storedWidth : storedHeight;
  RgbaImage image{width, height, static_cast<size_t>(width) * 4, {}};
  Bytes batch;
  try {
    image.pixels.resize(image.stride * height);
    if (!orientation.upright()) batch.resize(size_t{4} * storedWidth * kLineBatch);
  } catch (const std::bad_alloc&) {
    throw MyError(MyError::Case::CGImageSourceCreateImageAtIndexFailure);
  }
  if (!decodeRows(&cinfo, &err, &image, orientation, batch.data()))
    throw MyError(MyError::Case::CGImageSourceCreateImageAtIndexFailure);
  return image;
}

Bytes encodeJpeg(const RgbaImage& image, float quality) {
  jpeg_compress_struct cinfo{};
  JpegErrorManager err{};
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  Bytes rgbRow(static_cast<size_t>(image.width) * 3);
  CompressDestroy destroy{&cinfo, &mem};
  if (!createCompress(&cinfo, &err, &mem, &size, image, qualityPercent(quality)))
    throw MyError(MyError::Case::CGImageDestinationCreateWithDataFailure);
  if (!encodeRows(&cinfo, &err, &image, rgbRow.data()))
    throw MyError(MyError::Case::CGImageDestinationFinalizeFailure);
  return Bytes(mem, mem + size);
}

}  // namespace tovrin
