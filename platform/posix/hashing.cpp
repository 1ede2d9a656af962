// SHA-1 on POSIX systems: nettle's, its context kept in the object's own state.
#include <nettle/sha1.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/hashing.h"

namespace {

static_assert(sizeof(sha1_ctx) <= Sha1::kStateSize, "nettle's SHA-1 context fits the state");
static_assert(alignof(sha1_ctx) <= 16, "the state is aligned for nettle's SHA-1 context");

}  // namespace

Sha1::Sha1() {
  start();
}

Sha1::~Sha1() {
  release();
}

// nettle can't fail: a started context always gives its digest.
int Sha1::start() {
  sha1_init(new (state_) sha1_ctx);
  open_ = true;
  error_ = 0;
  return 0;
}

void Sha1::add(const uint8_t* bytes, size_t length) {
  if (open_ && length > 0) {
    sha1_update(std::launder(reinterpret_cast<sha1_ctx*>(state_)), length, bytes);
  }
}

int Sha1::digest(uint8_t out[kSha1DigestSize]) {
  if (!open_) {
    std::memset(out, 0, kSha1DigestSize);
    return error_ != 0 ? error_ : EINVAL;
  }
  // nettle's digest starts the context again from no bytes.
  sha1_digest(std::launder(reinterpret_cast<sha1_ctx*>(state_)), kSha1DigestSize, out);
  return 0;
}

size_t Sha1::stateSizeNeeded() {
  return sizeof(sha1_ctx);
}

void Sha1::release() {
  open_ = false;
}
