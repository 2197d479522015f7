#pragma once

namespace quillet {

class CQuilletDoc;

// The Send command (menu 32771 and the form's "[送信開始]"): takes over the form's
// edits, checks the document, asks for confirmation and runs the progress dialog.
// Uses doc.m_pProfile for DELAY.
void OnSend(CQuilletDoc& doc);

}  // namespace quillet
