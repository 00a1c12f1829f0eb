// WebP through libwebp's still-image decoder and encoder.
#include <webp/decode.h>
#include <webp/encode.h>

#include <new>

#include "imaging/codecs.h"

namespace tovrin {
namespace {

using WebpError = ImgDataFormatConverter::WebpError;

struct DecBufferFree {
  WebPDecBuffer* buffer;
  ~DecBufferFree() { WebPFreeDecBuffer(buffer); }
};

struct PictureFree {
  WebPPicture* picture;
  ~PictureFree() { WebPPictureFree(picture); }
};

struct MemoryWriterClear {
  WebPMemoryWriter* writer;
  ~MemoryWriterClear() { WebPMemoryWriterClear(writer); }
};

}  // namespace

struct WebpCodec::Settings {
  WebPDecoderOptions webpDecoderOptions;
  WebPPreset webpEncoderConfigPreset = WEBP_PRESET_PICTURE;
  float webpEncoderQuality;
  WebPConfig webpEncoderConfig;
};

WebpCodec::WebpCodec(float quality) : settings_(std::make_unique<Settings>()) {
  WebPDecoderConfig decoderConfig;
  WebPInitDecoderConfig(&decoderConfig);
  settings_->webpDecoderOptions = decoderConfig.options;
  settings_->webpEncoderQuality = quality;
  // A quality out of range leaves the configuration invalid; the encoder's
  // WebPValidateConfig reports it for every image.
  WebPConfigPreset(&settings_->webpEncoderConfig, settings_->webpEncoderConfigPreset, quality);
}

WebpCodec::~WebpCodec() = default;

RgbaImage WebpCodec::decode(std::span<const std::uint8_t> data) const {
  WebPBitstreamFeatures features;
  VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &features);
  if (status != VP8_STATUS_OK) throw WebpError(WebpError::Case::getFeaturesFailure, status);
  if (!imageSizeAcceptable(features.width, features.height))
    throw WebpError(WebpError::Case::sizeOverLimit, 0);

  // libwebp decodes straight into the image's own buffer.
  RgbaImage image{features.width, features.height, static_cast<size_t>(features.width) * 4, {}};
  try {
    image.pixels.resize(image.stride * image.height);
  } catch (const std::bad_alloc&) {
    throw WebpError(WebpError::Case::decodedImageFailure, VP8_STATUS_OUT_OF_MEMORY);
  }
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config))
    throw WebpError(WebpError::Case::decodeFailure, VP8_STATUS_INVALID_PARAM);
  config.options = settings_->webpDecoderOptions;
  config.output.colorspace = MODE_RGBA;
  config.output.is_external_memory = 1;
  config.output.u.RGBA = {image.pixels.data(), static_cast<int>(image.stride), image.pixels.size()};
  DecBufferFree freeOutput{&config.output};
  status = WebPDecode(data.data(), data.size(), &config);
  if (status != VP8_STATUS_OK) throw WebpError(WebpError::Case::decodeFailure, status);
  if (config.output.width != image.width || config.output.height != image.height)
    throw WebpError(WebpError::Case::decodedImageFailure, 0);
  return image;
}

Bytes WebpCodec::encode(RgbaImage image) const {
  if (image.pixels.empty() || image.width <= 0 || image.height <= 0 ||
      image.stride < static_cast<size_t>(image.width) * 4 ||
      image.pixels.size() < image.stride * image.height)
    throw WebpError(WebpError::Case::encodeImageNoData, 0);
  const WebPConfig& config = settings_->webpEncoderConfig;
  if (!WebPValidateConfig(&config))
    throw WebpError(WebpError::Case::validateConfigFailure, VP8_ENC_ERROR_INVALID_CONFIGURATION);

  WebPPicture picture;
  if (!WebPPictureInit(&picture))
    throw WebpError(WebpError::Case::pictureSetupFailure, VP8_ENC_ERROR_INVALID_CONFIGURATION);
  PictureFree freePicture{&picture};
  picture.use_argb = config.lossless != 0;
  picture.width = image.width;
  picture.height = image.height;
  if (!WebPPictureImportRGBA(&picture, image.pixels.data(), static_cast<int>(image.stride)))
    throw WebpError(WebpError::Case::pictureSetupFailure, picture.error_code);
  Bytes().swap(image.pixels);  // the picture holds its own YUV planes now

  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  MemoryWriterClear clearWriter{&writer};
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  if (!WebPEncode(&config, &picture))
    throw WebpError(WebpError::Case::encodeFailure, picture.error_code);
  return Bytes(writer.mem, writer.mem + writer.size);
}

}  // namespace tovrin
