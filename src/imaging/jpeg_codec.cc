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
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "imaging/codecs.h"
#include "imaging/color_profile.h"

namespace tovrin {
namespace {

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
  jpeg_save_markers(cinfo, JPEG_APP0 + 2, 0xFFFF);  // for the ICC profile
  if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) return false;
  progress->progress_monitor = limitScans;
  cinfo->progress = progress;
  return true;
}

// Pixels out as RGBA (CMYK as it is stored), or as the stored planes.
bool chooseOutput(jpeg_decompress_struct* cinfo, JpegErrorManager* err, bool rawPlanes) {
  if (setjmp(err->jump)) return false;
  if (rawPlanes) {
    cinfo->raw_data_out = TRUE;
    cinfo->out_color_space = JCS_YCbCr;
  } else {
    // libjpeg converts everything but CMYK to RGBA itself.
    cinfo->out_color_space = isCmyk(cinfo->jpeg_color_space) ? JCS_CMYK : JCS_EXT_RGBA;
  }
  jpeg_calc_output_dimensions(cinfo);
  return true;
}

// The ICC profile of the APP2 segments, reassembled in the order of their
// sequence numbers; empty when there is none or the segments do not add up.
// `*data` is the library's malloc'ed copy, for the caller to free.
bool readIccProfile(jpeg_decompress_struct* cinfo, JpegErrorManager* err, JOCTET** data,
                    unsigned int* size) {
  if (setjmp(err->jump)) return false;
  return jpeg_read_icc_profile(cinfo, data, size);
}

Bytes iccProfileOf(jpeg_decompress_struct* cinfo, JpegErrorManager* err) {
  JOCTET* data = nullptr;
  unsigned int size = 0;
  if (!readIccProfile(cinfo, err, &data, &size)) return {};
  Bytes profile(data, data + size);
  std::free(data);
  return profile;
}

// Adobe writes CMYK inverted (255 = no ink), which is what reaches us for
// nearly every CMYK file; the rest is taken as plain CMYK. Works in place:
// CMYK has 4 bytes per pixel too. Without a profile of the file's own, the
// inks are taken as ideal ones.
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
// `cmykProfile`, when there is one, turns CMYK lines into sRGB.
bool decodeRows(jpeg_decompress_struct* cinfo, JpegErrorManager* err, RgbaImage* image,
                Orientation o, std::uint8_t* batch, const CmykToSrgb* cmykProfile) {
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
      if (cmykProfile)
        cmykProfile->apply(line, cinfo->output_width);
      else if (cmyk)
        cmykToRgba(line, cinfo->output_width, cinfo->saw_Adobe_marker);
    }
    if (!o.upright()) placeLines(batch, lineBytes, y0, count, o, *image);
  }
  // The remaining markers after the last scan line are not needed.
  return true;
}

// --- decoding to the encoder's planes --------------------------------------

// How a file's planes are sampled, when they can go to the encoder as they
// are: luma samples to each chroma sample, across and down, or greyscale
// (no chroma planes at all).
struct Sampling {
  int across = 1;
  int down = 1;
  bool grey = false;
};

// YCbCr with chroma at half resolution across and down (4:2:0) or across
// only (4:2:2), or greyscale; nothing for CMYK, RGB and other samplings.
// Full-resolution chroma (4:4:4) stays on the RGB road, whose averaging of
// colours the planes cannot match.
std::optional<Sampling> samplingOf(const jpeg_decompress_struct& cinfo) {
  const jpeg_component_info* c = cinfo.comp_info;
  if (cinfo.jpeg_color_space == JCS_GRAYSCALE && cinfo.num_components == 1) {
    // Its factors only set how many lines a read gives: at most 16 here.
    if (c[0].h_samp_factor > 2 || c[0].v_samp_factor > 2) return std::nullopt;
    return Sampling{cinfo.max_h_samp_factor, cinfo.max_v_samp_factor, true};
  }
  if (cinfo.jpeg_color_space != JCS_YCbCr || cinfo.num_components != 3) return std::nullopt;
  const Sampling luma{c[0].h_samp_factor, c[0].v_samp_factor, false};
  const bool lumaKnown = luma.across == 2 && (luma.down == 2 || luma.down == 1);
  const bool chromaAtOne = c[1].h_samp_factor == 1 && c[1].v_samp_factor == 1 &&
                           c[2].h_samp_factor == 1 && c[2].v_samp_factor == 1;
  if (!lumaKnown || !chromaAtOne) return std::nullopt;
  return luma;
}

// JPEG's YCbCr spans 0 to 255; the encoder's is BT.601 "video" range (Y
// 16 to 235, Cb and Cr 16 to 240). Luma is scaled with the sum of the
// encoder's own RGB weights, so a grey pixel gets the Y it gets from RGB.
struct EncoderRange {
  std::uint8_t luma[256];
  std::uint8_t chroma[256];
  EncoderRange() {
    constexpr int kLumaWeights = 16839 + 33059 + 6420;  // over 1 << 16
    for (int v = 0; v < 256; ++v) {
      luma[v] = static_cast<std::uint8_t>((kLumaWeights * v + (1 << 15) + (16 << 16)) >> 16);
      chroma[v] = static_cast<std::uint8_t>(128 + std::lround((v - 128) * 224.0 / 255.0));
    }
  }
};

void mapRows(const std::uint8_t (&table)[256], std::uint8_t* plane, int stride, int from, int to,
             int width) {
  for (int y = from; y < to; ++y) {
    std::uint8_t* row = plane + static_cast<size_t>(stride) * y;
    for (int x = 0; x < width; ++x) row[x] = table[row[x]];
  }
}

// A plane as libjpeg writes it: rows and samples rounded up to whole MCUs.
struct RawPlane {
  std::uint8_t* data;
  int stride;
  int width;  // samples that are the picture's
  int height;
  const std::uint8_t* row(int y) const {
    return data + size_t(stride) * std::clamp(y, 0, height - 1);
  }
};

// The encoder's half-by-half chroma plane from a stored one, as the road
// through RGB would give it, in the encoder's range. Down a stored axis at
// half resolution, libjpeg's upsampling puts each sample 3/4 on its own
// pixels and 1/4 on its neighbours', and the encoder's averaging of pixel
// pairs turns that into weights 1, 6, 1 (over 8); down a full-resolution
// axis the encoder simply averages pairs. Edges repeat their last sample.
void chromaTo420(const RawPlane& in, Sampling sampling, std::uint8_t* out, int outStride,
                 int outWidth, int outHeight, const std::uint8_t (&range)[256]) {
  std::vector<std::uint16_t> column(size_t(in.width) + 1);  // times 8, one row
  for (int y = 0; y < outHeight; ++y) {
    if (sampling.down == 2) {
      const std::uint8_t *a = in.row(y - 1), *b = in.row(y), *c = in.row(y + 1);
      for (int x = 0; x < in.width; ++x) column[x] = a[x] + 6 * b[x] + c[x];
    } else {
      const std::uint8_t *a = in.row(2 * y), *b = in.row(2 * y + 1);
      for (int x = 0; x < in.width; ++x) column[x] = 4 * (a[x] + b[x]);
    }
    column[in.width] = column[in.width - 1];
    std::uint8_t* row = out + size_t(outStride) * y;
    if (sampling.across == 2) {
      for (int x = 0; x < outWidth; ++x) {
        const int sum = column[std::max(x - 1, 0)] + 6 * column[x] +
                        column[std::min(x + 1, in.width - 1)];
        row[x] = range[(sum + 32) >> 6];
      }
    } else {
      for (int x = 0; x < outWidth; ++x)
        row[x] = range[(4 * (column[2 * x] + column[2 * x + 1]) + 32) >> 6];
    }
  }
}

// Reads the stored planes: luma straight into `image` (mapped to the
// encoder's range while each band is still in the cache), chroma into
// `chroma`, which have room for every line and sample of the last iMCU row.
bool decodePlanes(jpeg_decompress_struct* cinfo, JpegErrorManager* err, Yuv420Image* image,
                  const RawPlane* chroma, const EncoderRange* range) {
  if (setjmp(err->jump)) return false;
  if (!jpeg_start_decompress(cinfo)) return false;
  const int lumaLines = cinfo->max_v_samp_factor * DCTSIZE;
  JSAMPROW yLines[2 * DCTSIZE];
  JSAMPROW uLines[DCTSIZE];
  JSAMPROW vLines[DCTSIZE];
  JSAMPARRAY planes[3] = {yLines, uLines, vLines};
  while (cinfo->output_scanline < cinfo->output_height) {
    const int y0 = static_cast<int>(cinfo->output_scanline);
    for (int r = 0; r < lumaLines; ++r) yLines[r] = image->y + size_t(image->yStride) * (y0 + r);
    const int c0 = y0 / cinfo->max_v_samp_factor;
    for (int r = 0; r < DCTSIZE && chroma; ++r) {
      uLines[r] = chroma[0].data + size_t(chroma[0].stride) * (c0 + r);
      vLines[r] = chroma[1].data + size_t(chroma[1].stride) * (c0 + r);
    }
    if (jpeg_read_raw_data(cinfo, planes, lumaLines) != JDIMENSION(lumaLines)) return false;
    mapRows(range->luma, image->y, image->yStride, y0, std::min(y0 + lumaLines, image->height),
            image->width);
  }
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
  if (!image->iccProfile.empty())  // as APP2 ICC_PROFILE segments, split as needed
    jpeg_write_icc_profile(cinfo, image->iccProfile.data(),
                           static_cast<unsigned int>(image->iccProfile.size()));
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
  if (!createDecompress(&cinfo, &err)) throw Error(ErrorCase::notDecodable);
  if (data.empty() || !readHeader(&cinfo, &err, &progress, data.data(), data.size()) ||
      !chooseOutput(&cinfo, &err, false))
    throw Error(ErrorCase::notDecodable);
  if (!imageSizeAcceptable(cinfo.image_width, cinfo.image_height) ||
      cinfo.output_width != cinfo.image_width || cinfo.output_height != cinfo.image_height)
    throw Error(ErrorCase::noFirstImage);

  const Orientation orientation = orientationOf(cinfo);
  Bytes profile = iccProfileOf(&cinfo, &err);
  std::unique_ptr<CmykToSrgb> cmykProfile;
  if (isCmyk(cinfo.jpeg_color_space)) {
    cmykProfile = CmykToSrgb::create(profile, cinfo.saw_Adobe_marker);
    profile.clear();  // the pixels are RGB by the end, through it or without it
  }
  const int storedWidth = static_cast<int>(cinfo.output_width);
  const int storedHeight = static_cast<int>(cinfo.output_height);
  const int width = orientation.transpose ? storedHeight : storedWidth;
  const int height = orientation.transpose ? storedWidth : storedHeight;
  RgbaImage image{width, height, static_cast<size_t>(width) * 4, {}, std::move(profile), true};
  Bytes batch;
  try {
    image.pixels.resize(image.stride * height);
    if (!orientation.upright()) batch.resize(size_t{4} * storedWidth * kLineBatch);
  } catch (const std::bad_alloc&) {
    throw Error(ErrorCase::noFirstImage);
  }
  if (!decodeRows(&cinfo, &err, &image, orientation, batch.data(), cmykProfile.get()))
    throw Error(ErrorCase::noFirstImage);
  return image;
}

std::optional<Yuv420Image> decodeJpegToYuv420(std::span<const std::uint8_t> data) {
  jpeg_decompress_struct cinfo{};
  JpegErrorManager err{};
  jpeg_progress_mgr progress{};
  DecompressDestroy destroy{&cinfo};
  if (!createDecompress(&cinfo, &err)) throw Error(ErrorCase::notDecodable);
  if (data.empty() || !readHeader(&cinfo, &err, &progress, data.data(), data.size()))
    throw Error(ErrorCase::notDecodable);
  const std::optional<Sampling> sampling = samplingOf(cinfo);
  if (!sampling || !orientationOf(cinfo).upright()) return std::nullopt;
  if (!chooseOutput(&cinfo, &err, true)) throw Error(ErrorCase::notDecodable);
  if (!imageSizeAcceptable(cinfo.image_width, cinfo.image_height) ||
      cinfo.output_width != cinfo.image_width || cinfo.output_height != cinfo.image_height)
    throw Error(ErrorCase::noFirstImage);

  // libjpeg writes whole MCUs across and whole iMCU rows down.
  const int width = static_cast<int>(cinfo.output_width);
  const int height = static_cast<int>(cinfo.output_height);
  const int mcuWidth = sampling->across * DCTSIZE;
  const int imcuHeight = sampling->down * DCTSIZE;
  const int mcuColumns = (width + mcuWidth - 1) / mcuWidth;
  const int imcuRows = (height + imcuHeight - 1) / imcuHeight;
  const int yStride = mcuColumns * mcuWidth;
  const int uvStride = (width + 1) / 2;
  const int uvHeight = (height + 1) / 2;
  const size_t ySize = size_t(yStride) * imcuRows * imcuHeight;
  const size_t uvSize = size_t(uvStride) * uvHeight;
  const int rawStride = mcuColumns * DCTSIZE;
  const size_t rawSize = sampling->grey ? 0 : size_t(rawStride) * imcuRows * DCTSIZE;
  std::optional<Yuv420Image> image;
  try {
    image.emplace(Yuv420Image{width, height, yStride, uvStride,
                              WarmBuffer(ySize + 2 * uvSize + 2 * rawSize), nullptr, nullptr,
                              nullptr, {}});
  } catch (const std::bad_alloc&) {
    throw Error(ErrorCase::noFirstImage);
  }
  image->y = image->buffer.data();
  image->u = image->y + ySize;
  image->v = image->u + uvSize;
  const int rawWidth = (width + sampling->across - 1) / sampling->across;
  const int rawHeight = (height + sampling->down - 1) / sampling->down;
  const RawPlane chroma[2] = {{image->v + uvSize, rawStride, rawWidth, rawHeight},
                              {image->v + uvSize + rawSize, rawStride, rawWidth, rawHeight}};
  image->iccProfile = iccProfileOf(&cinfo, &err);
  static const EncoderRange range;
  if (!decodePlanes(&cinfo, &err, &*image, sampling->grey ? nullptr : chroma, &range))
    throw Error(ErrorCase::noFirstImage);
  if (sampling->grey) {
    std::memset(image->u, 128, 2 * uvSize);  // neutral in either range
  } else {
    chromaTo420(chroma[0], *sampling, image->u, uvStride, uvStride, uvHeight, range.chroma);
    chromaTo420(chroma[1], *sampling, image->v, uvStride, uvStride, uvHeight, range.chroma);
  }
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
    throw Error(ErrorCase::encoderSetupFailure);
  if (!encodeRows(&cinfo, &err, &image, rgbRow.data()))
    throw Error(ErrorCase::encodeFailure);
  return Bytes(mem, mem + size);
}

}  // namespace tovrin
