#pragma once

#include <string>
#include <vector>

#include "sender/smtp_session.h"

namespace quillet {

// The connection test: subqlt sends no mail, it walks a session's steps and reports each.
//
//   subqlt --probe SERVER [--tls=starttls|tls] [--auth-fd=N [--auth-bearer]]
//          [--result-fd=N] [--probe-wait=MS]
//
// SERVER is "host" or "host:port" as a job file's server line (no port: the security's
// default). The options are those of a run; --probe-wait is how long the greeting may take
// (10000 ms by default) before the port is tried for TLS from the first byte. The report
// goes to the --result-fd descriptor, else to standard output; diagnostics to standard
// error as in a run. Exit status 0 when every step passed, 1 when one failed, 255 for
// arguments that cannot be used (nothing is then written).
//
// The report: one line per step reached, in order, then an END line. Each line is fields
// separated by tabs and ended by LF: the step, "ok" or "fail", then "key=value" fields.
// Values are UTF-8 with every other byte and every control character written as \xNN
// (ShowableText), so they hold no tab or line end. Multi-line replies and lists are
// joined by " | ".
//
//   CONNECT   ok    host= port=
//   CONNECT   fail  hint=unreachable
//   TLS       ok    version= subject= issuer= notbefore= notafter= names=
//   TLS       fail  hint= reason= and the certificate's fields as far as they came
//   GREETING  ok    code= text=
//   GREETING  fail  hint= [code= enhanced= text=]
//   EHLO      ok    code= offers=      (the extensions after the first line)
//   STARTTLS  ok    code= text=
//   STARTTLS  fail  hint= [offers=] [code= enhanced= text=]
//   AUTH      ok    mechanism= code= enhanced= text=
//   AUTH      fail  hint= [offers=] [code= enhanced= text=]
//   EHLO/...  fail  hint=refused|no-reply code= enhanced= text=
//   QUIT      ok|fail code= text=     (a QUIT that fails fails nothing else)
//   END       ok | fail step=<the failed step>
//
// Hints (what went wrong, for words in the user's terms):
//   unreachable            no TCP connection
//   cert-expired           the certificate has expired (see notafter=)
//   cert-not-yet-valid     its validity has not begun (see notbefore=)
//   cert-wrong-host        it is issued for other names (see names=)
//   cert-untrusted         no trusted authority vouches for it (self-signed, unknown CA)
//   tls-on-starttls-port   TLS was set but the server greeted in plain SMTP: use STARTTLS
//   starttls-on-tls-port   no greeting came, and the port answers a TLS handshake: use TLS
//   tls-failed             another handshake failure (reason=)
//   no-greeting            no greeting came, and the port does not speak TLS either
//   no-starttls            STARTTLS was set but the server does not offer it
//   starttls-refused       the server answered STARTTLS with an error
//   no-auth                the server offers no login mechanism for this login
//   login-refused          a 5xx to AUTH (535 5.7.8: wrong user name or password/token)
//   login-temporary        a 4xx to AUTH
//   refused                another error reply
//   no-reply               the connection closed or the reply did not come in time
std::vector<std::string> ProbeReport(const std::vector<ProbeStep>& steps);

// subqlt's main when argv[1] is "--probe".
int ProbeMain(int argc, const char* const* argv);

}  // namespace quillet
