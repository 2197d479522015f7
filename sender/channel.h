#pragma once

#include <chrono>
#include <cstddef>
#include <string>

// OpenSSL's types, named here so that the users of a channel need not include its headers.
struct ssl_st;
struct ssl_ctx_st;

namespace quillet {

using SmtpClock = std::chrono::steady_clock;

// One SMTP connection: a connected socket, and a TLS layer over it once StartTls has
// succeeded. Every read waits at most until its deadline; the socket's receive limit is
// armed once per wait, not before each byte. The channel does not own the socket.
// What a TLS handshake showed of the server, whether it succeeded or not.
struct TlsPeer {
    bool attempted = false;
    bool tlsSpoken = false;          // a TLS record came from the server
    bool plaintextGreeting = false;  // the server's first bytes were an SMTP reply instead
    std::string version;             // "TLSv1.3", once the handshake succeeded
    std::string subject;             // the server certificate's, as "/CN=..."
    std::string issuer;
    std::string notBefore;  // "2027-01-02 03:04:05 UTC"
    std::string notAfter;
    std::string names;     // its DNS and IP names, comma-separated
    long verifyError = 0;  // OpenSSL's X509_V_ERR_..., 0 when the check passed
};

class Channel {
  public:
    explicit Channel(int sock) : m_sock(sock) {}
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    int Socket() const { return m_sock; }
    bool Encrypted() const { return m_ssl != nullptr; }

    // Starts waiting for a reply (or a handshake) that must be complete by `deadline`.
    void BeginWait(SmtpClock::time_point deadline);

    // One byte, within the deadline of the wait in hand. Bytes come from a buffer that one
    // receive call (one TLS read once encrypted) fills with as much as has arrived.
    //    1  `*c` holds the byte
    //    0  the peer closed the connection
    //   -1  the receive failed or time ran out
    int ReadByte(char* c);
    // Whether bytes are buffered that no ReadByte has taken yet.
    bool Buffered() const { return m_next < m_end; }
    // The last byte ReadByte gave.
    char LastByte() const { return m_last; }

    // One send call (one TLS record write once encrypted) for the whole text; a short
    // count fails like an error would.
    bool Send(const char* text, size_t length);

    // Speaks TLS as a client over the socket, within `deadline`. Bytes buffered before it
    // came before the handshake, where nothing may come: StartTls then fails and drops them. the
    // system's trust store (SSL_CERT_FILE and SSL_CERT_DIR as OpenSSL reads them), the peer's
    // certificate and its name (`host`, or the address when `host` is one) always checked, TLS 1.2
    // or later. False with the reason in `*error` when the handshake or the check failed.
    bool StartTls(const char* host, SmtpClock::time_point deadline, std::string* error);

    // Sends TLS's closing alert when the channel is encrypted.
    void CloseTls();

    // The server as the last StartTls saw it.
    const TlsPeer& Peer() const { return m_peer; }

    // Called by OpenSSL for each record header the server sends.
    void NoteRecordHeader(const unsigned char* header, size_t length);

  private:
    bool Arm();
    void NotePeer();
    bool TimeLeft() const;

    int m_sock;
    ssl_ctx_st* m_ctx = nullptr;
    ssl_st* m_ssl = nullptr;
    SmtpClock::time_point m_deadline{};
    SmtpClock::time_point m_armedAt{};
    bool m_armed = false;
    char m_last = 0;
    TlsPeer m_peer;
    char m_buffer[4096];
    size_t m_next = 0;
    size_t m_end = 0;
};

}  // namespace quillet
