// OpenSSL's own socket BIO writes with write(), which raises SIGPIPE when the
// peer has gone; holding the signal back around every call costs four system
// calls. This BIO sends with MSG_NOSIGNAL instead, so a TLS connection never
// raises the signal, whatever the process does with it.
#pragma once

struct bio_st;

namespace keylib::tls {

// A new BIO on the (non-blocking) socket, which it doesn't own; nullptr when
// OpenSSL has no memory for it.
bio_st* NewSocketBio(int fd);
// Whether a read since the last call took everything the socket held (it
// got less than it asked for): more bytes come with the next readiness.
bool TakeSocketBioDrained(bio_st* bio);

}  // namespace keylib::tls
