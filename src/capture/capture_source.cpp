#include "capture/capture_source.hpp"

#include <cstdint>

#include "common/decimal.hpp"

namespace stirwatch {

std::optional<int> cameraIndexOf(std::string_view deviceID) {
  const DecimalPrefix prefix = scanDecimalPrefix(deviceID);
  if (!isWholeDecimal(deviceID, prefix) || !fitsInt64(prefix)) return std::nullopt;
  const auto low32 = static_cast<std::uint32_t>(saturatedValue(prefix));
  return static_cast<std::int32_t>(low32);
}

bool CaptureSource::open(const std::string& deviceID) {
  if (const std::optional<int> index = cameraIndexOf(deviceID)) {
    return capture_.open(*index, cv::CAP_ANY);
  }
  return capture_.open(deviceID, cv::CAP_ANY);
}

bool CaptureSource::read(cv::Mat& img) {
  return capture_.read(img);
}

}  // namespace stirwatch
