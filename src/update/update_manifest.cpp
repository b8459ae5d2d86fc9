/*
 * Picks the needed values out of the release manifest and builds the texts around it: endpoint
 * addresses before the request, the package's file name after it. read_package_offer keeps "no
 * update" (an empty optional) apart from a manifest that offers a version but lacks the package
 * data (an error). The version is judged first, so a manifest without news needs no platforms.
 */
#include "update/update_manifest.hpp"

#include <array>

namespace palomir {
namespace {

constexpr std::string_view kNoPlatforms = "清单缺少 platforms";
constexpr std::string_view kNoLinuxPackage = "清单里没有 Linux 平台包";
constexpr std::string_view kNoUrl = "清单缺少 url";
// Package keys in order of preference: the Debian package, then the plain Linux build.
constexpr std::array<std::string_view, 2> kPlatformKeys = {"linux-x86_64-deb", "linux-x86_64"};

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// expanded again. `from` must not be empty, as an empty text matches at every position.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// A missing key, a value of another type and a non-object all give the empty text, so a version
// written as the number 2 counts as none.
std::string text_or_empty(const Json& object, std::string_view key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string expand_endpoint(const Json& entry, std::string_view current_version) {
  if (!entry.is_string()) return {};
  std::string url = entry.get<std::string>();
  replace_all(url, "{{target}}", kUpdateTarget);
  replace_all(url, "{{current_version}}", current_version);
  return url;
}

Result<std::optional<PackageOffer>> read_package_offer(const Json& manifest,
                                                       std::string_view current_version) {
  std::string version = text_or_empty(manifest, "version");
  // A null manifest also leaves here, with an empty version; past this line the manifest is known
  // to be an object.
  if (version.empty() || version == current_version) return std::optional<PackageOffer>();

  const auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object()) return Error{std::string(kNoPlatforms)};
  const Json* entry = nullptr;
  // The first key present decides, even when its entry turns out to have no url: that is an error,
  // not a reason to try the next key.
  for (std::string_view key : kPlatformKeys) {
    if (const auto it = platforms->find(key); it != platforms->end()) {
      entry = &*it;
      break;
    }
  }
  if (!entry) return Error{std::string(kNoLinuxPackage)};
  const auto url = entry->find("url");
  if (url == entry->end() || !url->is_string()) return Error{std::string(kNoUrl)};
  // A missing signature does not fail here; it becomes the empty text and is left to the signature
  // check.
  return std::optional<PackageOffer>(
      PackageOffer{std::move(version), url->get<std::string>(), text_or_empty(*entry, "signature")});
}

std::string package_file_name(std::string_view url) {
  // "a/b/app.deb?x=1" gives "app.deb?x=1", and an address ending in "/" gives the empty text.
  const std::size_t slash = url.rfind('/');
  return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

}  // namespace palomir
