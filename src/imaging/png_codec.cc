// PNG through libpng. Its errors jump back (png_longjmp) to the setjmp of
// the small step function that called into the library; those functions
// hold no C++ objects, so the jump skips no destructor.
#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "imaging/codecs.h"

namespace tovrin {
namespace {

// Ancillary chunks (text, ICC profiles) are skipped rather than held when
// larger than this, compressed or not.
constexpr png_alloc_size_t kMaxChunkBytes = 8 * 1024 * 1024;
constexpr png_uint_32 kMaxAncillaryChunks = 1000;
// libpng sizes some buffers by the length a chunk claims before reading it
// (a text chunk may claim 2 GB that the file does not hold); its own needs,
// row buffers included, stay far below this.
constexpr png_alloc_size_t kMaxLibpngAllocation = 4 * kMaxChunkBytes;

png_voidp boundedMalloc(png_structp, png_alloc_size_t size) {
  return size <= kMaxLibpngAllocation ? std::malloc(size) : nullptr;
}
void freeMemory(png_structp, png_voidp memory) { std::free(memory); }

[[noreturn]] void jumpOnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void ignoreWarning(png_structp, png_const_charp) {}

struct MemoryReader {
  const std::uint8_t* data;
  size_t size;
  size_t offset;
};

void readFromMemory(png_structp png, png_bytep out, size_t length) {
  auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (length > reader->size - reader->offset) png_error(png, "truncated");
  std::memcpy(out, reader->data + reader->offset, length);
  reader->offset += length;
}

void writeToBytes(png_structp png, png_bytep data, size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  try {
    out->insert(out->end(), data, data + length);
  } catch (const std::bad_alloc&) {
    png_error(png, "out of memory");
  }
}

void flushNothing(png_structp) {}

// --- decoding -------------------------------------------------------------

struct ReadDestroy {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~ReadDestroy() { png_destroy_read_struct(&png, &info, nullptr); }
};

// Reads up to the image data and sets the transformations to 8-bit RGBA.
bool readInfo(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  const png_byte colorType = png_get_color_type(png, info);
  const png_byte bitDepth = png_get_bit_depth(png, info);
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (bitDepth == 16) png_set_scale_16(png);
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_gray_to_rgb(png);
  if (!(colorType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  return true;
}

// The profile of the iCCP chunk; sRGB and gAMA chunks are not applied.
Bytes iccProfileOf(png_structp png, png_infop info) {
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 size = 0;
  if (png_get_iCCP(png, info, &name, &compression, &profile, &size) != PNG_INFO_iCCP) return {};
  return Bytes(profile, profile + size);
}

// No alpha channel and no transparent colour: the alpha bytes are filler.
bool withoutAlpha(png_structp png, png_infop info) {
  return !(png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) &&
         !png_get_valid(png, info, PNG_INFO_tRNS);
}

bool readRows(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  // The chunks after the image data are not needed.
  return true;
}

// --- encoding -------------------------------------------------------------

struct WriteDestroy {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~WriteDestroy() { png_destroy_write_struct(&png, &info); }
};

bool writeImage(png_structp png, png_infop info, const RgbaImage* image, bool opaque,
                png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, static_cast<png_uint_32>(image->width),
               static_cast<png_uint_32>(image->height), 8,
               opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!image->iccProfile.empty()) {
    // A profile libpng finds fault with is left out rather than failing.
    png_set_benign_errors(png, 1);
    png_set_iCCP(png, info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE, image->iccProfile.data(),
                 static_cast<png_uint_32>(image->iccProfile.size()));
  }
  png_write_info(png, info);
  if (opaque) png_set_filler(png, 0, PNG_FILLER_AFTER);  // drops the alpha byte
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

bool isOpaque(const RgbaImage& image) {
  for (int y = 0; y < image.height; ++y) {
    const std::uint8_t* p = image.row(y);
    for (int x = 0; x < image.width; ++x)
      if (p[x * 4 + 3] != 0xff) return false;
  }
  return true;
}

}  // namespace

RgbaImage decodePng(std::span<const std::uint8_t> data) {
  if (data.size() < 8 || png_sig_cmp(data.data(), 0, 8) != 0)
    throw Error(ErrorCase::notDecodable);
  ReadDestroy read;
  read.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, jumpOnError, ignoreWarning,
                                      nullptr, boundedMalloc, freeMemory);
  if (read.png) read.info = png_create_info_struct(read.png);
  if (!read.info) throw Error(ErrorCase::notDecodable);
  MemoryReader reader{data.data(), data.size(), 0};
  png_set_read_fn(read.png, &reader, readFromMemory);
  png_set_chunk_cache_max(read.png, kMaxAncillaryChunks);
  png_set_chunk_malloc_max(read.png, kMaxChunkBytes);
  if (!readInfo(read.png, read.info)) throw Error(ErrorCase::notDecodable);

  const png_uint_32 width = png_get_image_width(read.png, read.info);
  const png_uint_32 height = png_get_image_height(read.png, read.info);
  if (!imageSizeAcceptable(width, height) || png_get_rowbytes(read.png, read.info) != width * 4)
    throw Error(ErrorCase::noFirstImage);
  RgbaImage image{
      static_cast<int>(width),           static_cast<int>(height),         size_t{width} * 4, {},
      iccProfileOf(read.png, read.info), withoutAlpha(read.png, read.info)};
  std::vector<png_bytep> rows;
  try {
    image.pixels.resize(image.stride * height);
    rows.resize(height);
  } catch (const std::bad_alloc&) {
    throw Error(ErrorCase::noFirstImage);
  }
  for (int y = 0; y < image.height; ++y) rows[y] = image.row(y);
  if (!readRows(read.png, rows.data())) throw Error(ErrorCase::noFirstImage);
  return image;
}

Bytes encodePng(const RgbaImage& image) {
  WriteDestroy write;
  write.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, jumpOnError, ignoreWarning);
  if (write.png) write.info = png_create_info_struct(write.png);
  if (!write.info) throw Error(ErrorCase::encoderSetupFailure);
  Bytes out;
  png_set_write_fn(write.png, &out, writeToBytes, flushNothing);
  std::vector<png_bytep> rows(image.height);
  // libpng only reads the rows it is given.
  for (int y = 0; y < image.height; ++y) rows[y] = const_cast<png_bytep>(image.row(y));
  if (!writeImage(write.png, write.info, &image, isOpaque(image), rows.data()))
    throw Error(ErrorCase::encodeFailure);
  return out;
}

}  // namespace tovrin
