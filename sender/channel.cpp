/*
 * Carries the bytes of an SMTP session over a socket, plain until StartTls puts TLS on it.
 * ReadByte and Send pick the transport by whether m_ssl is set, so their callers need not know
 * which is in use. BeginWait sets a deadline, and Arm turns what is left of it into the socket's
 * receive limit before a blocking receive, in the handshake as well. OpenSSL is reached through
 * the table of LoadSsl. What the handshake shows of the server is gathered in m_peer, by OnRecord
 * from the record headers and by NotePeer from the certificate.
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
#include <ctime>
#include <type_traits>

namespace quillet {

namespace {

// libssl is loaded when a session first needs TLS, so that a plain session starts as fast
// as it did before TLS and TLS always comes from the system's current libssl.
struct Ssl {
    // Each member bears the exact name of its OpenSSL function, because QUILLET_BIND uses the one
    // word for both the slot and the symbol. The signatures must match OpenSSL's headers by hand:
    // dlsym returns an untyped pointer, so the compiler cannot notice a difference.
    const SSL_METHOD* (*TLS_client_method)();
    SSL_CTX* (*SSL_CTX_new)(const SSL_METHOD*);
    void (*SSL_CTX_free)(SSL_CTX*);
    // The headers offer the minimum protocol version only as a macro over this function, so there
    // is no symbol of that name to load.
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
    void (*SSL_set_msg_callback)(SSL*, void (*)(int, int, int, const void*, size_t, SSL*, void*));
    const char* (*SSL_get_version)(const SSL*);
    STACK_OF(X509) * (*SSL_get_peer_cert_chain)(const SSL*);
    int (*OPENSSL_sk_num)(const OPENSSL_STACK*);
    void* (*OPENSSL_sk_value)(const OPENSSL_STACK*, int);
    X509_NAME* (*X509_get_subject_name)(const X509*);
    X509_NAME* (*X509_get_issuer_name)(const X509*);
    char* (*X509_NAME_oneline)(const X509_NAME*, char*, int);
    const ASN1_TIME* (*X509_get0_notBefore)(const X509*);
    const ASN1_TIME* (*X509_get0_notAfter)(const X509*);
    int (*ASN1_TIME_to_tm)(const ASN1_TIME*, struct tm*);
    void* (*X509_get_ext_d2i)(const X509*, int, int*, int*);
    void (*GENERAL_NAMES_free)(GENERAL_NAMES*);
    const unsigned char* (*ASN1_STRING_get0_data)(const ASN1_STRING*);
    int (*ASN1_STRING_length)(const ASN1_STRING*);
};

// The table, or null when libssl 3 cannot be loaded or lacks a function.
const Ssl* LoadSsl() {
    // The initialiser runs once in the process, even with several threads, and a failure is
    // remembered like a success. The library is never closed, so the pointers stay valid until the
    // program ends.
    static const Ssl* loaded = []() -> const Ssl* {
        void* library = dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return nullptr;
        static Ssl table;
        bool complete = true;
        const auto bind = [&](auto& slot, const char* name) {
            // The X509, ASN1, ERR and stack functions live in libcrypto; dlsym finds them through
            // this handle because it searches the library's dependencies too.
            void* symbol = dlsym(library, name);
            complete = complete && symbol != nullptr;
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
        };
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
        QUILLET_BIND(SSL_set_msg_callback);
        QUILLET_BIND(SSL_get_version);
        QUILLET_BIND(SSL_get_peer_cert_chain);
        QUILLET_BIND(OPENSSL_sk_num);
        QUILLET_BIND(OPENSSL_sk_value);
        QUILLET_BIND(X509_get_subject_name);
        QUILLET_BIND(X509_get_issuer_name);
        QUILLET_BIND(X509_NAME_oneline);
        QUILLET_BIND(X509_get0_notBefore);
        QUILLET_BIND(X509_get0_notAfter);
        QUILLET_BIND(ASN1_TIME_to_tm);
        QUILLET_BIND(X509_get_ext_d2i);
        QUILLET_BIND(GENERAL_NAMES_free);
        QUILLET_BIND(ASN1_STRING_get0_data);
        QUILLET_BIND(ASN1_STRING_length);
#undef QUILLET_BIND
        return complete ? &table : nullptr;
    }();
    return loaded;
}

// A receive limit armed longer ago than this is armed afresh before the next receive, so
// that a receive never runs past the deadline by more than this.
constexpr auto kRearmAfter = std::chrono::milliseconds(10);

std::string TimeText(const Ssl& ssl, const ASN1_TIME* time) {
    struct tm parts {};
    // OpenSSL takes a null time to mean the current time, so null has to be turned away first.
    if (time == nullptr || ssl.ASN1_TIME_to_tm(time, &parts) != 1) return {};
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

std::string NameText(const Ssl& ssl, const X509_NAME* name) {
    char text[512];
    return name != nullptr && ssl.X509_NAME_oneline(name, text, sizeof text) ? text : "";
}

// The DNS and IP names of a certificate's subjectAltName.
std::string AltNames(const Ssl& ssl, const X509* cert) {
    // The call decodes the extension into a new object that belongs to this function, hence the
    // GENERAL_NAMES_free at the end. It gives null when the certificate has no such extension.
    auto* names = static_cast<GENERAL_NAMES*>(
        ssl.X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    if (names == nullptr) return {};
    std::string out;
    // The typed stack functions of the headers are wrappers around the OPENSSL_sk ones, which are
    // what the library exports.
    const auto* stack = reinterpret_cast<const OPENSSL_STACK*>(names);
    for (int i = 0; i < ssl.OPENSSL_sk_num(stack); ++i) {
        const auto* name = static_cast<const GENERAL_NAME*>(ssl.OPENSSL_sk_value(stack, i));
        std::string text;
        if (name->type == GEN_DNS) {
            const ASN1_STRING* dns = name->d.dNSName;
            // The length is passed along because an ASN1_STRING need not end in a zero byte.
            text.assign(reinterpret_cast<const char*>(ssl.ASN1_STRING_get0_data(dns)),
                        static_cast<size_t>(ssl.ASN1_STRING_length(dns)));
        } else if (name->type == GEN_IPADD) {
            const ASN1_STRING* ip = name->d.iPAddress;
            char address[INET6_ADDRSTRLEN] = {};
            const int length = ssl.ASN1_STRING_length(ip);
            // Four bytes are an IPv4 address and sixteen an IPv6 one; with another length the text
            // stays empty and the entry is skipped below.
            if (length == 4 || length == 16) {
                inet_ntop(length == 4 ? AF_INET : AF_INET6, ssl.ASN1_STRING_get0_data(ip), address,
                          sizeof address);
            }
            text = address;
        }
        if (text.empty()) continue;
        if (!out.empty()) out += ',';
        out += text;
    }
    ssl.GENERAL_NAMES_free(names);
    return out;
}

// OpenSSL calls this from within its own functions for each protocol message and record header;
// only headers that were received are passed on. The last argument is the Channel that StartTls
// registered.
void OnRecord(int writing, int, int contentType, const void* bytes, size_t length, SSL*,
              void* channel) {
    if (writing == 0 && contentType == SSL3_RT_HEADER) {
        static_cast<Channel*>(channel)->NoteRecordHeader(static_cast<const unsigned char*>(bytes),
                                                         length);
    }
}

// Tells StartTls whether to check the certificate for an IP address or for a host name.
bool IsAddress(const char* host) {
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, host, buffer) == 1 || inet_pton(AF_INET6, host, buffer) == 1;
}

}  // namespace

Channel::~Channel() {
    // A non-null m_ssl or m_ctx means that StartTls already had the table, so LoadSsl cannot give
    // null here. The socket itself is not closed.
    if (m_ssl != nullptr) LoadSsl()->SSL_free(m_ssl);
    if (m_ctx != nullptr) LoadSsl()->SSL_CTX_free(m_ctx);
}

// The deadline holds for all the reads that follow until the next call, not for each byte.
// Clearing m_armed matters because the socket may still carry a limit worked out from the previous
// deadline.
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
    // Reusing a recent limit saves a system call for receives that follow closely on each other,
    // at the price of overrunning the deadline by up to kRearmAfter.
    if (m_armed && now - m_armedAt <= kRearmAfter) return true;
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(m_deadline - now);
    if (left.count() <= 0) left = std::chrono::microseconds(1);  // 0 would mean no limit
    // With 2.5 seconds left this gives 2 seconds and 500000 microseconds.
    timeval limit{static_cast<time_t>(left.count() / 1000000),
                  static_cast<suseconds_t>(left.count() % 1000000)};
    if (setsockopt(m_sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) return false;
    m_armed = true;
    m_armedAt = now;
    return true;
}

// Returns 1 with a byte, 0 when the peer has closed the connection, and -1 on an error or at the
// deadline. Bytes already in the buffer are handed out without looking at the clock; only a refill
// waits on the socket.
int Channel::ReadByte(char* c) {
    if (m_next < m_end) {
        *c = m_buffer[m_next++];
        m_last = *c;
        return 1;
    }
    for (;;) {
        if (!Arm()) return -1;
        ssize_t got = 0;
        if (m_ssl == nullptr) {
            got = recv(m_sock, m_buffer, sizeof m_buffer, 0);
            if (got == 0) return 0;
        } else {
            got = LoadSsl()->SSL_read(m_ssl, m_buffer, static_cast<int>(sizeof m_buffer));
            if (got <= 0) {
                const int error = LoadSsl()->SSL_get_error(m_ssl, static_cast<int>(got));
                if (error == SSL_ERROR_ZERO_RETURN) return 0;
                if (error == SSL_ERROR_SYSCALL && errno == 0) return 0;  // closed without an alert
                if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE &&
                    error != SSL_ERROR_SYSCALL) {
                    return -1;
                }
                // Under a receive limit, OpenSSL reports a timeout as a wish to try again. Setting
                // EAGAIN lets the plain and the TLS path share the checks below.
                if (error != SSL_ERROR_SYSCALL) errno = EAGAIN;
                got = -1;
            }
        }
        if (got > 0) {
            // The first byte goes out now and the rest wait: after a receive of 5 bytes, m_next is
            // 1 and m_end is 5, so the next four calls need no system call.
            m_next = 1;
            m_end = static_cast<size_t>(got);
            *c = m_buffer[0];
            m_last = *c;
            return 1;
        }
        // A signal only interrupts the wait; the loop passes through Arm again, so the deadline
        // still holds.
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        // The receive limit ran out: at the deadline, or before it when it was armed early.
        if (!TimeLeft()) return -1;
        // Time is left, so Arm must work out a new limit from it instead of trusting the one that
        // just ran out.
        m_armed = false;
    }
}

// True only when the whole text was taken in one call. A partial send counts as a failure and is
// not resumed, and an empty text gives false on both transports.
bool Channel::Send(const char* text, size_t length) {
    if (m_ssl == nullptr) {
        ssize_t sent;
        do {
            sent = send(m_sock, text, length, MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        return sent > 0 && static_cast<size_t>(sent) == length;
    }
    // SSL_write has no defined behaviour for zero bytes.
    if (length == 0) return false;
    const int sent = LoadSsl()->SSL_write(m_ssl, text, static_cast<int>(length));
    return sent > 0 && static_cast<size_t>(sent) == length;
}

bool Channel::StartTls(const char* host, SmtpClock::time_point deadline, std::string* error) {
    if (Buffered()) {
        // Plain bytes read with the reply before the switch would pass for TLS's: a known
        // way to inject commands or replies.
        m_next = m_end = 0;
        *error = "the server sent more after its STARTTLS reply";
        return false;
    }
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
    // With this mode a client's SSL_connect fails when the certificate does not verify; the null
    // callback leaves OpenSSL's verdict as it is.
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
    m_peer = TlsPeer{};
    m_peer.attempted = true;
    // The callback must be in place before SSL_connect, since the first header received is what
    // tells a TLS server from one that speaks plain SMTP.
    ssl->SSL_set_msg_callback(m_ssl, OnRecord);
    ssl->SSL_ctrl(m_ssl, SSL_CTRL_SET_MSG_CALLBACK_ARG, 0, this);
    // A valid chain alone would let any server with a trusted certificate pass for this one, so
    // the expected name or address is made part of the verification. The name is also sent to the
    // server (SNI), which is defined for host names and not for addresses.
    bool named;
    if (IsAddress(host)) {
        named = ssl->X509_VERIFY_PARAM_set1_ip_asc(ssl->SSL_get0_param(m_ssl), host) == 1;
    } else {
        // Refuses certificate names whose wildcard covers only part of a label, as in mail*, while
        // a whole-label * still matches.
        ssl->SSL_set_hostflags(m_ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        named = ssl->SSL_set1_host(m_ssl, host) == 1 &&
                ssl->SSL_ctrl(m_ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                              const_cast<char*>(host)) == 1;
    }
    if (!named) {
        *error = "the server name cannot be checked";
        return false;
    }

    // One deadline covers the whole handshake, however many receives it takes.
    BeginWait(deadline);
    for (;;) {
        if (!Arm()) {
            *error = "the TLS handshake timed out";
            return false;
        }
        // An errno left over from earlier work could otherwise pass for this call's EAGAIN or
        // EINTR in the test below.
        errno = 0;
        const int done = ssl->SSL_connect(m_ssl);
        if (done == 1) {
            NotePeer();
            m_peer.version = ssl->SSL_get_version(m_ssl);
            return true;
        }
        const int code = ssl->SSL_get_error(m_ssl, done);
        // These outcomes mean that the receive limit ran out or a signal came in, not that the
        // handshake failed. If they still hold after the deadline, retry stays true and selects
        // the timeout message further down.
        const bool retry = code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE ||
                           (code == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EINTR));
        if (retry && TimeLeft()) {
            m_armed = false;
            continue;
        }
        const long verify = ssl->SSL_get_verify_result(m_ssl);
        NotePeer();
        m_peer.verifyError = verify;
        // The most telling cause comes first: a plain SMTP answer would otherwise show only as an
        // obscure OpenSSL error. The verify result is X509_V_OK as long as no check has failed, so
        // a connection that broke off early falls through to the later cases.
        if (m_peer.plaintextGreeting) {
            *error = "the server answered in plain SMTP: it expects STARTTLS on this port";
        } else if (verify != X509_V_OK) {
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
        // The session is freed only now because the verify result and NotePeer needed it. The null
        // keeps the destructor from freeing it again and makes CloseTls do nothing.
        ssl->SSL_free(m_ssl);
        m_ssl = nullptr;
        return false;
    }
}

// Copies the details of the server's own certificate, which is the first of the chain, into
// m_peer. StartTls calls it after a failed handshake too; when the session holds no chain, the
// fields stay empty. The chain belongs to the session and must not be freed here.
void Channel::NotePeer() {
    const Ssl& ssl = *LoadSsl();
    STACK_OF(X509)* chain = ssl.SSL_get_peer_cert_chain(m_ssl);
    const auto* stack = reinterpret_cast<const OPENSSL_STACK*>(chain);
    if (chain == nullptr || ssl.OPENSSL_sk_num(stack) < 1) return;
    const auto* cert = static_cast<const X509*>(ssl.OPENSSL_sk_value(stack, 0));
    m_peer.subject = NameText(ssl, ssl.X509_get_subject_name(cert));
    m_peer.issuer = NameText(ssl, ssl.X509_get_issuer_name(cert));
    m_peer.notBefore = TimeText(ssl, ssl.X509_get0_notBefore(cert));
    m_peer.notAfter = TimeText(ssl, ssl.X509_get0_notAfter(cert));
    m_peer.names = AltNames(ssl, cert);
}

// The first header of three bytes or more that fits either pattern settles the question, and later
// ones are ignored. The bytes 16 03 03 (hex) mark a TLS record, as 16 is 22; a greeting that
// begins with "220" has 50 as its first byte, outside 20 to 24, and counts as plain text.
void Channel::NoteRecordHeader(const unsigned char* header, size_t length) {
    if (m_peer.tlsSpoken || m_peer.plaintextGreeting || length < 3) return;
    // A TLS record starts with its type (20 to 24) and version 3.x; an SMTP reply with
    // three digits.
    const auto digit = [](unsigned char c) { return c >= '0' && c <= '9'; };
    if (header[0] >= 20 && header[0] <= 24 && header[1] == 3) {
        m_peer.tlsSpoken = true;
    } else if (digit(header[0]) && digit(header[1]) && digit(header[2])) {
        m_peer.plaintextGreeting = true;
    }
}

// Sends the TLS closing alert without waiting for the peer's own. The session stays allocated
// until the destructor, and on a plain channel nothing happens.
void Channel::CloseTls() {
    if (m_ssl != nullptr) LoadSsl()->SSL_shutdown(m_ssl);
}

}  // namespace quillet
