// SPDX-License-Identifier: Apache-2.0
#include "capture/capture_source.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include <sys/stat.h>

#include <opencv2/videoio/registry.hpp>

#include "arguments/camera_index.hpp"
#include "capture/bgr_picture.hpp"
#include "secrets/url_scheme.hpp"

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

// The protocol FFmpeg reads at the start of a name, as written: its scheme by the URL rule
// (url_scheme.hpp: "cam-12" in "cam-12:30.mp4", "" in ":x"); "subfile" for its nested form
// "subfile,<options>:<name>". None when FFmpeg reads the name as a file path. (A drive letter is
// a protocol too: FFmpeg takes "c:" for a path only where paths have drive letters.)
std::optional<std::string_view> protocolOf(std::string_view name) {
  if (const auto scheme = leadingScheme(name)) return scheme;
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

std::optional<int> decoderThreadsProperty() {
#ifdef STIRWATCH_OPENCV_HAS_N_THREADS
  if (std::getenv("OPENCV_FFMPEG_THREADS") == nullptr) return cv::CAP_PROP_N_THREADS;
#endif
  return std::nullopt;
}

OpenPlan planOpen(std::string_view deviceID, bool haveV4l2, std::optional<int> threadsProperty) {
  OpenPlan plan;
  plan.index = readCameraIndex(deviceID);
  if (plan.index) {
    if (haveV4l2 && *plan.index < 100) plan.api = cv::CAP_V4L2;
  } else if (const std::string scheme = networkScheme(deviceID); !scheme.empty()) {
    plan.name = scheme + std::string(deviceID.substr(scheme.size()));  // FFmpeg matches lower case
    plan.api = cv::CAP_FFMPEG;
    plan.params = {cv::CAP_PROP_OPEN_TIMEOUT_MSEC, kNetworkTimeoutMs,  //
                   cv::CAP_PROP_READ_TIMEOUT_MSEC, kNetworkTimeoutMs};
    if (threadsProperty) {
      plan.params.insert(plan.params.end(), {*threadsProperty, kNetworkDecoderThreads});
    }
    plan.readTimeout = std::chrono::milliseconds(kNetworkTimeoutMs);
  } else if (protocolOf(deviceID) && exists(deviceID)) {
    plan.name = "./" + std::string(deviceID);
  } else {
    plan.name = std::string(deviceID);
  }
  return plan;
}

OpenPlan planOpen(std::string_view deviceID) {
  return planOpen(deviceID, cv::videoio_registry::hasBackend(cv::CAP_V4L2),
                  decoderThreadsProperty());
}

bool CaptureSource::open(const std::string& deviceID) {
  const OpenPlan plan = planOpen(deviceID);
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

bool canBeOpenedAgain(std::string_view deviceID) {
  if (readCameraIndex(deviceID)) return true;
  if (const auto protocol = protocolOf(deviceID);
      protocol && (*protocol == "pipe" || *protocol == "fd")) {
    return false;
  }
  struct stat status {};
  if (::stat(std::string(deviceID).c_str(), &status) != 0) return true;
  return !S_ISFIFO(status.st_mode) && !S_ISSOCK(status.st_mode);
}

}  // namespace stirwatch
