// Sarvek: TLS sessions on OpenSSL 3 (see sarvek.h).
#include "platform/sarvek/sarvek.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/base/osfile.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/quillet.h"

namespace {

// Runs TLS sessions over sockets that the caller owns. One server and one client context are
// shared under g_lock, built on first use from the files in the private data folder and replaced
// whole on reload. A session is made under that lock, but its handshake and later traffic run
// outside it, so a slow peer holds up only its own thread. The sockets are non-blocking: each
// OpenSSL call that cannot go on is followed by a poll with a deadline and then repeated.
// Certificate generation writes a new key and certificate and loads them through the same reload
// path.
constexpr const char* kCertFile = "SSLCERT.PEM";
constexpr const char* kKeyFile = "SSLKEY.PEM";
constexpr const char* kTrustFile = "CACERTS.PEM";
constexpr int kIoTimeoutMs = 120000;

std::mutex g_lock;              // guards the contexts below
SSL_CTX* g_server = nullptr;    // with the server certificate, or none
SSL_CTX* g_client = nullptr;
// Set again with each server context, under g_lock; true is also the value while no certificate is
// loaded.
bool g_selfSigned = true;
// Atomic because it is set and read without g_lock; a handshake reads it once, at its start.
std::atomic<int> g_handshakeMs{30000};

// Options for the next client session of this thread.
thread_local std::string t_host;
// Like t_host, consumed by the thread's next sslInitSession, which puts the default (verify) back.
thread_local int t_verify = 1;

struct Session {
  SSL* ssl = nullptr;
  // Borrowed from the caller: freeing the session never closes it.
  int fd = -1;
  // The socket's flags from before O_NONBLOCK was added, put back by DestroySession.
  int savedFlags = 0;
};

// Ends with a slash, so callers append a file name directly.
std::string PrivateDir() {
  char buf[4096] = {0};
  GetPrivateDataDirectory(buf);
  return osf::WithSlash(buf);
}

void PutText(char* out, const std::string& text) {
  if (!out) return;
  // Longer text is cut to leave room for the terminator: 600 characters give 511 bytes and a null
  // at out[511].
  size_t n = text.size() < kSslTextSize - 1 ? text.size() : kSslTextSize - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// The OpenSSL error queue as one line (emptied).
std::string ErrorQueueText() {
  std::string text;
  unsigned long e;
  // Each call removes the oldest entry of this thread's queue, so the loop ends with the queue
  // empty and the causes in the order they arose.
  while ((e = ERR_get_error()) != 0) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!text.empty()) text += "; ";
    text += buf;
  }
  return text;
}

void IgnoreSigpipe() {
  struct sigaction sa;
  // The signal setting belongs to the whole process, so a handler the program installed itself is
  // left alone.
  if (::sigaction(SIGPIPE, nullptr, &sa) == 0 && sa.sa_handler == SIG_DFL) ::signal(SIGPIPE, SIG_IGN);
}

SSL_CTX* NewContext(bool server) {
  SSL_CTX* ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
  if (!ctx) return nullptr;
  // Many peers close without the close alert; the framing of what they
  // send (lengths, chunks) tells completeness.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  // Lets a repeated SSL_write pass the same bytes at another address; by default OpenSSL refuses
  // such a retry.
  SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  return ctx;
}

// Loads SSLCERT.PEM / SSLKEY.PEM into a fresh server context and puts it in
// place; the old one stays alive for the sessions that hold it. Caller
// holds g_lock.
bool LoadServerContextLocked() {
  std::string dir = PrivateDir();
  std::string cert = osf::FindFileNoCase(dir, kCertFile);
  std::string key = osf::FindFileNoCase(dir, kKeyFile);
  SSL_CTX* ctx = nullptr;
  // With either file absent ctx stays null and still takes the old context's place, so server
  // sessions are refused from then on.
  if (!cert.empty() && !key.empty()) {
    ctx = NewContext(true);
    // The certificate goes in before the key, and the last check confirms that the two belong
    // together. A mismatched pair is dropped here instead of failing in each handshake.
    if (ctx && (SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1 ||
                SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1 ||
                SSL_CTX_check_private_key(ctx) != 1)) {
      SSL_CTX_free(ctx);
      ctx = nullptr;
    }
    ERR_clear_error();
  }
  // This drops only our reference. Sessions made from the old context hold their own, so it is
  // freed when the last of them ends.
  if (g_server) SSL_CTX_free(g_server);
  g_server = ctx;
  g_selfSigned = true;
  if (ctx) {
    X509* x = SSL_CTX_get0_certificate(ctx);
    // The 1 asks for the signature to be checked with the certificate's own key, beyond comparing
    // issuer and subject names.
    g_selfSigned = x && X509_self_signed(x, 1) == 1;
  }
  return ctx != nullptr;
}

// Makes the client context: the system's trusted authorities plus
// CACERTS.PEM of the private data folder. Caller holds g_lock.
bool LoadClientContextLocked() {
  SSL_CTX* ctx = NewContext(false);
  // Unlike the server side, a failure here keeps the old context in place.
  if (!ctx) return false;
  SSL_CTX_set_default_verify_paths(ctx);
  std::string trust = osf::FindFileNoCase(PrivateDir(), kTrustFile);
  // Adds to the system's authorities already in the store and does not replace them; a missing
  // file is no error.
  if (!trust.empty()) SSL_CTX_load_verify_locations(ctx, trust.c_str(), nullptr);
  ERR_clear_error();
  if (g_client) SSL_CTX_free(g_client);
  g_client = ctx;
  return true;
}

// First use: OpenSSL, SIGPIPE and both contexts. Caller holds g_lock.
bool InitLocked() {
  // g_client marks the library as initialised. g_server cannot, because it is null whenever no
  // certificate is installed. After sslTermLib the next use comes through here again.
  if (g_client) return true;
  if (OPENSSL_init_ssl(0, nullptr) != 1) return false;
  IgnoreSigpipe();
  if (!LoadClientContextLocked()) return false;
  LoadServerContextLocked();
  return true;
}

long long NowMs() { return static_cast<long long>(MonotonicMs()); }

// Waits until the socket is ready for what OpenSSL asked; false on time-out
// or error.
bool WaitFor(int fd, int sslError, long long deadline) {
  for (;;) {
    // Worked out anew on each turn, so a wait broken by a signal goes on with the time that is
    // left and does not start over.
    long long left = deadline - NowMs();
    if (left <= 0) return false;
    // The direction comes from OpenSSL, not from the caller's operation: a read may have to write
    // first, and the reverse.
    struct pollfd p = {fd, static_cast<short>(sslError == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    // An error or hang-up on the socket also counts as ready; the repeated OpenSSL call then
    // reports it.
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

// Returns null with the reason in why, or a session whose socket is already non-blocking. The lock
// is released on return, before the handshake starts.
Session* NewSession(int sock, bool server, std::string& why) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (!InitLocked()) {
    why = "TLS library could not be initialised";
    return nullptr;
  }
  SSL_CTX* ctx = server ? g_server : g_client;
  if (!ctx) {
    why = "No server certificate is installed";
    return nullptr;
  }
  SSL* ssl = SSL_new(ctx);  // holds its own reference to ctx
  if (!ssl) {
    why = "Unable to create TLS session: " + ErrorQueueText();
    return nullptr;
  }
  // Reading the flags also tests the descriptor, and it must come before O_NONBLOCK is set or the
  // original state would be lost.
  int flags = ::fcntl(sock, F_GETFL);
  if (flags < 0 || SSL_set_fd(ssl, sock) != 1) {
    SSL_free(ssl);
    ERR_clear_error();
    why = "Invalid socket for TLS session";
    return nullptr;
  }
  ::fcntl(sock, F_SETFL, flags | O_NONBLOCK);
  Session* s = new Session;
  s->ssl = ssl;
  s->fd = sock;
  s->savedFlags = flags;
  return s;
}

// sendAlert is false after a failed handshake, when there is no established session to close. A
// null session is accepted and ignored.
void DestroySession(Session* s, bool sendAlert) {
  if (!s) return;
  if (sendAlert) SSL_shutdown(s->ssl);  // best effort, never waits
  SSL_free(s->ssl);
  ::fcntl(s->fd, F_SETFL, s->savedFlags);
  ERR_clear_error();
  delete s;
}

bool Handshake(Session* s, bool server, std::string& why) {
  // One deadline covers the whole handshake, so a peer that sends a few bytes at a time cannot
  // extend it.
  long long deadline = NowMs() + g_handshakeMs.load();
  for (;;) {
    // SSL_get_error also looks at this thread's error queue; an entry left by an earlier call
    // could make a plain "want read" look like a failure.
    ERR_clear_error();
    // Cleared so that a zero after the call means the peer closed, not that a system call failed.
    errno = 0;
    int r = server ? SSL_accept(s->ssl) : SSL_connect(s->ssl);
    if (r == 1) return true;
    int e = SSL_get_error(s->ssl, r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      if (!WaitFor(s->fd, e, deadline)) {
        why = "TLS handshake timed out";
        return false;
      }
      continue;
    }
    if (!server) {
      // Asked before the error queue because it names the exact reason, such as an expired
      // certificate. The server side requests no client certificate, so it has nothing to ask.
      long v = SSL_get_verify_result(s->ssl);
      if (v != X509_V_OK) {
        why = std::string("Certificate verification failed: ") + X509_verify_cert_error_string(v);
        ERR_clear_error();
        return false;
      }
    }
    std::string queue = ErrorQueueText();
    if (!queue.empty())
      why = "TLS handshake failed: " + queue;
    else if (e == SSL_ERROR_SYSCALL && errno != 0)
      why = std::string("TLS handshake failed: ") + std::strerror(errno);
    else
      why = "TLS handshake failed: connection closed by the peer";
    return false;
  }
}

std::string SessionInfo(Session* s) {
  const char* cipher = SSL_get_cipher_name(s->ssl);
  return std::string("Using ") + SSL_get_version(s->ssl) + ", cipher " + (cipher ? cipher : "none");
}

// The host becomes part of the extension text "DNS:host", in which a comma starts another entry.
// "a.example,DNS:b.example" would give two names, so it is refused. The colon is let through for
// IPv6 addresses and the asterisk for wildcard names.
bool ValidHostName(const std::string& h) {
  if (h.empty() || h.size() > 253) return false;
  for (char c : h) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '-' || c == '_' || c == '*' || c == ':';
    if (!ok) return false;
  }
  return true;
}

bool IsIPLiteral(const std::string& h) {
  // Sixteen bytes hold the longer, IPv6 form; only the result of the parse is used.
  unsigned char buf[16];
  return ::inet_pton(AF_INET, h.c_str(), buf) == 1 || ::inet_pton(AF_INET6, h.c_str(), buf) == 1;
}

bool AddExtension(X509* x, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is given as both issuer and subject because it signs itself. The "hash" value
  // is computed from its public key, which must therefore be set already.
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) return false;
  bool ok = X509_add_ext(x, ext, -1) == 1;
  // X509_add_ext stores a copy, so ours is freed in either case.
  X509_EXTENSION_free(ext);
  return ok;
}

std::string BioText(BIO* bio) {
  char* p = nullptr;
  long n = BIO_get_mem_data(bio, &p);
  // The bytes belong to the BIO and carry no terminator, so they are copied by length before the
  // BIO is freed.
  return n > 0 ? std::string(p, static_cast<size_t>(n)) : std::string();
}

// Writes the private key readable by the owner only, under a temporary name,
// then renames it into place.
bool WriteKeyFile(const std::string& path, const std::string& pem) {
  // The temporary file goes into the target's own folder, as a rename cannot cross file systems:
  // "/data/SSLKEY.PEM" gives "/data/".
  std::string dir = path.substr(0, path.rfind('/') + 1);
  std::string temp = osf::TempNameIn(dir);
  // O_EXCL refuses a name that already exists, and the mode applies from creation, so the key is
  // at no moment readable by others.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::fchmod(fd, 0600);
  bool ok = true;
  // A write may take only part of the data; done advances by what was taken, and an interrupted
  // call is repeated.
  for (size_t done = 0; ok && done < pem.size();) {
    ssize_t w = ::write(fd, pem.data() + done, pem.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) ok = false;
    else done += static_cast<size_t>(w);
  }
  // close stands first so that it runs even when a write has failed; its own error also counts as
  // failure.
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = osf::PublishFile(temp, path);
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

// Each step runs only if those before it succeeded, and the outputs are set only at the end. The
// cleanup runs on every path, since the OpenSSL free functions accept null.
bool MakeSelfSigned(const std::string& host, std::string& certPem, std::string& keyPem) {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* x = X509_new();
  BIGNUM* serial = BN_new();
  BIO* certBio = BIO_new(BIO_s_mem());
  BIO* keyBio = BIO_new(BIO_s_mem());
  bool ok = key && x && serial && certBio && keyBio;
  if (ok) {
    // At most 63 random bits keep the serial positive and within eight bytes. Version value 2
    // means X.509 v3, which extensions require. Validity starts 3600 seconds back, so a client
    // whose clock is up to an hour slow accepts the certificate.
    ok = BN_rand(serial, 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
         BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(x)) != nullptr && X509_set_version(x, 2) == 1 &&
         X509_gmtime_adj(X509_getm_notBefore(x), -3600) != nullptr &&
         X509_gmtime_adj(X509_getm_notAfter(x), 3650L * 86400) != nullptr && X509_set_pubkey(x, key) == 1;
  }
  if (ok) {
    // Points into x and is not freed here. Copying the same name into the issuer field is what
    // makes the certificate self-issued.
    X509_NAME* name = X509_get_subject_name(x);
    std::string cn = host.size() > 64 ? host.substr(0, 64) : host;  // CN is at most 64 characters
    ok = X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                    reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0) == 1 &&
         X509_set_issuer_name(x, name) == 1;
  }
  if (ok) {
    std::string san = (IsIPLiteral(host) ? "IP:" : "DNS:") + host;
    ok = AddExtension(x, NID_basic_constraints, "critical,CA:FALSE") &&
         AddExtension(x, NID_subject_key_identifier, "hash") &&
         AddExtension(x, NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
         AddExtension(x, NID_ext_key_usage, "serverAuth") && AddExtension(x, NID_subject_alt_name, san);
  }
  // Signing comes last, because the signature covers the names, dates, key and extensions set
  // above.
  if (ok) ok = X509_sign(x, key, EVP_sha256()) > 0;
  if (ok) ok = PEM_write_bio_X509(certBio, x) == 1 &&
               PEM_write_bio_PrivateKey(keyBio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  if (ok) {
    certPem = BioText(certBio);
    keyPem = BioText(keyBio);
  }
  BIO_free(certBio);
  BIO_free(keyBio);
  BN_free(serial);
  X509_free(x);
  EVP_PKEY_free(key);
  ERR_clear_error();
  return ok;
}

}  // namespace

extern "C" {

// Each call (re)reads the certificate files, so a new pair or trust list
// takes effect without a restart of the library.
int sslInitLib(void) {
  std::lock_guard<std::mutex> hold(g_lock);
  // InitLocked returns at once when the contexts exist, so the loads that follow are what reads
  // changed files on a later call.
  if (!InitLocked() || !LoadClientContextLocked()) return 0;
  LoadServerContextLocked();  // a server certificate is optional
  return 1;
}

// Living sessions keep their context through their own reference; only new sessions need a fresh
// initialisation.
void sslTermLib(void) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_server) SSL_CTX_free(g_server);
  if (g_client) SSL_CTX_free(g_client);
  g_server = nullptr;
  g_client = nullptr;
}

int sslServerCertExists(void) {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_server != nullptr;
}

int sslSignedCertExists(void) {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_server != nullptr && !g_selfSigned;
}

int sslGenerateCertificate(const char* hostName) {
  std::string host = hostName ? hostName : "";
  if (host.empty()) {
    char buf[256] = {0};
    // One byte is held back because a name that is cut may come without a terminator; the zeroed
    // buffer supplies it.
    if (::gethostname(buf, sizeof buf - 1) == 0) host = buf;
  }
  if (!ValidHostName(host)) return 0;
  std::lock_guard<std::mutex> hold(g_lock);
  if (!InitLocked()) return 0;
  std::string certPem, keyPem;
  if (!MakeSelfSigned(host, certPem, keyPem)) return 0;
  std::string dir = PrivateDir();
  // An existing file is reused under its own spelling: with "sslcert.pem" present, that file is
  // replaced and no second one appears beside it.
  std::string certPath = osf::FindFileNoCase(dir, kCertFile);
  std::string keyPath = osf::FindFileNoCase(dir, kKeyFile);
  if (certPath.empty()) certPath = dir + kCertFile;
  if (keyPath.empty()) keyPath = dir + kKeyFile;
  // g_lock is held across both writes and the reload, so no other load in this process sees a new
  // key beside the old certificate.
  if (!WriteKeyFile(keyPath, keyPem) || !osf::WriteFileAtomic(certPath, certPem)) return 0;
  return LoadServerContextLocked() ? 1 : 0;
}

SSLSession sslAcceptSession(int sock, char* errText) {
  PutText(errText, "");
  std::string why;
  Session* s = NewSession(sock, true, why);
  if (s && !Handshake(s, true, why)) {
    DestroySession(s, false);
    s = nullptr;
  }
  if (!s) PutText(errText, why);
  return s;
}

SSLSession sslInitSession(int sock, char* infoText) {
  // The options are taken and reset before anything can fail, so a failed session uses them up
  // too.
  std::string host = t_host;
  int verify = t_verify;
  t_host.clear();  // the options hold for one session
  t_verify = 1;
  PutText(infoText, "");
  std::string why;
  Session* s = NewSession(sock, false, why);
  if (s) {
    // Must come before the handshake, which checks the chain; with SSL_VERIFY_NONE the handshake
    // goes on whatever the check finds.
    SSL_set_verify(s->ssl, verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
    if (!host.empty()) {
      // Server name indication carries DNS names only, so an address is not sent.
      if (!IsIPLiteral(host)) SSL_set_tlsext_host_name(s->ssl, host.c_str());
      if (verify) {
        X509_VERIFY_PARAM* param = SSL_get0_param(s->ssl);
        // The expected address or name is set before the handshake, where OpenSSL compares it as
        // part of certificate verification.
        if (IsIPLiteral(host))
          X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
        else
          SSL_set1_host(s->ssl, host.c_str());
      }
    }
    if (!Handshake(s, false, why)) {
      DestroySession(s, false);
      s = nullptr;
    }
  }
  PutText(infoText, s ? SessionInfo(s) : why);
  return s;
}

void sslFreeSession(SSLSession session) { DestroySession(static_cast<Session*>(session), true); }

// Returns len once everything is written, 0 when the peer has closed the session and -1 on error
// or time-out. A len of 0 returns 0 without touching the session.
int sslSend(SSLSession session, const void* data, int len) {
  Session* s = static_cast<Session*>(session);
  if (!s || len < 0) return -1;
  const char* p = static_cast<const char*>(data);
  int done = 0;
  long long deadline = NowMs() + kIoTimeoutMs;
  while (done < len) {
    ERR_clear_error();
    int n = SSL_write(s->ssl, p + done, len - done);
    if (n > 0) {
      done += n;
      deadline = NowMs() + kIoTimeoutMs;
      continue;
    }
    int e = SSL_get_error(s->ssl, n);
    if (e == SSL_ERROR_ZERO_RETURN) return 0;
    if ((e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) && WaitFor(s->fd, e, deadline)) continue;
    ERR_clear_error();
    return -1;
  }
  return done;
}

// Returns as soon as some bytes arrive, possibly fewer than len, so callers loop until their
// message is complete. A len of 0 is an error here, unlike in sslSend.
int sslRecv(SSLSession session, void* data, int len) {
  Session* s = static_cast<Session*>(session);
  if (!s || len <= 0) return -1;
  long long deadline = NowMs() + kIoTimeoutMs;
  for (;;) {
    ERR_clear_error();
    errno = 0;
    int n = SSL_read(s->ssl, data, len);
    if (n > 0) return n;
    int e = SSL_get_error(s->ssl, n);
    if (e == SSL_ERROR_ZERO_RETURN) return 0;
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      if (WaitFor(s->fd, e, deadline)) continue;
      return -1;
    }
    if (e == SSL_ERROR_SYSCALL && errno == 0) return 0;  // plain end of stream
    ERR_clear_error();
    return -1;
  }
}

// These bytes have already left the socket, so poll does not report them; a caller that waits on
// the socket has to ask here first.
int sslDataPending(SSLSession session) {
  Session* s = static_cast<Session*>(session);
  return s ? SSL_pending(s->ssl) : 0;
}

// Each call replaces both options: a null host also clears a name set earlier.
void sslSetClientOptions(const char* hostName, int verifyPeer) {
  t_host = hostName ? hostName : "";
  t_verify = verifyPeer ? 1 : 0;
}

void sslSetHandshakeTimeout(int milliseconds) { g_handshakeMs = milliseconds < 100 ? 100 : milliseconds; }

}  // extern "C"
