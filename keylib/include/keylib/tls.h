// TLS 1.3 with certificates on both ends (OpenSSL), shared by the library's
// TlsNetwork and lockserver. Each end presents its certificate and checks the
// other's against a CA file; nothing older than TLS 1.3 is spoken. Sockets
// are non-blocking; every call waits at most until its deadline.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

struct ssl_st;
struct ssl_ctx_st;

namespace keylib::tls {

using Deadline = std::chrono::steady_clock::time_point;

struct Files {
  std::string certificate;  // this end's certificate chain, PEM
  std::string privateKey;   // its private key, PEM
  std::string peerCa;       // the CA the other end's certificate must chain to, PEM
};

struct ContextDeleter {
  void operator()(ssl_ctx_st* context) const;
};
using Context = std::unique_ptr<ssl_ctx_st, ContextDeleter>;
struct SessionDeleter {
  void operator()(ssl_st* session) const;
};
using Session = std::unique_ptr<ssl_st, SessionDeleter>;

enum class Role { Client, Server };
// nullptr with the reason in error when a file can't be loaded or the key
// doesn't fit the certificate.
Context MakeContext(Role role, const Files& files, std::string& error);
// A session on the socket; a client checks the server's name or address
// against its certificate.
Session NewSession(ssl_ctx_st* context, int fd, Role role, const std::string& peerName);

enum class IoStatus { Ok, Closed, TimedOut, Failed };
IoStatus Handshake(ssl_st* session, int fd, Deadline deadline);
IoStatus ReadExact(ssl_st* session, int fd, std::span<uint8_t> buffer, Deadline deadline);
IoStatus WriteAll(ssl_st* session, int fd, std::span<const uint8_t> bytes, Deadline deadline);
// Waits until fd is readable (forWrite false) or writable; false when the
// deadline passed or poll failed.
bool WaitReady(int fd, bool forWrite, Deadline deadline);
// The last OpenSSL error of this thread as text (for a log line), emptied.
std::string LastErrorText();

}  // namespace keylib::tls
