#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <string>

#include "document/settings.h"
#include "tests/sender/subqlt_run.h"
#include "tests/sender/test_files.h"

namespace quillet::test {

// The OAuth peers of the sign-in tests: a throwaway CA (trusted through SSL_CERT_FILE),
// tests/e2e/oauth_server.py on 127.0.0.1 with its certificate, and the stand-in browser
// installed as `xdg-open` first on PATH. Both variables are restored by the destructor.
class OAuthPeers {
  public:
    // `certName`: which certificate of make_test_ca.py the server shows ("good", or
    // "otherca" for one signed by an authority nobody trusts).
    explicit OAuthPeers(const std::string& certName = "good");
    ~OAuthPeers();

    bool Ok() const { return m_server && m_server->Port() > 0; }
    int Port() const { return m_server->Port(); }
    std::string Base() const { return "https://127.0.0.1:" + std::to_string(Port()); }
    std::string CaFile() const { return m_dir.Path("ca.pem").string(); }
    std::string CertFile() const { return m_dir.Path("good.pem").string(); }
    std::string KeyFile() const { return m_dir.Path("good.key").string(); }
    std::string Folder() const { return m_dir.Path("").string(); }
    // The server's decisions (JSON lines) and the stand-in browser's steps.
    std::string ServerLog() const { return ReadFile(m_dir.Path("oauth.log")); }
    std::string BrowserLog() const { return ReadFile(m_dir.Path("browser.log")); }
    // The custom provider's settings for this server, client "quillet-test".
    OAuthConfig Config() const;
    void WriteSettings(ProfileStore& store, const std::string& user) const;
    // POSTs to one of the server's /control/ handles; true on 200.
    bool Control(const std::string& what, const std::string& form = {}) const;
    // The introspection's answer for `token` (JSON); false when the server did not answer.
    bool Introspect(const QString& token, std::string* body) const;
    // The stand-in browser's case and the user it types in (see stand_in_browser.py).
    static void SetBrowserMode(const char* mode);

  private:
    bool Post(const std::string& path, const std::string& form, std::string* body) const;

    TempDir m_dir;
    std::unique_ptr<PortPeer> m_server;
    QByteArray m_savedPath;
    QByteArray m_savedCert;
};

// Counts the occurrences of `needle` in `text`.
int Count(const std::string& text, const std::string& needle);

}  // namespace quillet::test
