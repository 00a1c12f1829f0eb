// The decoded image passed between the converter's steps, and the decoder
// and encoder of each format. Internal to src/imaging.
//
// Decoders yield 8-bit RGBA with straight (not premultiplied) alpha, so a
// semi-transparent pixel keeps its colour through a conversion. They check
// the dimensions in the header with imageSizeAcceptable before any pixel is
// decoded, and never return a partial image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "imaging/conversion_errors.h"
#include "platform/image_format.h"
#include "text/bytes.h"

namespace tovrin {

// Allocates without zeroing: a decoder writes every pixel byte anyway, and
// zeroing a photograph's buffer first costs as much as a pass over it.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <class U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using PixelBytes = std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>>;

struct RgbaImage {
  int width = 0;
  int height = 0;
  size_t stride = 0;  // bytes per row, at least width * 4
  PixelBytes pixels;  // R, G, B, A bytes; straight alpha
  // The source's ICC profile, part of the picture: the colours of `pixels`
  // mean what it says. Empty for sRGB (and for anything decoded without one).
  Bytes iccProfile;
  // True when the decoder knows that every alpha byte is 255 (JPEG, PNG
  // without alpha), so nobody need look.
  bool opaque = false;

  const std::uint8_t* row(int y) const { return pixels.data() + stride * static_cast<size_t>(y); }
  std::uint8_t* row(int y) { return pixels.data() + stride * static_cast<size_t>(y); }
};

// A buffer the calling thread keeps from one picture to the next, so that
// a picture's planes land in pages the one before already had mapped and
// faulted in; a big block freed back to the system would have to be
// faulted in again, page by page. Taking it leaves the thread without one
// until it is given back (by WarmBuffer's destructor). Buffers over 64 MB
// are not kept.
class WarmBuffer {
 public:
  // At least `size` bytes, not cleared. Throws std::bad_alloc.
  explicit WarmBuffer(size_t size);
  ~WarmBuffer();
  WarmBuffer(WarmBuffer&& other) noexcept;
  WarmBuffer& operator=(WarmBuffer&&) = delete;
  WarmBuffer(const WarmBuffer&) = delete;

  std::uint8_t* data() { return bytes_.data(); }

 private:
  PixelBytes bytes_;
};

// A picture as 4:2:0 planes in the encoder's YUV (BT.601, Y from 16 to 235,
// U and V from 16 to 240), each (width + 1) / 2 by (height + 1) / 2 for
// chroma; the planes live in a WarmBuffer.
struct Yuv420Image {
  int width = 0;
  int height = 0;
  int yStride = 0;
  int uvStride = 0;
  WarmBuffer buffer;
  std::uint8_t* y = nullptr;
  std::uint8_t* u = nullptr;
  std::uint8_t* v = nullptr;
  Bytes iccProfile;  // as in RgbaImage
};

// True when an image of this size may be decoded at all.
bool imageSizeAcceptable(std::int64_t width, std::int64_t height);

// The image with rows of exactly width * 4 bytes: taken over as it is when
// already so packed, else copied row by row. Nothing when the image is
// malformed or the memory cannot be had.
std::optional<RgbaImage> normalizeToPackedRgba(RgbaImage image);

// JPEG, PNG and GIF throw Error: notDecodable
// when the bytes are not of the format (or their header is broken),
// noFirstImage when no complete first image can be had from them; the
// encoders encoderSetupFailure when they cannot be set up and encodeFailure
// when encoding fails. Decoders fill in the ICC profile the file carries
// (JPEG APP2, PNG iCCP, WebP ICCP); a CMYK JPEG's profile is applied at
// once, so its image has none. Encoders write the image's profile, if any.
RgbaImage decodeJpeg(std::span<const std::uint8_t> data);
// The JPEG's own Y, Cb and Cr planes, brought to the encoder's YUV range
// and chroma resolution, when the picture needs no RGB on the way: YCbCr
// sampled 4:2:0 or 4:2:2, or greyscale, to be shown as stored (no
// EXIF turn or mirror). Nothing otherwise (CMYK, RGB, other samplings, a
// turned picture): decodeJpeg is the way. Throws as decodeJpeg does when
// the file does not decode.
std::optional<Yuv420Image> decodeJpegToYuv420(std::span<const std::uint8_t> data);
RgbaImage decodePng(std::span<const std::uint8_t> data);
// The first frame drawn onto a transparent canvas of the logical screen size.
RgbaImage decodeGif(std::span<const std::uint8_t> data);

// `quality` from 0.0 to 1.0. JPEG has no alpha: pixels are composited onto
// black, as dropping the alpha of a premultiplied bitmap gives.
Bytes encodeJpeg(const RgbaImage& image, float quality);
// 8-bit RGB when every pixel is opaque, else 8-bit RGBA.
Bytes encodePng(const RgbaImage& image);
// At most 256 colours chosen by libimagequant; pixels with alpha below 128
// become the one transparent colour.
Bytes encodeGif(const RgbaImage& image);

// libwebp with the decoder options and encoder configuration fixed at
// construction. Throws webpError().
class WebpCodec {
 public:
  explicit WebpCodec(float quality);
  ~WebpCodec();
  WebpCodec(const WebpCodec&) = delete;
  WebpCodec& operator=(const WebpCodec&) = delete;

  RgbaImage decode(std::span<const std::uint8_t> data) const;
  // Frees the image's pixels once libwebp holds its own copy of the picture.
  // `spareCores`: the encoder may run threads of its own (the same bytes
  // come out either way).
  Bytes encode(RgbaImage image, bool spareCores = false) const;
  // True when the encoder is lossy and so takes YUV planes as they are.
  bool takesYuv420() const;
  Bytes encode(const Yuv420Image& image, bool spareCores = false) const;

 private:
  struct Settings;
  std::unique_ptr<Settings> settings_;
};

// From now on libwebp takes the threads it works on (with spare cores) from
// `count` threads started here, instead of starting threads of its own;
// when all of them are busy, its work runs on the calling thread (the same
// bytes either way). For a process that may start no thread later; call it
// once, before any picture.
void startWebpThreads(unsigned count);

// libimagequant's OpenMP runs the GIF encoder's loops on the calling thread
// alone from now on, starting no threads.
void keepGifEncoderOnCallingThread();

// What an encoder may need beside the image.
struct EncodeSettings {
  float jpegQuality;  // 0.0 to 1.0
  const WebpCodec& webp;
  bool spareCores;  // as for WebpCodec::encode
};

// One format's decoder and encoder, behind the same signature for every
// format. The GIF encoder brings the pixels into sRGB first, since GIF
// cannot carry a profile that every reader would apply.
struct Codec {
  RgbaImage (*decode)(std::span<const std::uint8_t> data, const WebpCodec& webp);
  Bytes (*encode)(RgbaImage image, const EncodeSettings& settings);
};
const Codec& codecOf(ImageFormat format);

}  // namespace tovrin
