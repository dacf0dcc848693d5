#include "formats/sha256.h"

#include <openssl/evp.h>

#include "base/escape.h"

struct Sha256::Context {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  // OpenSSL failed on the way (out of memory): no digest is given, rather
  // than a wrong one.
  bool failed = false;
  ~Context() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : ctx_(std::make_unique<Context>()) { reset(); }

Sha256::~Sha256() = default;

void Sha256::reset() {
  ctx_->failed = ctx_->md == nullptr || EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr) != 1;
}

void Sha256::update(const void* data, size_t size) {
  if (ctx_->failed || size == 0) return;
  ctx_->failed = EVP_DigestUpdate(ctx_->md, data, size) != 1;
}

std::string Sha256::hex() const {
  if (ctx_->failed) return "";
  // The running digest goes on; only a copy is finished.
  Context copy;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (copy.md == nullptr || EVP_MD_CTX_copy_ex(copy.md, ctx_->md) != 1 ||
      EVP_DigestFinal_ex(copy.md, digest, &length) != 1) {
    return "";
  }
  std::string out;
  escape::appendHex(out, digest, length);
  return out;
}
