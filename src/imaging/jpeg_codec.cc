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
  if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) return false;
  progress->progress_monitor = limitScans;
  cinfo->progress = progress;
  // libjpeg converts everything but CMYK to RGBA itself.
  cinfo->out_color_space = isCmyk(cinfo->jpeg_color_space) ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_calc_output_dimensions(cinfo);
  return true;
}

// Adobe writes CMYK inverted (255 = no ink), which is what reaches us for
// nearly every CMYK file; the rest is taken as plain CMYK.
void cmykToRgba(const JSAMPLE* cmyk, std::uint8_t* rgba, JDIMENSION width, bool inverted) {
  for (JDIMENSION x = 0; x < width; ++x, cmyk += 4, rgba += 4) {
    const unsigned k = inverted ? cmyk[3] : 255 - cmyk[3];
    for (int c = 0; c < 3; ++c) {
      const unsigned v = inverted ? cmyk[c] : 255 - cmyk[c];
      rgba[c] = static_cast<std::uint8_t>((v * k + 127) / 255);
    }
    rgba[3] = 255;
  }
}

bool decodeRows(jpeg_decompress_struct* cinfo, JpegErrorManager* err, std::uint8_t* out,
                size_t stride, JSAMPLE* cmykRow) {
  if (setjmp(err->jump)) return false;
  if (!jpeg_start_decompress(cinfo)) return false;
  while (cinfo->output_scanline < cinfo->output_height) {
    std::uint8_t* target = out + stride * cinfo->output_scanline;
    JSAMPROW row = cmykRow ? cmykRow : target;
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) return false;
    if (cmykRow) cmykToRgba(cmykRow, target, cinfo->output_width, cinfo->saw_Adobe_marker);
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

  const int width = static_cast<int>(cinfo.output_width);
  const int height = static_cast<int>(cinfo.output_height);
  RgbaImage image{width, height, static_cast<size_t>(width) * 4, {}};
  Bytes cmykRow;
  try {
    image.pixels.resize(image.stride * height);
    if (isCmyk(cinfo.jpeg_color_space)) cmykRow.resize(image.stride);
  } catch (const std::bad_alloc&) {
    throw MyError(MyError::Case::CGImageSourceCreateImageAtIndexFailure);
  }
  if (!decodeRows(&cinfo, &err, image.pixels.data(), image.stride,
                  cmykRow.empty() ? nullptr : cmykRow.data()))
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
