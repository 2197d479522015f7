/*
 * Carries the bytes of one SMTP connection over a connected socket, in the clear until StartTls
 * puts an OpenSSL session on it and through that session afterwards. ReadByte and Send pick the
 * path by whether m_ssl is null. BeginWait stores a deadline, and Arm turns what is left of it
 * into the socket's receive timeout, so BeginWait must come before the first ReadByte; StartTls
 * calls it itself for the handshake. OpenSSL is reached only through the function table that
 * LoadSsl fills once.
 */
#include "sender/channel.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <type_traits>

namespace quillet {

namespace {

// libssl is loaded when a session first needs TLS, so that a plain session starts as fast
// as it did before TLS and TLS always comes from the system's current libssl.
struct Ssl {
    const SSL_METHOD* (*TLS_client_method)();
    SSL_CTX* (*SSL_CTX_new)(const SSL_METHOD*);
    void (*SSL_CTX_free)(SSL_CTX*);
    long (*SSL_CTX_ctrl)(SSL_CTX*, int, long, void*);
    void (*SSL_CTX_set_verify)(SSL_CTX*, int, SSL_verify_cb);
    int (*SSL_CTX_set_default_verify_paths)(SSL_CTX*);
    SSL* (*SSL_new)(SSL_CTX*);
    void (*SSL_free)(SSL*);
    int (*SSL_set_fd)(SSL*, int);
    X509_VERIFY_PARAM* (*SSL_get0_param)(SSL*);
    int (*X509_VERIFY_PARAM_set1_ip_asc)(X509_VERIFY_PARAM*, const char*);
    void (*SSL_set_hostflags)(SSL*, unsigned int);
    int (*SSL_set1_host)(SSL*, const char*);
    long (*SSL_ctrl)(SSL*, int, long, void*);
    int (*SSL_connect)(SSL*);
    int (*SSL_get_error)(const SSL*, int);
    long (*SSL_get_verify_result)(const SSL*);
    const char* (*X509_verify_cert_error_string)(long);
    unsigned long (*ERR_peek_last_error)();
    void (*ERR_error_string_n)(unsigned long, char*, size_t);
    int (*SSL_read)(SSL*, void*, int);
    int (*SSL_write)(SSL*, const void*, int);
    int (*SSL_shutdown)(SSL*);
};

// The table, or null when libssl 3 cannot be loaded or lacks a function.
const Ssl* LoadSsl() {
    // The static initializer runs once, even with several threads, and its outcome is kept: after
    // a failed load, later calls return null without trying again. The library is never unloaded,
    // so the pointers stay valid.
    static const Ssl* loaded = []() -> const Ssl* {
        void* library = dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return nullptr;
        static Ssl table;
        bool complete = true;
        const auto bind = [&](auto& slot, const char* name) {
            void* symbol = dlsym(library, name);
            complete = complete && symbol != nullptr;
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
        };
// Field and symbol share one spelling, so a new function needs a field with its exact exported
// name and a line below. The X509 and ERR functions live in libcrypto; dlsym finds them because it
// also searches the library's dependencies.
#define QUILLET_BIND(name) bind(table.name, #name)
        QUILLET_BIND(TLS_client_method);
        QUILLET_BIND(SSL_CTX_new);
        QUILLET_BIND(SSL_CTX_free);
        QUILLET_BIND(SSL_CTX_ctrl);
        QUILLET_BIND(SSL_CTX_set_verify);
        QUILLET_BIND(SSL_CTX_set_default_verify_paths);
        QUILLET_BIND(SSL_new);
        QUILLET_BIND(SSL_free);
        QUILLET_BIND(SSL_set_fd);
        QUILLET_BIND(SSL_get0_param);
        QUILLET_BIND(X509_VERIFY_PARAM_set1_ip_asc);
        QUILLET_BIND(SSL_set_hostflags);
        QUILLET_BIND(SSL_set1_host);
        QUILLET_BIND(SSL_ctrl);
        QUILLET_BIND(SSL_connect);
        QUILLET_BIND(SSL_get_error);
        QUILLET_BIND(SSL_get_verify_result);
        QUILLET_BIND(X509_verify_cert_error_string);
        QUILLET_BIND(ERR_peek_last_error);
        QUILLET_BIND(ERR_error_string_n);
        QUILLET_BIND(SSL_read);
        QUILLET_BIND(SSL_write);
        QUILLET_BIND(SSL_shutdown);
#undef QUILLET_BIND
        return complete ? &table : nullptr;
    }();
    return loaded;
}

// A receive limit armed longer ago than this is armed afresh before the next receive, so
// that a receive never runs past the deadline by more than this.
constexpr auto kRearmAfter = std::chrono::milliseconds(10);

bool IsAddress(const char* host) {
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, host, buffer) == 1 || inet_pton(AF_INET6, host, buffer) == 1;
}

}  // namespace

// m_ssl and m_ctx are set only by StartTls after the table has loaded, so LoadSsl cannot return
// null here. The socket stays open: SSL_set_fd does not give the session ownership of it.
Channel::~Channel() {
    if (m_ssl != nullptr) LoadSsl()->SSL_free(m_ssl);
    if (m_ctx != nullptr) LoadSsl()->SSL_CTX_free(m_ctx);
}

// m_armed must be cleared: the timeout still set on the socket was computed for the previous
// deadline, and Arm would keep it if that was at most 10 ms ago.
void Channel::BeginWait(SmtpClock::time_point deadline) {
    m_deadline = deadline;
    m_armed = false;
}

bool Channel::TimeLeft() const {
    return SmtpClock::now() < m_deadline;
}

bool Channel::Arm() {
    const auto now = SmtpClock::now();
    if (now >= m_deadline) return false;
    // The timeout counts from the start of each receive, not from when it was set. With 1000 ms
    // left when armed, a receive begun 8 ms later can last until 1008 ms.
    if (m_armed && now - m_armedAt <= kRearmAfter) return true;
    // 2.5 s left becomes 2500000 microseconds, then tv_sec 2 and tv_usec 500000. Less than a
    // microsecond, such as 400 ns, is truncated to 0.
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(m_deadline - now);
    if (left.count() <= 0) left = std::chrono::microseconds(1);  // 0 would mean no limit
    timeval limit{static_cast<time_t>(left.count() / 1000000),
                  static_cast<suseconds_t>(left.count() % 1000000)};
    if (setsockopt(m_sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) return false;
    m_armed = true;
    m_armedAt = now;
    return true;
}

int Channel::ReadByte(char* c) {
    for (;;) {
        if (!Arm()) return -1;
        if (m_ssl == nullptr) {
            // Taking a single byte leaves the rest in the kernel's buffer, where a handshake
            // started later on this socket can still read it.
            const ssize_t got = recv(m_sock, c, 1, 0);
            if (got == 1) {
                m_last = *c;
                return 1;
            }
            if (got == 0) return 0;
        } else {
            const int got = LoadSsl()->SSL_read(m_ssl, c, 1);
            if (got == 1) {
                m_last = *c;
                return 1;
            }
            const int error = LoadSsl()->SSL_get_error(m_ssl, got);
            if (error == SSL_ERROR_ZERO_RETURN) return 0;
            if (error == SSL_ERROR_SYSCALL && errno == 0) return 0;  // closed without an alert
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE &&
                error != SSL_ERROR_SYSCALL) {
                return -1;
            }
            // WANT_READ and WANT_WRITE become EAGAIN so that both paths share the errno handling
            // below.
            if (error != SSL_ERROR_SYSCALL) errno = EAGAIN;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        // The receive limit ran out: at the deadline, or before it when it was armed early.
        if (!TimeLeft()) return -1;
        // Makes the next Arm set the time that really remains, however recent the last arming was.
        m_armed = false;
    }
}

bool Channel::Send(const char* text, size_t length) {
    if (m_ssl == nullptr) {
        ssize_t sent;
        do {
            sent = send(m_sock, text, length, MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        return sent > 0 && static_cast<size_t>(sent) == length;
    }
    if (length == 0) return false;
    const int sent = LoadSsl()->SSL_write(m_ssl, text, static_cast<int>(length));
    return sent > 0 && static_cast<size_t>(sent) == length;
}

bool Channel::StartTls(const char* host, SmtpClock::time_point deadline, std::string* error) {
    const Ssl* ssl = LoadSsl();
    if (ssl == nullptr) {
        *error = "libssl.so.3 cannot be loaded";
        return false;
    }
    // OpenSSL writes to the socket with write(): a peer that has gone must not end the
    // program with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    m_ctx = ssl->SSL_CTX_new(ssl->TLS_client_method());
    if (m_ctx == nullptr) {
        *error = "no TLS context";
        return false;
    }
    ssl->SSL_CTX_ctrl(m_ctx, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
    ssl->SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, nullptr);
    if (ssl->SSL_CTX_set_default_verify_paths(m_ctx) != 1) {
        *error = "the system's trust store cannot be read";
        return false;
    }
    m_ssl = ssl->SSL_new(m_ctx);
    if (m_ssl == nullptr || ssl->SSL_set_fd(m_ssl, m_sock) != 1) {
        *error = "no TLS session";
        return false;
    }
    bool named;
    if (IsAddress(host)) {
        named = ssl->X509_VERIFY_PARAM_set1_ip_asc(ssl->SSL_get0_param(m_ssl), host) == 1;
    } else {
        ssl->SSL_set_hostflags(m_ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        // The name has two uses: SSL_set1_host sets what the certificate must match, and the SNI
        // extension tells the server which host is wanted. SNI carries no addresses, so the branch
        // above leaves it out. Both must be set before SSL_connect to affect the handshake.
        named = ssl->SSL_set1_host(m_ssl, host) == 1 &&
                ssl->SSL_ctrl(m_ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                              const_cast<char*>(host)) == 1;
    }
    if (!named) {
        *error = "the server name cannot be checked";
        return false;
    }

    BeginWait(deadline);
    for (;;) {
        if (!Arm()) {
            *error = "the TLS handshake timed out";
            return false;
        }
        // SSL_ERROR_SYSCALL is judged by errno, so a value left by an earlier call must not be
        // mistaken for this one's.
        errno = 0;
        const int done = ssl->SSL_connect(m_ssl);
        if (done == 1) return true;
        const int code = ssl->SSL_get_error(m_ssl, done);
        const bool retry = code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE ||
                           (code == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EINTR));
        if (retry && TimeLeft()) {
            m_armed = false;
            continue;
        }
        // Asked first because a refused certificate also leaves an entry in OpenSSL's error queue,
        // whose general text would hide the reason.
        const long verify = ssl->SSL_get_verify_result(m_ssl);
        if (verify != X509_V_OK) {
            *error =
                std::string("certificate refused: ") + ssl->X509_verify_cert_error_string(verify);
        } else if (retry) {
            *error = "the TLS handshake timed out";
        } else if (const unsigned long last = ssl->ERR_peek_last_error(); last != 0) {
            char text[256];
            ssl->ERR_error_string_n(last, text, sizeof text);
            *error = std::string("TLS handshake failed: ") + text;
        } else {
            *error = "TLS handshake failed: the connection closed";
        }
        // Nulling m_ssl makes Encrypted() false again and keeps the destructor from freeing the
        // session twice; m_ctx is left for the destructor.
        ssl->SSL_free(m_ssl);
        m_ssl = nullptr;
        return false;
    }
}

void Channel::CloseTls() {
    // Sends the alert without waiting for the peer's; the session stays allocated until the
    // destructor runs.
    if (m_ssl != nullptr) LoadSsl()->SSL_shutdown(m_ssl);
}

}  // namespace quillet
