// SPDX-License-Identifier: Apache-2.0
// Builds a source name from parts whose secrets are known, masks it, and checks that what shows
// is the same name with each secret replaced by the mask: no character of a secret survives in
// its place, and nothing else changes. Any other text is checked to come back as typed when no
// mask was made.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "secrets/source_name.hpp"

namespace {

const std::string kMask(stirwatch::kMask);

// Up to `most` characters, none of them in `excluded` (and, for `blankFree`, no blank or quote).
std::string part(FuzzedDataProvider& data, std::size_t most, std::string_view excluded,
                 bool blankFree) {
  std::string text;
  const std::size_t size = data.ConsumeIntegralInRange<std::size_t>(0, most);
  while (text.size() < size && data.remaining_bytes() > 0) {
    const char c = data.ConsumeIntegral<char>();
    if (excluded.find(c) != std::string_view::npos) continue;
    if (blankFree && std::string_view(" \t\n\r\f\v\"'").find(c) != std::string_view::npos) continue;
    text += c;
  }
  return text;
}

std::string scheme(FuzzedDataProvider& data) {
  static const char* const kSchemes[] = {"rtsp", "http", "https", "hls+http", "rtmp", "x-cam.2"};
  std::string s = data.PickValueInArray(kSchemes);
  for (char& c : s) {
    if (c >= 'a' && c <= 'z' && data.ConsumeBool()) c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// A secret parameter's name as a user may write it: in any case, letters maybe escaped.
std::string secretName(FuzzedDataProvider& data) {
  const std::string_view name = data.PickValueInArray(stirwatch::kSecretParameters);
  std::string s;
  for (char c : name) {
    if (data.ConsumeBool()) c = static_cast<char>(c - 'a' + 'A');
    if (data.ConsumeIntegralInRange(0, 7) == 0) {
      static const char kHex[] = "0123456789ABCDEF";
      s += '%';
      s += kHex[(c >> 4) & 15];
      s += kHex[c & 15];
    } else {
      s += c;
    }
  }
  return s;
}

struct Built {
  std::string name;
  std::string shown;  // what the mask must give
};

// scheme://[user[:password]@]host[:port][/path][?parameters]
Built url(FuzzedDataProvider& data, bool blankFree) {
  static const char* const kPlainNames[] = {"user", "channel", "x", "pw",     "passw0rd",
                                            "keys", "subtype", "",  "token1", "p%61s"};
  Built b;
  b.name = b.shown = scheme(data) + "://";
  const int userInformation = data.ConsumeIntegralInRange(0, 2);
  switch (userInformation) {
    case 0:
      break;
    case 1: {  // a token: the whole user information
      const std::string token = part(data, 24, ":/?#", blankFree);
      b.name += token + "@";
      b.shown += kMask + "@";
      break;
    }
    default: {  // a user and a password, which may hold ':' and '@'
      const std::string user = part(data, 12, ":/?#", blankFree);
      const std::string password = part(data, 24, "/?#", blankFree);
      b.name += user + ":" + password + "@";
      b.shown += user + ":" + kMask + "@";
      break;
    }
  }
  // Without user information, no ':' either: a host, a ':' and a query holding an '@' read as
  // a password cut short by a raw '?' and are masked.
  std::string rest = part(data, 16, userInformation == 0 ? "@/?#:" : "@/?#", blankFree);
  if (data.ConsumeBool()) rest += "/" + part(data, 24, "?#", blankFree);
  b.name += rest;
  b.shown += rest;
  if (!data.ConsumeBool()) return b;
  b.name += "?";
  b.shown += "?";
  bool afterSecret = false;
  const int count = data.ConsumeIntegralInRange(0, 5);
  for (int k = 0; k < count; ++k) {
    if (k > 0) {
      // A secret's value runs to the next '&'.
      const char separator = afterSecret ? '&' : "&;#"[data.ConsumeIntegralInRange(0, 2)];
      b.name += separator;
      b.shown += separator;
    }
    afterSecret = data.ConsumeBool();
    if (afterSecret) {
      const std::string name = secretName(data) + "=";
      b.name += name + part(data, 24, "&", blankFree);
      b.shown += name + kMask;
    } else {
      std::string param = data.PickValueInArray(kPlainNames);
      if (data.ConsumeBool()) param += "=" + part(data, 16, "&;#", blankFree);
      b.name += param;
      b.shown += param;
    }
  }
  return b;
}

void check(const std::string& name, const std::string& got, const std::string& want) {
  if (got == want) return;
  std::fprintf(stderr, "maskCredentials(\"%s\")\n  gives \"%s\"\n  wants \"%s\"\n", name.c_str(),
               got.c_str(), want.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  switch (data.ConsumeIntegralInRange(0, 2)) {
    case 0: {  // a URL as the whole name
      const Built b = url(data, false);
      check(b.name, stirwatch::maskCredentials(b.name).text, b.shown);
      break;
    }
    case 1: {  // URLs inside a pipeline, bare or quoted
      Built whole{"rtspsrc location=", "rtspsrc location="};
      const int count = data.ConsumeIntegralInRange(1, 3);
      for (int k = 0; k < count; ++k) {
        const bool quoted = data.ConsumeBool();
        const Built b = url(data, true);
        const std::string quote = quoted ? "\"" : "";
        whole.name += quote + b.name + quote + " ! x location=";
        whole.shown += quote + b.shown + quote + " ! x location=";
      }
      check(whole.name, stirwatch::maskCredentials(whole.name).text, whole.shown);
      break;
    }
    default: {  // any text: unmasked, it comes back as typed
      const std::string name = data.ConsumeRemainingBytesAsString();
      const stirwatch::MaskedName masked = stirwatch::maskCredentials(name);
      if (masked.masks == 0) check(name, masked.text, name);
      break;
    }
  }
  return 0;
}
