#pragma once

#include <QImage>
#include <optional>
#include <string>
#include <vector>

namespace kestrim {

// The texts of every QR code in `picture`. Transparent parts count as white, as they look on a
// page; pictures larger than the decoder takes give nothing.
std::vector<std::string> qrTextsInPicture(const QImage& picture);

// The texts of the QR codes in the picture `bytes` hold (possibly none; a picture too large to
// look into gives none); nothing when they hold no picture Qt can read.
std::optional<std::vector<std::string>> qrTextsInPictureFile(const std::string& bytes);

} // namespace kestrim
