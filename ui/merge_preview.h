#pragma once

namespace quillet {

class CQuilletDoc;
class ProfileStore;
class CResultReportDlg;

// The merge example of data row `row` in dlg: the envelope recipient, the headers, the
// attachments and the body as merged, each header value on one line as the job file
// writes it. Marked are the characters that the wire's conversion turns into "?", and the
// tags of the templates that name no column; the message counts both. A row outside the
// data shows "[REPLACE]" for every tag.
void FillMergePreview(CResultReportDlg& dlg, CQuilletDoc& doc, ProfileStore& settings, long row);

// dlg steps through the data rows, one page each, starting at `row` (0 or a row outside
// the data: the example of no row). The document stays as it is.
void SetUpMergePreview(CResultReportDlg& dlg, CQuilletDoc& doc, ProfileStore& settings, long row);

}  // namespace quillet
