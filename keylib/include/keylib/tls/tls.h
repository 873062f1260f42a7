// TLS 1.3 with certificates on both ends (OpenSSL), shared by the library's
// TlsNetwork and lockserver. Each end presents its certificate and checks the
// other's against a CA file; nothing older than TLS 1.3 is spoken. Sockets
// are non-blocking; every call waits at most until its deadline.
//
// A server hands out a session ticket after each handshake; a client may
// offer the latest one it got from the same server on its next connection,
// which then resumes without the certificates' exchange and signatures. The
// client certificate checked at first stands for the resumed connection
// while it has not expired (the server checks that) and the ticket lives.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

struct ssl_st;
struct ssl_ctx_st;
struct ssl_session_st;

namespace keylib::tls {

using Deadline = std::chrono::steady_clock::time_point;
inline constexpr std::chrono::seconds kTicketLifetime{3600};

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
struct TicketDeleter {
  void operator()(ssl_session_st* ticket) const;
};
using Ticket = std::unique_ptr<ssl_session_st, TicketDeleter>;

enum class Role { Client, Server };
// nullptr with the reason in error when a file can't be loaded or the key
// doesn't fit the certificate.
Context MakeContext(Role role, const Files& files, std::string& error);
// A session on the socket; a client checks the server's name or address
// against its certificate.
Session NewSession(ssl_ctx_st* context, int fd, Role role, const std::string& peerName);

enum class IoStatus { Ok, Closed, TimedOut, Failed };
// A server refuses a resumed session whose client certificate has expired.
IoStatus Handshake(ssl_st* session, int fd, Deadline deadline);
// The session a client's connection would resume with now: its latest ticket
// (which arrives with the data read after the handshake); nullptr while it
// holds none. Borrowed: it lives as long as the connection holds it.
ssl_session_st* ResumableSession(ssl_st* session);
// A copy of a ticket to keep beyond its connection (whose failure or unclean
// end would otherwise mark it unusable).
Ticket CopyTicket(ssl_session_st* ticket);
// Before the handshake: offers the ticket (from the same server) for resumption.
bool OfferTicket(ssl_st* session, ssl_session_st* ticket);
// After the handshake: whether it resumed an earlier session.
bool Resumed(ssl_st* session);
// Closed: the peer went away before the first byte was read or written.
IoStatus ReadExact(ssl_st* session, int fd, std::span<uint8_t> buffer, Deadline deadline);
IoStatus WriteAll(ssl_st* session, int fd, std::span<const uint8_t> bytes, Deadline deadline);

// The same calls one step at a time, for a caller that waits for the socket
// itself (an event loop): each either completes or says which readiness it
// waits for. Closed: the peer went away before the first byte.
enum class Step { Done, WantRead, WantWrite, Closed, Failed };
Step HandshakeStep(ssl_st* session);
// Done with got > 0 bytes (at most buffer's size).
Step ReadSome(ssl_st* session, std::span<uint8_t> buffer, std::size_t& got);
// Done with wrote > 0 bytes. After WantRead or WantWrite, the next call must
// offer the same bytes again.
Step WriteSome(ssl_st* session, std::span<const uint8_t> bytes, std::size_t& wrote);
// Whether the session read its socket dry since the last call: what it
// holds itself aside (SSL_has_pending), more comes with the next readiness.
bool TakeSocketDrained(ssl_st* session);

// Waits until fd is readable (forWrite false) or writable; false when the
// deadline passed or poll failed.
bool WaitReady(int fd, bool forWrite, Deadline deadline);
// The last OpenSSL error of this thread as text (for a log line), emptied.
std::string LastErrorText();

}  // namespace keylib::tls
