#pragma once

#include <QString>
#include <chrono>
#include <functional>

namespace quillet {

class CQuilletDoc;
class ProfileStore;
struct SenderLogin;

// The senders' connection security and login from the settings. With a password login,
// the password comes from this run's memory, else the keyring, else a masked prompt (kept
// in memory only); a keyring that cannot be used is reported first. With an OAuth 2.0
// login, an access token that stays valid for `runLength` (refreshed from the keyring's
// refresh token when the one in memory would not). False when the user cancels the
// prompt, or, after a message saying why and what to do, when no token can be had.
bool GetSenderLogin(ProfileStore& settings, SenderLogin* login,
                    std::chrono::seconds runLength = std::chrono::minutes(1));

// For an OAuth login: what a run calls when the SMTP server refused its access token, to
// get a new one from the refresh token (see SendRun::m_renewLogin); empty for the others.
std::function<bool(SenderLogin&)> RenewalOf(ProfileStore& settings, const SenderLogin& login);

// How long a run of `rows` mails at `delay` seconds apart may take, with room to spare:
// what the access token must outlast.
std::chrono::seconds RunLengthEstimate(long rows, unsigned delay);

// Why doc cannot be sent as it stands (no body, no data rows, no envelope template), as
// the message to show; empty when it can.
QString CheckSendable(const CQuilletDoc& doc);

// The Send command (menu 32771 and the form's "[送信開始]"): takes over the form's
// edits, checks the document and its rows (sendrun/presend_check_dlg.h), asks for confirmation and
// runs the progress dialog. `settings` gives the common settings: DELAY here, the rest to each job
// file.
void OnSend(CQuilletDoc& doc, ProfileStore& settings);

}  // namespace quillet
