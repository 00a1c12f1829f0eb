// GIF through giflib, with libimagequant choosing the palette for encoding.
#include <dlfcn.h>
#include <gif_lib.h>
#include <libimagequant.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "imaging/codecs.h"

namespace tovrin {
namespace {

// --- decoding -------------------------------------------------------------

struct MemoryReader {
  // Borrowed, not owned: the bytes must outlive the decoder that reads them.
  const std::uint8_t* data;
  size_t size;
  // Never exceeds size; readFromMemory relies on that when it subtracts the two unsigned values.
  size_t offset;
};

// giflib calls this for its input, with the reader reached through UserData, the pointer given to
// DGifOpen. The count is cut to what is left: with size 10 and offset 8, a request for 6 copies 2
// bytes and returns 2. A negative length counts as 0.
int readFromMemory(GifFileType* gif, GifByteType* out, int length) {
  auto* reader = static_cast<MemoryReader*>(gif->UserData);
  const size_t n =
      std::min(static_cast<size_t>(std::max(length, 0)), reader->size - reader->offset);
  // An empty span may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (n > 0) std::memcpy(out, reader->data + reader->offset, n);
  reader->offset += n;
  return static_cast<int>(n);  // a short count is giflib's read error
}

// Closes the decoder on the way out of decodeGif, also when decodeFirstFrame throws. After a
// failed open gif is null and there is nothing to close.
struct DecoderClose {
  GifFileType* gif;
  ~DecoderClose() {
    int error = 0;
    if (gif) DGifCloseFile(gif, &error);
  }
};

// Skips an extension, keeping the transparent colour of a graphic control
// block. False on a read error.
bool readExtension(GifFileType* gif, int* transparentIndex) {
  int code = 0;
  GifByteType* block = nullptr;
  if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return false;
  // giflib puts the length of a sub-block in its first byte and the data after it, so a graphic
  // control block has 4 there and its fields start at block + 1.
  if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] == 4) {
    GraphicsControlBlock gcb;
    // A later control block replaces an earlier one; one without the transparency flag sets
    // NO_TRANSPARENT_COLOR again.
    if (DGifExtensionToGCB(4, block + 1, &gcb) == GIF_OK) *transparentIndex = gcb.TransparentColor;
  }
  // The remaining sub-blocks must be read up to the terminator, where giflib sets block to null,
  // or the next record type would be read from the middle of this extension.
  while (block) {
    if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
  }
  return true;
}

// Reads the lines of the current frame and draws them onto the canvas.
bool drawFrame(GifFileType* gif, const ColorMapObject& colors, int transparentIndex,
               RgbaImage& canvas) {
  const GifImageDesc& frame = gif->Image;
  Bytes line(static_cast<size_t>(frame.Width));
  // Interlaced rows come in four passes. For a frame 10 high they are 0 8, then 4, then 2 6, then
  // 1 3 5 7 9.
  static constexpr int kPassStart[] = {0, 4, 2, 1};
  static constexpr int kPassStep[] = {8, 8, 4, 2};
  const int passes = frame.Interlace ? 4 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    const int start = frame.Interlace ? kPassStart[pass] : 0;
    const int step = frame.Interlace ? kPassStep[pass] : 1;
    for (int fy = start; fy < frame.Height; fy += step) {
      if (DGifGetLine(gif, line.data(), frame.Width) == GIF_ERROR) return false;
      const int y = frame.Top + fy;
      // Rows below the canvas are dropped only after they are read, because giflib hands lines out
      // strictly in order. Rows above it cannot occur: the caller refuses a negative Top.
      if (y >= canvas.height) continue;
      std::uint8_t* out = canvas.row(y);
      for (int fx = 0; fx < frame.Width; ++fx) {
        const int x = frame.Left + fx;
        if (x >= canvas.width) break;
        const int index = line[fx];
        std::uint8_t* pixel = out + static_cast<size_t>(x) * 4;
        if (index == transparentIndex) continue;  // the canvas is transparent already
        if (index < colors.ColorCount) {
          const GifColorType& c = colors.Colors[index];
          pixel[0] = c.Red, pixel[1] = c.Green, pixel[2] = c.Blue;
        } else {
          // An index past the end of the colour map has no colour; it becomes opaque black instead
          // of a read beyond the map.
          pixel[0] = pixel[1] = pixel[2] = 0;
        }
        pixel[3] = 255;
      }
    }
  }
  return true;
}

// Walks the records to the first image descriptor, checks the sizes and draws that one frame on a
// canvas as large as the logical screen. giflib's failures in here become noFirstImage, while a
// failed open is notDecodable.
RgbaImage decodeFirstFrame(GifFileType* gif) {
  const auto noImage = [] { return Error(ErrorCase::noFirstImage); };
  // The constant is -1, which no index read from a line can equal, so without a control block each
  // drawn pixel is opaque.
  int transparentIndex = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(gif, &record) == GIF_ERROR) throw noImage();
    if (record == TERMINATE_RECORD_TYPE) throw noImage();
    if (record == EXTENSION_RECORD_TYPE) {
      if (!readExtension(gif, &transparentIndex)) throw noImage();
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) throw noImage();
    break;
  }
  const GifImageDesc& frame = gif->Image;
  // The frame's own colour map takes precedence over the global one; with neither, the image is
  // refused below.
  const ColorMapObject* colors = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
  // A screen of no size is taken as one that just holds the frame.
  const std::int64_t width = gif->SWidth > 0 ? gif->SWidth : std::int64_t{frame.Left} + frame.Width;
  const std::int64_t height =
      gif->SHeight > 0 ? gif->SHeight : std::int64_t{frame.Top} + frame.Height;
  // The limits are checked before the canvas and the line buffer are allocated. A frame with a
  // zero side is exempt from the second size test, since it draws no pixels.
  if (!colors || frame.Left < 0 || frame.Top < 0 || !imageSizeAcceptable(width, height) ||
      (frame.Width != 0 && frame.Height != 0 && !imageSizeAcceptable(frame.Width, frame.Height)))
    throw noImage();

  RgbaImage canvas{static_cast<int>(width),
                   static_cast<int>(height),
                   static_cast<size_t>(width) * 4,
                   {},
                   {},
                   false};
  try {
    // Zero bytes are transparent black, which drawFrame counts on for transparent pixels and for
    // the area the frame leaves uncovered.
    canvas.pixels.assign(canvas.stride * canvas.height, 0);
  } catch (const std::bad_alloc&) {
    throw noImage();
  }
  // A read error part-way discards the canvas, so a truncated file gives no partial picture.
  if (!drawFrame(gif, *colors, transparentIndex, canvas)) throw noImage();
  return canvas;
}

// --- encoding -------------------------------------------------------------

int writeToBytes(GifFileType* gif, const GifByteType* data, int length) {
  // UserData is the Bytes given to EGifOpen. An exception must not travel through giflib's C
  // frames, so a failed allocation is reported as 0 bytes written.
  auto* out = static_cast<Bytes*>(gif->UserData);
  try {
    out->insert(out->end(), data, data + length);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return length;
}

// Closes the encoder if the scope is left early. encodeGif clears gif before it closes by hand, so
// the file is closed once.
struct EncoderClose {
  GifFileType* gif;
  ~EncoderClose() {
    int error = 0;
    if (gif) EGifCloseFile(gif, &error);
  }
};

struct Quantized {
  Bytes indices;  // one palette index per pixel, rows of width
  // A copy, because the original belongs to the liq_result that quantize destroys.
  liq_palette palette;
};

// GIF has one transparent colour and no partial transparency: pixels are
// made either fully transparent or opaque before the palette is chosen.
Bytes binaryAlphaCopy(const RgbaImage& image) {
  Bytes out(static_cast<size_t>(image.width) * image.height * 4);
  std::uint8_t* dst = out.data();
  for (int y = 0; y < image.height; ++y) {
    const std::uint8_t* src = image.row(y);
    for (int x = 0; x < image.width; ++x, src += 4, dst += 4) {
      // Alpha 127 becomes transparent and 128 opaque. Leaving the colour at zero makes all
      // transparent pixels equal, so their hidden colours do not compete for palette entries.
      if (src[3] < 128) continue;  // stays 0, 0, 0, 0
      std::memcpy(dst, src, 3);
      dst[3] = 255;
    }
  }
  return out;
}

// out.indices must already hold width * height bytes, as the remapping does not grow it. Once attr
// exists, failures only clear ok, so that the clean-up at the end is reached.
bool quantize(const Bytes& rgba, int width, int height, Quantized& out) {
  liq_attr* attr = liq_attr_create();
  if (!attr) return false;
  // libimagequant keeps a pointer to the pixels, so rgba must stay alive until liq_image_destroy.
  // A gamma of 0 selects the library's default.
  liq_image* input = liq_image_create_rgba(attr, rgba.data(), width, height, 0);
  liq_result* result = nullptr;
  bool ok = input && liq_image_quantize(input, attr, &result) == LIQ_OK;
  if (ok) {
    liq_set_dithering_level(result, 1.0f);
    ok = liq_write_remapped_image(result, input, out.indices.data(), out.indices.size()) == LIQ_OK;
  }
  // Read after the remapping, which may still adjust the palette, and before the result that owns
  // it is destroyed.
  if (ok) out.palette = *liq_get_palette(result);
  if (result) liq_result_destroy(result);
  if (input) liq_image_destroy(input);
  liq_attr_destroy(attr);
  return ok;
}

// The first transparent palette entry stands for every transparent one.
int mergeTransparentEntries(Quantized& q) {
  int transparent = NO_TRANSPARENT_COLOR;
  std::uint8_t remap[256];
  for (unsigned i = 0; i < 256; ++i) remap[i] = static_cast<std::uint8_t>(i);
  for (unsigned i = 0; i < q.palette.count; ++i) {
    if (q.palette.entries[i].a >= 128) continue;
    if (transparent == NO_TRANSPARENT_COLOR) transparent = static_cast<int>(i);
    // With entries 2 and 5 transparent, remap[2] stays 2 and remap[5] becomes 2.
    remap[i] = static_cast<std::uint8_t>(transparent);
  }
  if (transparent != NO_TRANSPARENT_COLOR)
    for (std::uint8_t& index : q.indices) index = remap[index];
  return transparent;
}

bool writeGif(GifFileType* gif, int width, int height, const ColorMapObject* colors,
              int transparentIndex, Bytes& indices) {
  // The graphic control block below belongs to GIF89a, and the version goes out with the screen
  // descriptor, so it is chosen first.
  EGifSetGifVersion(gif, true);
  if (EGifPutScreenDesc(gif, width, height, 8, 0, colors) == GIF_ERROR) return false;
  if (transparentIndex != NO_TRANSPARENT_COLOR) {
    GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, transparentIndex};
    GifByteType block[4];
    EGifGCBToExtension(&gcb, block);
    // A control block applies to the image that follows it, so it is written before the image
    // descriptor.
    if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, block) == GIF_ERROR) return false;
  }
  if (EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) == GIF_ERROR) return false;
  for (int y = 0; y < height; ++y) {
    if (EGifPutLine(gif, indices.data() + static_cast<size_t>(y) * width, width) == GIF_ERROR)
      return false;
  }
  return true;
}

}  // namespace

RgbaImage decodeGif(std::span<const std::uint8_t> data) {
  MemoryReader reader{data.data(), data.size(), 0};
  int error = 0;
  // reader is declared before close and so outlives the decoder that points at it.
  DecoderClose close{DGifOpen(&reader, readFromMemory, &error)};
  if (!close.gif) throw Error(ErrorCase::notDecodable);
  return decodeFirstFrame(close.gif);
}

Bytes encodeGif(const RgbaImage& image) {
  const int width = image.width, height = image.height;
  Quantized q;
  q.indices.resize(static_cast<size_t>(width) * height);
  if (!quantize(binaryAlphaCopy(image), width, height, q))
    throw Error(ErrorCase::encodeFailure);
  const int transparentIndex = mergeTransparentEntries(q);

  // A palette of 5 colours gives a map of 8, and one of a single colour gives 2; the extra entries
  // are black.
  int mapSize = 2;  // giflib wants a power of two
  while (mapSize < static_cast<int>(q.palette.count)) mapSize *= 2;
  ColorMapObject* colors = GifMakeMapObject(mapSize, nullptr);
  if (!colors) throw Error(ErrorCase::encoderSetupFailure);
  for (int i = 0; i < mapSize; ++i) {
    const bool used = i < static_cast<int>(q.palette.count);
    const liq_color c = used ? q.palette.entries[i] : liq_color{0, 0, 0, 0};
    colors->Colors[i] = GifColorType{c.r, c.g, c.b};
  }

  Bytes out;
  int error = 0;
  EncoderClose close{EGifOpen(&out, writeToBytes, &error)};
  if (!close.gif) {
    GifFreeMapObject(colors);
    throw Error(ErrorCase::encoderSetupFailure);
  }
  const bool written = writeGif(close.gif, width, height, colors, transparentIndex, q.indices);
  // giflib made its own copy for the screen descriptor, so the map can be freed before the file is
  // closed.
  GifFreeMapObject(colors);
  GifFileType* gif = close.gif;
  // Closing writes the trailer and can fail, so it is done here where the result can be checked;
  // clearing the pointer keeps the destructor from closing again.
  close.gif = nullptr;
  if (EGifCloseFile(gif, &error) == GIF_ERROR || !written)
    throw Error(ErrorCase::encodeFailure);
  return out;
}

// Does nothing when no loaded library has the symbol. OpenMP keeps this setting for the calling
// thread, so each thread that is to encode this way must make the call itself.
void keepGifEncoderOnCallingThread() {
  // libgomp comes with libimagequant; this program does not link it itself.
  using SetThreads = void (*)(int);
  if (void* set = dlsym(RTLD_DEFAULT, "omp_set_num_threads"))
    reinterpret_cast<SetThreads>(set)(1);
}

}  // namespace tovrin
