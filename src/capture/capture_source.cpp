// SPDX-License-Identifier: Apache-2.0
#include "capture/capture_source.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <system_error>
#include <utility>

#include <opencv2/videoio/registry.hpp>

#include "capture/bgr_picture.hpp"
#include "capture/camera_index.hpp"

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

// The protocol FFmpeg reads at the start of a name, as written, by FFmpeg's own rule: the run of
// letters, digits, "+", "-" and "." before the name's first character outside that set, when that
// character is a ":" ("cam-12" in "cam-12:30.mp4", "" in ":x"); "subfile" for its nested form
// "subfile,<options>:<name>". None when FFmpeg reads the name as a file path. (A drive letter is
// a protocol too: FFmpeg takes "c:" for a path only where paths have drive letters.)
std::optional<std::string_view> protocolOf(std::string_view name) {
  constexpr std::string_view kSchemeChars =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.";
  const std::size_t end = std::min(name.find_first_not_of(kSchemeChars), name.size());
  if (end < name.size() && name[end] == ':') return name.substr(0, end);
  constexpr std::string_view kSubfile = "subfile,";
  if (name.substr(0, kSubfile.size()) == kSubfile &&
      name.find(':', kSubfile.size()) != std::string_view::npos) {
    return name.substr(0, kSubfile.size() - 1);
  }
  return std::nullopt;
}

// The lower-case scheme of a name that opens with FFmpeg, else empty. FFmpeg's HLS protocol
// names the transport it reads by: "hls+http://", "hls+https://".
std::string networkScheme(std::string_view name) {
  const std::optional<std::string_view> protocol = protocolOf(name);
  if (!protocol) return {};
  std::string scheme(*protocol);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  constexpr std::string_view kHls = "hls+";
  const std::string_view transport = scheme.compare(0, kHls.size(), kHls) == 0
                                         ? std::string_view(scheme).substr(kHls.size())
                                         : std::string_view(scheme);
  return isNetworkScheme(transport) ? scheme : std::string();
}

bool exists(std::string_view name) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::path(std::string(name)), ignored);
}

}  // namespace

OpenPlan planOpen(std::string_view deviceID, bool haveV4l2) {
  OpenPlan plan;
  plan.index = readCameraIndex(deviceID);
  if (plan.index) {
    if (haveV4l2 && *plan.index < 100) plan.api = cv::CAP_V4L2;
  } else if (const std::string scheme = networkScheme(deviceID); !scheme.empty()) {
    plan.name = scheme + std::string(deviceID.substr(scheme.size()));  // FFmpeg matches lower case
    plan.api = cv::CAP_FFMPEG;
    plan.params = {cv::CAP_PROP_OPEN_TIMEOUT_MSEC, kNetworkTimeoutMs,  //
                   cv::CAP_PROP_READ_TIMEOUT_MSEC, kNetworkTimeoutMs};
    plan.readTimeout = std::chrono::milliseconds(kNetworkTimeoutMs);
  } else if (protocolOf(deviceID) && exists(deviceID)) {
    plan.name = "./" + std::string(deviceID);
  } else {
    plan.name = std::string(deviceID);
  }
  return plan;
}

bool CaptureSource::open(const std::string& deviceID) {
  const OpenPlan plan = planOpen(deviceID, cv::videoio_registry::hasBackend(cv::CAP_V4L2));
  bound_ = ReadBound<>(plan.readTimeout);
  return plan.index ? capture_.open(*plan.index, plan.api, plan.params)
                    : capture_.open(plan.name, plan.api, plan.params);
}

bool CaptureSource::read(cv::Mat& img) {
  return bound_.read([this, &img] { return readPicture(img); });
}

bool CaptureSource::readPicture(cv::Mat& img) {
  if (!converting_) {
    if (!capture_.read(img)) return false;
    if (img.type() == CV_8UC3) return true;
    converting_ = true;
    std::swap(img, frame_);
  } else if (!capture_.read(frame_)) {
    return false;
  }
  toBgrPicture(frame_, img);
  return true;
}

}  // namespace stirwatch
