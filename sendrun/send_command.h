#pragma once

#include <QString>

namespace quillet {

class CQuilletDoc;
class ProfileStore;
struct SenderLogin;

// The senders' connection security and login from the settings. With a user name, the
// password comes from this run's memory, else the keyring, else a masked prompt (kept in
// memory only); a keyring that cannot be used is reported first. False when the user
// cancels the prompt.
bool GetSenderLogin(ProfileStore& settings, SenderLogin* login);

// Why doc cannot be sent as it stands (no body, no data rows, no envelope template), as
// the message to show; empty when it can.
QString CheckSendable(const CQuilletDoc& doc);

// The Send command (menu 32771 and the form's "[送信開始]"): takes over the form's
// edits, checks the document and its rows (sendrun/presend_check_dlg.h), asks for confirmation and
// runs the progress dialog. `settings` gives the common settings: DELAY here, the rest to each job
// file.
void OnSend(CQuilletDoc& doc, ProfileStore& settings);

}  // namespace quillet
