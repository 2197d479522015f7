/*
 * Builds the merge example of one data row and hands it to the report dialog. FillMergePreview
 * merges the templates in the order of the mail, from the envelope recipient through headers and
 * attachments to the body, and feeds the pieces to an Example. That object joins them as Shift_JIS
 * bytes and shifts the marks found in a piece to their place in the whole text. Into then moves
 * text and marks into the dialog and words the message from the two counts. SetUpMergePreview
 * installs this as the dialog's page filler, so a step to another row merges that row afresh.
 */
#include "ui/merge_preview.h"

#include <QString>
#include <string>
#include <utility>

#include "compose/attachments.h"
#include "compose/header_value.h"
#include "compose/jis_converter.h"
#include "compose/merge.h"
#include "document/quillet_doc.h"
#include "platform/sjis_text.h"
#include "ui/form_view.h"
#include "ui/result_report_dlg.h"

namespace quillet {

namespace {

// The merge example's lines for the row's attachments: each file with its size or why
// it cannot go, and the total when it passes the limit.
std::string AttachmentLines(CQuilletDoc& doc, long row, uint64_t limit) {
    const AttachmentList list = ResolveAttachments(doc, row, limit);
    std::string text;
    for (const Attachment& file : list.files) {
        QString status;
        switch (file.error) {
            // A file marked TooLarge still shows its plain size here; the excess is reported once,
            // after the list, together with the total.
            case AttachmentError::None:
            case AttachmentError::TooLarge:
                status = CQLTFormView::tr("(%1 バイト)").arg(file.size);
                break;
            case AttachmentError::NoFolder:
                status = CQLTFormView::tr(
                    "[エラー: ドキュメントが未保存で相対パスを解決できません。"
                    "相対パスは最初に保存するフォルダからになります]");
                break;
            case AttachmentError::BadName:
                status = CQLTFormView::tr("[エラー: ファイル名に使えない文字があります]");
                break;
            case AttachmentError::OutsideFolder:
                status = CQLTFormView::tr("[エラー: テンプレートのフォルダの外を指しています]");
                break;
            case AttachmentError::Missing:
                status = CQLTFormView::tr("[エラー: ファイルがありません]");
                break;
            case AttachmentError::Unreadable:
                status = CQLTFormView::tr("[エラー: 読み込めません]");
                break;
        }
        text += ToSjis(CQLTFormView::tr("\r\n添付ファイル: "));
        // An attachment without a resolved path is shown by its entry, appended as it stands; a
        // path is UTF-8 and has to be converted first.
        text += file.path.empty() ? file.entry : ToSjis(QString::fromUtf8(file.path));
        text += ' ';
        text += ToSjis(status);
    }
    if (list.problem.error == AttachmentError::TooLarge) {
        text += ToSjis(CQLTFormView::tr("\r\n[エラー: 添付ファイルの合計 %1 バイトが上限 %2 "
                                        "バイトを超えています]")
                           .arg(list.totalSize)
                           .arg(limit));
    }
    return text;
}

// The example's text, put together piece by piece with the marks of each piece.
class Example {
  public:
    void Label(const QString& text) { m_text += ToSjis(text); }
    void Bytes(const std::string& text) { m_text += text; }
    // A merged value with the unknown tags Merge found in it and the characters that its
    // conversion for the wire writes as "?".
    void Value(const std::string& value, const TextSpans& unknownTags, const TextSpans& replaced) {
        // Taken before the value is appended: with 30 bytes already in the text, a tag at byte 4
        // of the value is marked at byte 34.
        const size_t offset = m_text.size();
        for (const TextSpan& tag : unknownTags) {
            m_marks.push_back(
                {offset + tag.offset, tag.length, CResultReportDlg::Mark::UnknownTag});
        }
        for (const TextSpan& character : replaced) {
            m_marks.push_back(
                {offset + character.offset, character.length, CResultReportDlg::Mark::Unarriving});
        }
        m_unknownTags += static_cast<int>(unknownTags.size());
        m_unarriving += static_cast<int>(replaced.size());
        m_text += value;
    }
    // A header value as the job file writes it: on one line, converted as a header.
    void Header(const std::string& merged, const TextSpans& unknownTags) {
        // Replacements are looked for in the one-line form, because their offsets have to count in
        // the very string that is appended.
        const std::string value = OneLine(merged);
        Value(value, unknownTags, HeaderReplacements(value));
    }

    // Moves the text and the marks out, so an Example serves for one dialog page and is spent
    // afterwards.
    void Into(CResultReportDlg& dlg) {
        QString message = CQLTFormView::tr(
            "差し込みの実行を、メッセージに対して、選択された項目について行ないました。ご確認"
            "ください。");
        if (m_unarriving > 0) {
            message +=
                CQLTFormView::tr("\n受信者には「?」と表示される文字が %1 個あります (赤の印)。")
                    .arg(m_unarriving);
        }
        if (m_unknownTags > 0) {
            message += CQLTFormView::tr(
                           "\nどの列の名前でもないタグが %1 個あり、そのまま届きます (青の印)。")
                           .arg(m_unknownTags);
        }
        dlg.m_strMessage = ToSjis(message);
        dlg.m_strText = std::move(m_text);
        dlg.m_marks = std::move(m_marks);
    }

  private:
    std::string m_text;
    std::vector<CResultReportDlg::MarkedRun> m_marks;
    int m_unarriving = 0;
    int m_unknownTags = 0;
};

}  // namespace

void FillMergePreview(CResultReportDlg& dlg, CQuilletDoc& doc, ProfileStore& settings, long row) {
    Example example;
    TextSpans tags;
    example.Label(CQLTFormView::tr("本当の送信先 (Envelope用): "));
    // The envelope goes out without conversion: only its tags can be wrong.
    example.Value(OneLine(Merge(doc, doc.m_strEnvelopeTemplate, row, &tags)), tags, {});
    example.Label(CQLTFormView::tr("\r\n--以下はメールのデータ--\r\nTo: "));
    // Cleared before the next merge, so that a span found in one template is never marked in the
    // value of another.
    tags.clear();
    example.Header(Merge(doc, doc.m_strToTemplate, row, &tags), tags);
    example.Label(CQLTFormView::tr("\r\nSubject: "));
    tags.clear();
    example.Header(Merge(doc, doc.m_strSubjectTemplate, row, &tags), tags);
    OptionalHeaderTags optionalTags;
    const OptionalHeaders optional = MergeOptionalHeaders(doc, row, &optionalTags);
    // An optional header that is absent leaves out its label too, so no empty header line appears.
    if (optional.cc) {
        example.Label(CQLTFormView::tr("\r\nCc: "));
        example.Header(*optional.cc, optionalTags.cc);
    }
    if (optional.messageId) {
        example.Label(CQLTFormView::tr("\r\nMessage-ID: <"));
        example.Header(*optional.messageId, optionalTags.messageId);
        example.Bytes(">");
    }
    example.Bytes(AttachmentLines(doc, row, AttachmentLimit(settings)));
    example.Bytes("\r\n\r\n");
    tags.clear();
    const std::string body = Merge(doc, doc.m_strBodyTemplate, row, &tags);
    // Unlike the headers, the body keeps its line breaks and is checked with the body's own
    // conversion.
    example.Value(body, tags, CJisConverter().BodyReplacements(body));
    example.Into(dlg);
}

void SetUpMergePreview(CResultReportDlg& dlg, CQuilletDoc& doc, ProfileStore& settings, long row) {
    // The row count includes header row 0: 11 rows give 10 pages, and 0 or 1 rows give none.
    const long count = doc.m_nRowCount > 1 ? doc.m_nRowCount - 1 : 0;
    const long first = row >= 1 && row <= count ? row : 0;
    // The filler holds references, so the document and the settings must live as long as the
    // dialog can step.
    dlg.SetPages(count, first, [&dlg, &doc, &settings](long page) {
        // Page 0 is no row at all, which a row outside the document stands for.
        FillMergePreview(dlg, doc, settings, page > 0 ? page : -1);
    });
}

}  // namespace quillet
