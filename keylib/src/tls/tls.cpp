// TLS 1.3 contexts and non-blocking I/O with deadlines over OpenSSL.
#include "keylib/tls/tls.h"

#include "keylib/linux/linux_network.h"
#include "keylib/tls/socket_bio.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include <cerrno>

namespace keylib::tls {
namespace {

// What to do after an OpenSSL call returned rc: retry (Ok), or stop.
IoStatus AfterCall(ssl_st* session, int fd, int rc, Deadline deadline) {
  const int error = SSL_get_error(session, rc);
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
    return WaitReady(fd, error == SSL_ERROR_WANT_WRITE, deadline) ? IoStatus::Ok : IoStatus::TimedOut;
  if (error == SSL_ERROR_ZERO_RETURN) return IoStatus::Closed;
  return IoStatus::Failed;
}

// The peer went away without a close notice: its end of the stream, or a
// reset. OpenSSL 3 calls the first an unexpected end of file; since 3.5 a
// broken pipe or reset met while reading (the read had a record to write
// first) comes as a protocol error from the system library.
bool WentAway(ssl_st* session, int rc) {
  const int error = SSL_get_error(session, rc);
  if (error == SSL_ERROR_SYSCALL) return true;
  if (error != SSL_ERROR_SSL) return false;
  const unsigned long last = ERR_peek_last_error();
  if (ERR_GET_LIB(last) == ERR_LIB_SYS) {
    const int reason = ERR_GET_REASON(last);
    return reason == EPIPE || reason == ECONNRESET;
  }
  return ERR_GET_REASON(last) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
}

// SSL_get_error reads this thread's error queue, which every session of the
// thread shares: each step starts with it empty, or an error left by another
// session's failure would pass for this call's.
Step StepAfter(ssl_st* session, int rc) {
  const int error = SSL_get_error(session, rc);
  if (error == SSL_ERROR_WANT_READ) return Step::WantRead;
  if (error == SSL_ERROR_WANT_WRITE) return Step::WantWrite;
  if (error == SSL_ERROR_ZERO_RETURN) return Step::Closed;
  return WentAway(session, rc) ? Step::Closed : Step::Failed;
}

// Stateless TLS 1.3 tickets: one after each handshake, valid for
// kTicketLifetime, sealed with keys that live as long as the context (a
// restarted service takes none of its old tickets). No early data is
// accepted, so nothing can be replayed.
void AllowResumption(ssl_ctx_st* context) {
  static constexpr unsigned char kSessionContext[] = "keytools key service";
  SSL_CTX_set_session_id_context(context, kSessionContext, sizeof kSessionContext - 1);
  SSL_CTX_set_num_tickets(context, 1);
  SSL_CTX_set_timeout(context, static_cast<long>(kTicketLifetime.count()));
  SSL_CTX_set_max_early_data(context, 0);
}

// A resumed session skips the check of the client's certificate: it must at
// least not have expired since it was checked.
bool ResumedPeerStillValid(ssl_st* session) {
  if (!SSL_is_server(session) || !SSL_session_reused(session)) return true;
  X509* peer = SSL_get0_peer_certificate(session);
  return peer != nullptr && X509_cmp_current_time(X509_get0_notAfter(peer)) > 0;
}

}  // namespace

bool WaitReady(int fd, bool forWrite, Deadline deadline) {
  return WaitUntilReady(fd, forWrite ? POLLOUT : POLLIN, deadline);
}

void ContextDeleter::operator()(ssl_ctx_st* context) const { SSL_CTX_free(context); }
void SessionDeleter::operator()(ssl_st* session) const { SSL_free(session); }
void TicketDeleter::operator()(ssl_session_st* ticket) const { SSL_SESSION_free(ticket); }

std::string LastErrorText() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "no further detail";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

Context MakeContext(Role role, const Files& files, std::string& error) {
  Context context(SSL_CTX_new(role == Role::Server ? TLS_server_method() : TLS_client_method()));
  if (!context) return (error = "no TLS context: " + LastErrorText()), nullptr;
  SSL_CTX_set_min_proto_version(context.get(), TLS1_3_VERSION);
  SSL_CTX_set_max_proto_version(context.get(), TLS1_3_VERSION);
  if (SSL_CTX_use_certificate_chain_file(context.get(), files.certificate.c_str()) != 1)
    return (error = "certificate " + files.certificate + ": " + LastErrorText()), nullptr;
  if (SSL_CTX_use_PrivateKey_file(context.get(), files.privateKey.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(context.get()) != 1)
    return (error = "private key " + files.privateKey + ": " + LastErrorText()), nullptr;
  if (SSL_CTX_load_verify_locations(context.get(), files.peerCa.c_str(), nullptr) != 1)
    return (error = "CA file " + files.peerCa + ": " + LastErrorText()), nullptr;
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  if (role == Role::Server) AllowResumption(context.get());
  // Tickets are stateless: the server stores no sessions, and a client keeps
  // its own copies (CopyTicket).
  SSL_CTX_set_session_cache_mode(context.get(), SSL_SESS_CACHE_OFF);
  return context;
}

Session NewSession(ssl_ctx_st* context, int fd, Role role, const std::string& peerName) {
  Session session(SSL_new(context));
  if (!session) return nullptr;
  BIO* socket = NewSocketBio(fd);
  if (socket == nullptr) return nullptr;
  SSL_set_bio(session.get(), socket, socket);  // one reference, taken by the session
  if (role == Role::Server) {
    SSL_set_accept_state(session.get());
    return session;
  }
  SSL_set_connect_state(session.get());
  X509_VERIFY_PARAM* param = SSL_get0_param(session.get());
  // A numeric address is checked against the certificate's IP entries, a name
  // against its DNS entries (and sent as the server name).
  if (X509_VERIFY_PARAM_set1_ip_asc(param, peerName.c_str()) != 1) {
    if (SSL_set1_host(session.get(), peerName.c_str()) != 1) return nullptr;
    SSL_set_tlsext_host_name(session.get(), peerName.c_str());
  }
  return session;
}

IoStatus Handshake(ssl_st* session, int fd, Deadline deadline) {
  for (;;) {
    const int rc = SSL_do_handshake(session);
    if (rc == 1) return ResumedPeerStillValid(session) ? IoStatus::Ok : IoStatus::Failed;
    const IoStatus next = AfterCall(session, fd, rc, deadline);
    if (next != IoStatus::Ok) return next == IoStatus::Closed ? IoStatus::Failed : next;
  }
}

ssl_session_st* ResumableSession(ssl_st* session) {
  ssl_session_st* current = SSL_get0_session(session);
  return current != nullptr && SSL_SESSION_is_resumable(current) == 1 ? current : nullptr;
}

Ticket CopyTicket(ssl_session_st* ticket) { return Ticket(SSL_SESSION_dup(ticket)); }

bool OfferTicket(ssl_st* session, ssl_session_st* ticket) {
  return SSL_set_session(session, ticket) == 1;
}

bool Resumed(ssl_st* session) { return SSL_session_reused(session) == 1; }

IoStatus ReadExact(ssl_st* session, int fd, std::span<uint8_t> buffer, Deadline deadline) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    std::size_t got = 0;
    const int rc = SSL_read_ex(session, buffer.data() + done, buffer.size() - done, &got);
    if (rc == 1) {
      done += got;
      continue;
    }
    const IoStatus next = AfterCall(session, fd, rc, deadline);
    if (next == IoStatus::Failed && done == 0 && WentAway(session, rc)) return IoStatus::Closed;
    if (next != IoStatus::Ok) return next;
  }
  return IoStatus::Ok;
}

IoStatus WriteAll(ssl_st* session, int fd, std::span<const uint8_t> bytes, Deadline deadline) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    std::size_t wrote = 0;
    const int rc = SSL_write_ex(session, bytes.data() + done, bytes.size() - done, &wrote);
    if (rc == 1) {
      done += wrote;
      continue;
    }
    const IoStatus next = AfterCall(session, fd, rc, deadline);
    if (next == IoStatus::Failed && done == 0 && WentAway(session, rc)) return IoStatus::Closed;
    if (next != IoStatus::Ok) return next == IoStatus::Closed ? IoStatus::Failed : next;
  }
  return IoStatus::Ok;
}

Step HandshakeStep(ssl_st* session) {
  ERR_clear_error();
  const int rc = SSL_do_handshake(session);
  if (rc == 1) return ResumedPeerStillValid(session) ? Step::Done : Step::Failed;
  const Step step = StepAfter(session, rc);
  return step == Step::Closed ? Step::Failed : step;
}

Step ReadSome(ssl_st* session, std::span<uint8_t> buffer, std::size_t& got) {
  got = 0;
  ERR_clear_error();
  const int rc = SSL_read_ex(session, buffer.data(), buffer.size(), &got);
  return rc == 1 ? Step::Done : StepAfter(session, rc);
}

bool TakeSocketDrained(ssl_st* session) { return TakeSocketBioDrained(SSL_get_rbio(session)); }

Step WriteSome(ssl_st* session, std::span<const uint8_t> bytes, std::size_t& wrote) {
  wrote = 0;
  ERR_clear_error();
  const int rc = SSL_write_ex(session, bytes.data(), bytes.size(), &wrote);
  return rc == 1 ? Step::Done : StepAfter(session, rc);
}

}  // namespace keylib::tls
