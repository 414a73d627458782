// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <opencv2/core.hpp>

namespace stirwatch {

// Makes `img` the 8-bit BGR picture of `frame` (non-empty, 2-D, any depth), as an 8-bit colour
// source delivers it. Depths: an integer one's whole range onto 0..255 (16-bit divided by 257,
// signed ones from their least value up), floating point 0..1, clamped (but past some 8 million,
// which the library's conversion turns black). Channels: one is grey, three BGR, four BGRA
// (alpha dropped). Any other count, which no layout can be told from (two: packed YUV such as
// YUY2 or UYVY), is the library's cv::Exception. An 8-bit BGR frame is copied as it is.
void toBgrPicture(const cv::Mat& frame, cv::Mat& img);

}  // namespace stirwatch
