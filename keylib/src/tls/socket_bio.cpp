// A stream BIO over a socket: recv, and send with MSG_NOSIGNAL.
#include "keylib/tls/socket_bio.h"

#include <openssl/bio.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

namespace keylib::tls {
namespace {

struct SocketState {
  int fd;
  bool drained = false;  // the last recv took less than it asked for
};

SocketState& State(BIO* bio) { return *static_cast<SocketState*>(BIO_get_data(bio)); }
int Descriptor(BIO* bio) { return State(bio).fd; }

bool ShouldRetry(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

int Write(BIO* bio, const char* data, int size) {
  BIO_clear_retry_flags(bio);
  const ssize_t sent = ::send(Descriptor(bio), data, static_cast<size_t>(size), MSG_NOSIGNAL);
  if (sent < 0 && ShouldRetry(errno)) BIO_set_retry_write(bio);
  return static_cast<int>(sent);
}

int Read(BIO* bio, char* data, int size) {
  BIO_clear_retry_flags(bio);
  const ssize_t got = ::recv(Descriptor(bio), data, static_cast<size_t>(size), 0);
  State(bio).drained = got < size;
  if (got < 0 && ShouldRetry(errno)) BIO_set_retry_read(bio);
  if (got == 0) BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
  return static_cast<int>(got);
}

long Control(BIO* bio, int command, long, void* pointer) {
  switch (command) {
    case BIO_CTRL_FLUSH: return 1;
    case BIO_CTRL_EOF: return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0;
    case BIO_C_GET_FD:
      if (pointer != nullptr) *static_cast<int*>(pointer) = Descriptor(bio);
      return Descriptor(bio);
    default: return 0;
  }
}

int Destroy(BIO* bio) {
  delete static_cast<SocketState*>(BIO_get_data(bio));
  BIO_set_data(bio, nullptr);
  return 1;
}

int Puts(BIO* bio, const char* text) { return Write(bio, text, static_cast<int>(std::strlen(text))); }

// Made once (a static's first use is safe from any thread), shared by every
// connection, and kept for the life of the process.
const BIO_METHOD* Method() {
  static BIO_METHOD* const method = []() -> BIO_METHOD* {
    const int index = BIO_get_new_index();
    if (index < 0) return nullptr;
    BIO_METHOD* m = BIO_meth_new(index | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "keylib socket");
    if (m == nullptr) return m;
    BIO_meth_set_write(m, Write);
    BIO_meth_set_read(m, Read);
    BIO_meth_set_puts(m, Puts);
    BIO_meth_set_ctrl(m, Control);
    BIO_meth_set_destroy(m, Destroy);
    return m;
  }();
  return method;
}

}  // namespace

bio_st* NewSocketBio(int fd) {
  const BIO_METHOD* method = Method();
  BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
  if (bio == nullptr) return nullptr;
  BIO_set_data(bio, new (std::nothrow) SocketState{fd});
  if (BIO_get_data(bio) == nullptr) {
    BIO_free(bio);
    return nullptr;
  }
  BIO_set_init(bio, 1);
  return bio;
}

bool TakeSocketBioDrained(bio_st* bio) {
  if (BIO_get_data(bio) == nullptr) return false;
  const bool drained = State(bio).drained;
  State(bio).drained = false;
  return drained;
}

}  // namespace keylib::tls
