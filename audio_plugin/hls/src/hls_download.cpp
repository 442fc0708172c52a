#include "qm_hls/hls_download.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <memory>

namespace qm_hls {

namespace {

constexpr size_t kMaxCipherText = 0x7FFFFFF0u;

HlsDownloadAnswer reject() { return {}; }

HlsDownloadAnswer serve(std::string bytes, std::string contentType = {}) {
  HlsDownloadAnswer answer;
  answer.action = HlsDownloadAnswer::Action::Serve;
  answer.bytes = std::move(bytes);
  answer.contentType = std::move(contentType);
  return answer;
}

// Wipes key bytes on every way out.
struct KeyWipe {
  explicit KeyWipe(std::string& k) : key(k) {}
  ~KeyWipe() {
    if (!key.empty()) OPENSSL_cleanse(key.data(), key.size());
  }
  std::string& key;
};

HlsDownloadAnswer handle(HlsCallbackFlags flags, HlsPlaybackState& state, HlsResourceType type,
                         const HlsUri& resource) {
  switch (type) {
    case HlsResourceType::Manifest: {
      const std::string text = fetchPlaylist(resource, state.fetchOptions);
      std::optional<std::string> toServe;
      {
        std::lock_guard lock(state.downloadStateLock);
        if (!registerKeys(text, resource, state.root, state.keys)) return reject();
        toServe = registerInitSections(text, resource, state.root, state.sections);
        if (!toServe) return reject();
      }
      const double window = sumSegmentDurations(text);
      if (window > 0) flags.windowSeconds.store(window);
      return serve(std::move(*toServe), "application/vnd.apple.mpegurl");
    }
    case HlsResourceType::InitializationSegment: {
      InitSectionEntry entry;
      bool keyDeclared = false;
      {
        std::lock_guard lock(state.downloadStateLock);
        const auto found = state.sections.find(resource.absolute());
        if (found == state.sections.end()) {
          HlsDownloadAnswer pass;
          pass.action = HlsDownloadAnswer::Action::PassThrough;
          return pass;
        }
        entry = found->second;
        keyDeclared = state.keys.count(entry.keyUri) != 0;
      }
      if (!keyDeclared || state.tokenQuery.empty()) return reject();
      const auto keyUri = parseUri(entry.keyUri);
      if (!keyUri) return reject();
      const std::string section = httpGet(resource, {}, kInitSectionLimit, state.fetchOptions);
      std::string key = httpGet(*keyUri, state.tokenQuery, kKeyLimit, state.fetchOptions);
      KeyWipe wipe(key);
      std::string plain;
      if (key.size() != 16 || !decryptAes128Cbc(section, key, entry.iv, plain) || plain.empty()) return reject();
      return serve(std::move(plain), "audio/mp4");
    }
    case HlsResourceType::Key: {
      bool declared = false;
      {
        std::lock_guard lock(state.downloadStateLock);
        declared = state.keys.count(resource.absolute()) != 0;
      }
      if (!declared || state.tokenQuery.empty() || !isKeyPath(resource)) return reject();
      std::string key = httpGet(resource, state.tokenQuery, kKeyLimit, state.fetchOptions);
      if (key.size() != 16) {
        OPENSSL_cleanse(key.data(), key.size());
        return reject();
      }
      return serve(std::move(key), "application/octet-stream");
    }
    case HlsResourceType::MediaSegment:
    case HlsResourceType::MediaSegmentIndex: {
      HlsDownloadAnswer pass;
      pass.action = HlsDownloadAnswer::Action::PassThrough;
      return pass;
    }
    default:
      return reject();
  }
}

}  // namespace

HlsDownloadAnswer onDownloadRequested(HlsCallbackFlags flags, HlsPlaybackState& state, HlsResourceType type,
                                      std::string_view resourceUri) {
  HlsInFlightScope inFlight(flags.inFlightCallbacks);
  if (!flags.acceptingCallbacks.load()) return reject();
  try {
    const auto resource = parseUri(resourceUri);
    if (!resource || !isSameOrigin(state.root, *resource)) return reject();
    return handle(flags, state, type, *resource);
  } catch (...) {
    return reject();
  }
}

bool decryptAes128Cbc(std::string_view cipherText, std::string_view key, const Iv& iv, std::string& plainText) {
  if (key.size() != 16 || cipherText.empty() || cipherText.size() % 16 != 0 || cipherText.size() > kMaxCipherText) {
    return false;
  }
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) return false;
  Iv ivCopy = iv;
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                         ivCopy.data()) != 1) {
    return false;
  }
  EVP_CIPHER_CTX_set_padding(ctx.get(), 1);
  std::string out(cipherText.size() + 16, '\0');
  int written = 0;
  int finalWritten = 0;
  auto* outBytes = reinterpret_cast<unsigned char*>(out.data());
  const bool ok =
      EVP_DecryptUpdate(ctx.get(), outBytes, &written, reinterpret_cast<const unsigned char*>(cipherText.data()),
                        static_cast<int>(cipherText.size())) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), outBytes + written, &finalWritten) == 1;
  if (!ok) {
    OPENSSL_cleanse(out.data(), out.size());
    return false;
  }
  out.resize(static_cast<size_t>(written + finalWritten));
  plainText = std::move(out);
  return true;
}

}  // namespace qm_hls
