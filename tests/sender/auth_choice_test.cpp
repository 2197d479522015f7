// The one choice of a login mechanism: what the EHLO reply offers, whether the login is a
// password or a bearer token, and whether the connection is encrypted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sender/smtp_session.h"
#include "tests/case_name.h"

namespace quillet::test {
namespace {

using quillet::PrintTo;  // see case_name.h

// One row: the server's offer and the state of the login, with the mechanism that must come out.
// `name` becomes part of the test's name, so it has to be unique and hold only letters and digits.
struct ChoiceCase {
    const char* name;
    std::vector<std::string> offered;  // the AUTH lines after the greeting line
    // True when the login holds a token, false when it holds a password.
    bool bearer;
    bool encrypted;
    AuthMechanism expected;
};

class AuthChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(AuthChoiceTest, PicksTheMechanism) {
    const ChoiceCase& c = GetParam();
    // The reply's first line is the greeting and carries no mechanism, so each row lists only what
    // follows it.
    std::vector<std::string> lines{"250-quillet.test"};
    for (const std::string& line : c.offered) lines.push_back(line);
    EXPECT_EQ(c.expected, ChooseAuthMechanism(lines, c.bearer, c.encrypted));
}

const std::vector<std::string> kAll{"250-AUTH PLAIN LOGIN OAUTHBEARER XOAUTH2"};
// The older form with an equals sign, then a lower-case line. OAUTHBEARER is only on the second,
// so finding it takes reading past the first AUTH line and ignoring case.
const std::vector<std::string> kTwoLines{"250-AUTH=LOGIN", "250 auth oauthbearer plain"};

// The rows change one condition at a time. With `kAll` a token takes XOAUTH2 although OAUTHBEARER
// stands before it in the line, so the client's preference decides and not the server's order. The
// same offer without encryption gives None: a token is given up rather than sent in the clear.
// Passwords and tokens never borrow each other's mechanisms, even when nothing else is offered.
INSTANTIATE_TEST_SUITE_P(
    Cases, AuthChoiceTest,
    ::testing::Values(
        ChoiceCase{"PasswordTakesPlain", kAll, false, true, AuthMechanism::Plain},
        ChoiceCase{"PasswordNeverTakesAToken",
                   {"250 AUTH XOAUTH2 OAUTHBEARER"},
                   false,
                   true,
                   AuthMechanism::None},
        ChoiceCase{"TokenTakesXOAuth2First", kAll, true, true, AuthMechanism::XOAuth2},
        ChoiceCase{"TokenTakesOAuthBearerElse", kTwoLines, true, true, AuthMechanism::OAuthBearer},
        ChoiceCase{"TokenNeverTakesAPasswordMechanism",
                   {"250 AUTH PLAIN LOGIN"},
                   true,
                   true,
                   AuthMechanism::None},
        ChoiceCase{"TokenNotInTheClear", kAll, true, false, AuthMechanism::None},
        ChoiceCase{"TokenNotInTheClearEvenAlone",
                   {"250 AUTH OAUTHBEARER"},
                   true,
                   false,
                   AuthMechanism::None},
        ChoiceCase{"NoAuthLine", {"250 STARTTLS"}, true, true, AuthMechanism::None}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// `challenge` is the server's text as received, `reason` the readable form made from it.
struct ReasonCase {
    const char* name;
    std::string challenge;
    std::string reason;
};

class BearerReasonTest : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(BearerReasonTest, DecodesTheJsonError) {
    EXPECT_EQ(GetParam().reason, BearerFailureReason(GetParam().challenge));
}

// The members become "key value" pairs joined by commas, in the order of the JSON. In the second
// row `openid-configuration` is left out of the reason. "go ahead" has a space, which base64 does
// not use, and comes back unchanged, so a server's plain words are not lost.
INSTANTIATE_TEST_SUITE_P(
    Cases, BearerReasonTest,
    ::testing::Values(
        // Google's: {"status":"400","schemes":"Bearer","scope":"https://mail.google.com/"}
        ReasonCase{"Google",
                   "eyJzdGF0dXMiOiI0MDAiLCJzY2hlbWVzIjoiQmVhcmVyIiwic2NvcGUiOiJodHRwczovL21haWwu"
                   "Z29vZ2xlLmNvbS8ifQ==",
                   "status 400, schemes Bearer, scope https://mail.google.com/"},
        // RFC 7628's: {"status":"invalid_token","scope":"example_scope",
        // "openid-configuration":"https://example.com/.well-known/openid-configuration"}
        ReasonCase{
            "Rfc7628",
            "eyJzdGF0dXMiOiJpbnZhbGlkX3Rva2VuIiwic2NvcGUiOiJleGFtcGxlX3Njb3BlIiwib3BlbmlkLWN"
            "vbmZpZ3VyYXRpb24iOiJodHRwczovL2V4YW1wbGUuY29tLy53ZWxsLWtub3duL29wZW5pZC1jb25maWd"
            "1cmF0aW9uIn0=",
            "status invalid_token, scope example_scope"},
        ReasonCase{"NotBase64", "go ahead", "go ahead"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace quillet::test
