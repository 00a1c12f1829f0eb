// Stand-in until the format converter lands.
#include "serial/web_img_url_component.h"

namespace tovrin {

void WebImgUrlComponent::downloadedFileConvertToExtUpdate(const std::string&) {}
void WebImgUrlComponent::downloadedFilesConvert() {}

}  // namespace tovrin
