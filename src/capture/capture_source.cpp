// SPDX-License-Identifier: Apache-2.0
#include "capture/capture_source.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <vector>

#include <opencv2/videoio/registry.hpp>

#include "common/decimal.hpp"

namespace stirwatch {

namespace {

// The input protocols of this FFmpeg build (`ffmpeg -protocols`) that reach over a network,
// and the schemes of its RTSP and SAP demuxers, which are no protocols of their own. Left out:
// local ones (file, pipe, data, bluray, unix), wrappers around a nested name (async, cache,
// concat, concatf, crypto, subfile), the internal helpers ffrtmphttp and httpproxy, and "hls",
// which FFmpeg reads only in the nested form "hls+http://".
constexpr std::array<std::string_view, 29> kNetworkSchemes = {
    "amqp", "ftp",  "gopher", "gophers", "http",   "https", "ipfs", "ipns",    "mmsh", "mmst",
    "rist", "rtmp", "rtmps",  "rtmpt",   "rtmpts", "rtp",   "rtsp", "rtsps",   "sap",  "satip",
    "sctp", "sftp", "srt",    "srtp",    "tcp",    "tls",   "udp",  "udplite", "zmq"};

bool isNetworkScheme(std::string_view scheme) {
  return std::find(kNetworkSchemes.begin(), kNetworkSchemes.end(), scheme) != kNetworkSchemes.end();
}

// The scheme of "scheme://...", in lower case: a letter, then letters, digits, "+", "-" or ".".
// Empty when the name has no such prefix.
std::string schemeOf(std::string_view name) {
  const std::size_t end = name.find("://");
  if (end == std::string_view::npos || end == 0) return {};
  std::string scheme;
  for (std::size_t i = 0; i < end; ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c >= 0x80) return {};
    const bool allowed =
        std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!allowed) return {};
    scheme += static_cast<char>(std::tolower(c));
  }
  return scheme;
}

// The lower-case scheme of a name that opens with FFmpeg, else empty. FFmpeg's HLS protocol
// names the transport it reads by: "hls+http://", "hls+https://".
std::string networkScheme(std::string_view name) {
  const std::string scheme = schemeOf(name);
  constexpr std::string_view kHls = "hls+";
  const std::string_view transport = scheme.compare(0, kHls.size(), kHls) == 0
                                         ? std::string_view(scheme).substr(kHls.size())
                                         : std::string_view(scheme);
  return !scheme.empty() && isNetworkScheme(transport) ? scheme : std::string();
}

}  // namespace

std::optional<int> cameraIndexOf(std::string_view deviceID) {
  const DecimalPrefix prefix = scanDecimalPrefix(deviceID);
  if (!isWholeDecimal(deviceID, prefix) || !fitsInt64(prefix)) return std::nullopt;
  const auto low32 = static_cast<std::uint32_t>(saturatedValue(prefix));
  return static_cast<std::int32_t>(low32);
}

int cameraApiFor(int index, bool haveV4l2) {
  return haveV4l2 && index < 100 ? cv::CAP_V4L2 : cv::CAP_ANY;
}

bool opensWithFfmpeg(std::string_view deviceID) {
  return !networkScheme(deviceID).empty();
}

bool CaptureSource::open(const std::string& deviceID) {
  if (const std::optional<int> index = cameraIndexOf(deviceID)) {
    return capture_.open(*index,
                         cameraApiFor(*index, cv::videoio_registry::hasBackend(cv::CAP_V4L2)));
  }
  if (const std::string scheme = networkScheme(deviceID); !scheme.empty()) {
    // FFmpeg matches protocol names in lower case only.
    const std::string name = scheme + deviceID.substr(scheme.size());
    const std::vector<int> params = {cv::CAP_PROP_OPEN_TIMEOUT_MSEC, kNetworkTimeoutMs,
                                     cv::CAP_PROP_READ_TIMEOUT_MSEC, kNetworkTimeoutMs};
    return capture_.open(name, cv::CAP_FFMPEG, params);
  }
  return capture_.open(deviceID, cv::CAP_ANY);
}

bool CaptureSource::read(cv::Mat& img) {
  return capture_.read(img);
}

}  // namespace stirwatch
