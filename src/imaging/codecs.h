// The decoded image passed between the converter's steps, and the decoder
// and encoder of each format. Internal to src/imaging.
//
// Decoders yield 8-bit RGBA with straight (not premultiplied) alpha, so a
// semi-transparent pixel keeps its colour through a conversion. They check
// the dimensions in the header against kMaxSide and kMaxPixels before any
// pixel is decoded, and never return a partial image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "imaging/img_data_format_converter.h"
#include "platform/bytes.h"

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

// True when an image of this size may be decoded at all.
bool imageSizeAcceptable(std::int64_t width, std::int64_t height);

// The image with rows of exactly width * 4 bytes: taken over as it is when
// already so packed, else copied row by row. Nothing when the image is
// malformed or the memory cannot be had.
std::optional<RgbaImage> normalizeToPackedRgba(RgbaImage image);

// JPEG, PNG and GIF throw ImgDataFormatConverter::CodecError: notDecodable
// when the bytes are not of the format (or their header is broken),
// noFirstImage when no complete first image can be had from them; the
// encoders encoderSetupFailure when they cannot be set up and encodeFailure
// when encoding fails. Decoders fill in the ICC profile the file carries
// (JPEG APP2, PNG iCCP, WebP ICCP); a CMYK JPEG's profile is applied at
// once, so its image has none. Encoders write the image's profile, if any.
RgbaImage decodeJpeg(std::span<const std::uint8_t> data);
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
// construction. Throws ImgDataFormatConverter::WebpError.
class WebpCodec {
 public:
  explicit WebpCodec(float quality);
  ~WebpCodec();
  WebpCodec(const WebpCodec&) = delete;
  WebpCodec& operator=(const WebpCodec&) = delete;

  RgbaImage decode(std::span<const std::uint8_t> data) const;
  // Frees the image's pixels once libwebp holds its own copy of the picture.
  Bytes encode(RgbaImage image) const;

 private:
  struct Settings;
  std::unique_ptr<Settings> settings_;
};

}  // namespace tovrin
