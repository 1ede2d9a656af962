// SHA-1 on Windows: the system's own, through bcrypt, into a hash object kept in the object's
// own state. The provider is opened once a process, when the first hash starts.
#include <windows.h>
// bcrypt.h needs windows.h before it.
#include <bcrypt.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>

#include "platform/hashing.h"

namespace {

// The state: the hash's handle, then the object bcrypt keeps the hash in.
struct HashState {
  BCRYPT_HASH_HANDLE handle;
  alignas(16) UCHAR object[Sha1::kStateSize - 16];
};
static_assert(sizeof(HashState) <= Sha1::kStateSize, "the hash's handle and object fit the state");

BCRYPT_ALG_HANDLE provider = nullptr;
DWORD objectSize = 0;
int providerError = 0;
// The provider is opened once, by whichever thread hashes first: the workers of --jobs hash
// at once.
INIT_ONCE providerOnce = INIT_ONCE_STATIC_INIT;

bool succeeded(NTSTATUS status) {
  return status >= 0;
}

BOOL CALLBACK openProviderOnce(PINIT_ONCE, PVOID, PVOID*) {
  BCRYPT_ALG_HANDLE opened = nullptr;
  if (!succeeded(BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA1_ALGORITHM, nullptr, 0))) {
    providerError = ENOSYS;
    return TRUE;
  }
  DWORD size = 0;
  ULONG got = 0;
  if (!succeeded(BCryptGetProperty(opened, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&size),
                                   sizeof size, &got, 0)) ||
      got != sizeof size) {
    BCryptCloseAlgorithmProvider(opened, 0);
    providerError = EIO;
    return TRUE;
  }
  provider = opened;
  objectSize = size;
  return TRUE;
}

// Opens the SHA-1 provider and asks the size of its hash objects, once: 0 or the errno.
int openProvider() {
  InitOnceExecuteOnce(&providerOnce, openProviderOnce, nullptr, nullptr);
  return providerError;
}

// A hash state begun in the object's room for it.
HashState* newStateIn(unsigned char* room) {
  return new (room) HashState();
}

HashState& stateOf(unsigned char* state) {
  return *std::launder(reinterpret_cast<HashState*>(state));
}

}  // namespace

Sha1::Sha1() {
  start();
}

Sha1::~Sha1() {
  release();
}

int Sha1::start() {
  release();
  error_ = openProvider();
  if (error_ != 0) {
    return error_;
  }
  HashState* const hash = newStateIn(state_);
  if (objectSize > sizeof hash->object) {
    error_ = ENOMEM;
    return error_;
  }
  if (!succeeded(
          BCryptCreateHash(provider, &hash->handle, hash->object, objectSize, nullptr, 0, 0))) {
    error_ = EIO;
    return error_;
  }
  open_ = true;
  return 0;
}

void Sha1::add(const uint8_t* bytes, size_t length) {
  // bcrypt takes a 32-bit length.
  constexpr size_t kMaxChunk = 0x40000000U;
  while (open_ && length > 0) {
    const size_t chunk = length > kMaxChunk ? kMaxChunk : length;
    if (!succeeded(BCryptHashData(stateOf(state_).handle, const_cast<PUCHAR>(bytes),
                                  static_cast<ULONG>(chunk), 0))) {
      release();
      error_ = EIO;
      return;
    }
    bytes += chunk;
    length -= chunk;
  }
}

int Sha1::digest(uint8_t out[kSha1DigestSize]) {
  if (!open_) {
    std::memset(out, 0, kSha1DigestSize);
    return error_ != 0 ? error_ : EINVAL;
  }
  const bool finished =
      succeeded(BCryptFinishHash(stateOf(state_).handle, out, kSha1DigestSize, 0));
  if (!finished) {
    std::memset(out, 0, kSha1DigestSize);
    release();
    error_ = EIO;
    return error_;
  }
  // A finished hash takes no more bytes: the next digest gets a hash of its own.
  start();
  return 0;
}

size_t Sha1::stateSizeNeeded() {
  if (openProvider() != 0) {
    return 0;
  }
  return offsetof(HashState, object) + objectSize;
}

void Sha1::release() {
  if (open_) {
    BCryptDestroyHash(stateOf(state_).handle);
    open_ = false;
  }
}
