// SPDX-License-Identifier: Apache-2.0
#include "secrets/source_name.hpp"

#include <algorithm>

#include "secrets/url_scheme.hpp"

namespace stirwatch {
namespace {

// FFmpeg's own reading of a URL (libavformat: av_url_split in utils.c): after the scheme
// (url_scheme.hpp), one or two '/' may follow, and the authority ends at the first '/', '?' or
// '#'; what stands before its last '@' is the user information.
constexpr std::string_view kAuthorityEnd = "/?#";
// A query parameter starts after one of these, in the fragment too (masking one there costs
// nothing); a secret's value runs to the next '&', so that a ';' or '#' in it is masked with it.
constexpr std::string_view kParameterStarts = "&;#";
constexpr std::string_view kBlanks = " \t\n\r\f\v";
constexpr std::size_t kNone = std::string_view::npos;

bool letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// A parameter's name as a server reads it: percent escapes decoded, in lower case.
std::string decodedName(std::string_view name) {
  std::string decoded;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '%' && i + 2 < name.size() && hexDigit(name[i + 1]) >= 0 &&
        hexDigit(name[i + 2]) >= 0) {
      decoded += lower(static_cast<char>(hexDigit(name[i + 1]) * 16 + hexDigit(name[i + 2])));
      i += 2;
    } else {
      decoded += lower(name[i]);
    }
  }
  return decoded;
}

bool secretParameter(std::string_view name) {
  const std::string decoded = decodedName(name);
  for (const std::string_view secret : kSecretParameters) {
    if (decoded == secret) return true;
  }
  return false;
}

// Appends `query`, what follows a URL's '?', with the secret parameters' values masked.
void maskQuery(std::string_view query, MaskedName& out) {
  std::size_t start = 0;
  while (start <= query.size()) {
    const std::size_t nameEnd = query.find_first_of("=&;#", start);
    std::size_t end;
    if (nameEnd != kNone && query[nameEnd] == '=' &&
        secretParameter(query.substr(start, nameEnd - start))) {
      out.text.append(query.substr(start, nameEnd + 1 - start)).append(kMask);
      ++out.masks;
      end = query.find('&', nameEnd);
    } else {
      end = query.find_first_of(kParameterStarts, nameEnd == kNone ? start : nameEnd);
      out.text.append(query.substr(start, end == kNone ? kNone : end - start));
    }
    if (end == kNone) return;
    out.text += query[end];
    start = end + 1;
  }
}

// Appends `url`, whose scheme and ':' are `schemeEnd` long, with its credentials masked.
void maskUrl(std::string_view url, std::size_t schemeEnd, MaskedName& out) {
  std::size_t authority = schemeEnd;
  for (int slash = 0; slash < 2 && authority < url.size() && url[authority] == '/'; ++slash)
    ++authority;
  std::size_t authorityEnd = url.find_first_of(kAuthorityEnd, authority);
  if (authorityEnd == kNone) authorityEnd = url.size();
  std::size_t at = url.substr(0, authorityEnd).rfind('@');
  if (at == kNone && authorityEnd < url.size()) {
    // A password with a raw '/', '?' or '#' cuts FFmpeg's authority short (the open then
    // fails), yet the message hides what was meant as one: where the authority holds a ':' that
    // no port follows, or ends at a '?' or '#' with an '@' before the next '/', the user
    // information runs to that '@' and any other before the next '/'.
    const std::size_t hostEnd = url[authority] == '[' ? url.find(']', authority) : authority;
    const std::size_t colon =
        hostEnd < authorityEnd ? url.substr(0, authorityEnd).find(':', hostEnd) : kNone;
    const std::size_t first = url.find('@', authorityEnd);
    const bool port =
        colon != kNone &&
        url.substr(colon + 1, authorityEnd - colon - 1).find_first_not_of("0123456789") == kNone;
    const bool cut = url[authorityEnd] == '/'
                         ? !port
                         : url.substr(authorityEnd, first - authorityEnd).find('/') == kNone;
    if (colon != kNone && first != kNone && cut) {
      const std::size_t pathStart = url.find('/', first);
      at = url.substr(0, pathStart).rfind('@');
      authorityEnd = std::min(url.find_first_of("?#", at), pathStart);
      if (authorityEnd == kNone) authorityEnd = url.size();
    }
  }
  if (at != kNone) {
    const std::size_t colon = url.substr(0, at).find(':', authority);
    out.text.append(url.substr(0, colon == kNone ? authority : colon + 1)).append(kMask);
    ++out.masks;
    out.text.append(url.substr(at, authorityEnd - at));
  } else {
    out.text.append(url.substr(0, authorityEnd));
  }
  const std::size_t question = url.find('?', authorityEnd);
  out.text.append(
      url.substr(authorityEnd, question == kNone ? kNone : question + 1 - authorityEnd));
  if (question != kNone) maskQuery(url.substr(question + 1), out);
}

}  // namespace

MaskedName maskCredentials(std::string_view name) {
  MaskedName out;
  if (const auto scheme = leadingScheme(name); scheme && !scheme->empty()) {
    maskUrl(name, scheme->size() + 1, out);
    return out;
  }
  // URLs inside the name, each up to its closing quote or, unquoted, its first blank; one whose
  // scheme follows scheme characters is masked all the same.
  std::size_t copied = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (!letter(name[i])) continue;
    const std::size_t schemeEnd = schemeRunEnd(name, i);
    if (schemeEnd == kNone) break;
    // Every later start in this run of scheme characters ends where this one does.
    if (name.substr(schemeEnd, 3) != "://") {
      i = schemeEnd;
      continue;
    }
    const char quote = i > 0 && (name[i - 1] == '"' || name[i - 1] == '\'') ? name[i - 1] : '\0';
    std::size_t end = quote ? name.find(quote, schemeEnd) : name.find_first_of(kBlanks, schemeEnd);
    if (end == kNone) end = name.size();
    out.text.append(name.substr(copied, i - copied));
    maskUrl(name.substr(i, end - i), schemeEnd + 1 - i, out);
    copied = end;
    i = end - 1;
  }
  out.text.append(name.substr(copied));
  return out;
}

}  // namespace stirwatch
