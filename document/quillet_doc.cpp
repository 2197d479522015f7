#include "document/quillet_doc.h"

#include <algorithm>
#include <vector>

namespace quillet {

bool CQuilletDoc::OnNewDocument() {
    if (!Document::OnNewDocument()) return false;
    // Cc and Message-ID are kept on purpose: a new document started from an open one
    // inherits them.
    m_strToTemplate.clear();
    m_strEnvelopeTemplate.clear();
    m_strSubjectTemplate.clear();
    m_strBodyTemplate.clear();
    m_strAttachmentTemplate.clear();
    m_source = {};
    m_nRowCount = 0;
    m_delivery.Reset();
    for (int i = 0; i < kRowSlots; ++i) {
        m_strRows[i].clear();
        m_nRowState[i] = ROW_UNPROCESSED;
    }
    UpdateAllViews(nullptr, HINT_REFRESH, this);
    return true;
}

bool CQuilletDoc::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        UpdateAllViews(nullptr, HINT_STORE_EDITS, this);
        // The whole file is measured first, so that the output grows once.
        const int32_t rows = std::clamp<int32_t>(m_nRowCount, 0, kRowSlots);
        size_t bytes = 4 + 4 * static_cast<size_t>(rows);
        for (const std::string* text :
             {&m_strToTemplate, &m_strEnvelopeTemplate, &m_strSubjectTemplate, &m_strCcTemplate,
              &m_strMessageIdTemplate, &m_strBodyTemplate})
            bytes += CArchive::StringSize(text->size());
        for (int32_t i = 0; i < rows; ++i) bytes += CArchive::StringSize(m_strRows[i].size());
        ar.Reserve(bytes);
        ar.WriteString(m_strToTemplate);
        ar.WriteString(m_strEnvelopeTemplate);
        ar.WriteString(m_strSubjectTemplate);
        ar.WriteString(m_strCcTemplate);
        ar.WriteString(m_strMessageIdTemplate);
        ar.WriteString(m_strBodyTemplate);
        ar.WriteInt32(m_nRowCount);
        for (int32_t i = 0; i < m_nRowCount && i < kRowSlots; ++i) {
            ar.WriteInt32(m_nRowState[i]);
            ar.WriteString(m_strRows[i]);
        }
        if (!m_strAttachmentTemplate.empty()) {
            ar.WriteInt32(kAttachmentSection);
            ar.WriteString(m_strAttachmentTemplate);
        }
        if (m_source.kind != MergeSource::None) {
            ar.WriteInt32(kSourceSection);
            ar.WriteInt32(m_source.kind);
            ar.WriteString(m_source.location);
            ar.WriteString(m_source.table);
        }
        return true;
    }

    // Everything is read into temporaries first, so that a broken file leaves the
    // document as it was.
    std::string to, envelope, subject, cc, messageId, body;
    int32_t count = 0;
    if (!ar.ReadString(to) || !ar.ReadString(envelope) || !ar.ReadString(subject) ||
        !ar.ReadString(cc) || !ar.ReadString(messageId) || !ar.ReadString(body) ||
        !ar.ReadInt32(count)) {
        return false;
    }
    if (count < 0 || count > kRowSlots) return false;
    // Each row takes at least five bytes (state and an empty string): a count that the
    // rest of the file cannot hold is refused before anything is allocated.
    if (static_cast<size_t>(count) > ar.Remaining() / 5) return false;
    std::vector<int32_t> states(count);
    std::vector<std::string> rows(count);
    for (int32_t i = 0; i < count; ++i) {
        if (!ar.ReadInt32(states[i]) || !ar.ReadString(rows[i])) return false;
    }
    std::string attachments;
    MergeSource source;
    // The sections in the order they are written; anything else ends them.
    int32_t section = 0;
    if (ar.Remaining() >= 4 && ar.ReadInt32(section) && section == kAttachmentSection) {
        if (!ar.ReadString(attachments)) return false;
        section = 0;
        if (ar.Remaining() >= 4) ar.ReadInt32(section);
    }
    if (section == kSourceSection) {
        if (!ar.ReadInt32(source.kind) || !ar.ReadString(source.location) ||
            !ar.ReadString(source.table)) {
            return false;
        }
        if (source.kind != MergeSource::TabText && source.kind != MergeSource::Odbc) source = {};
    }

    m_strToTemplate = std::move(to);
    m_strEnvelopeTemplate = std::move(envelope);
    m_strSubjectTemplate = std::move(subject);
    m_strCcTemplate = std::move(cc);
    m_strMessageIdTemplate = std::move(messageId);
    m_strBodyTemplate = std::move(body);
    m_strAttachmentTemplate = std::move(attachments);
    m_source = std::move(source);
    m_nRowCount = count;
    for (int32_t i = 0; i < count; ++i) {
        m_nRowState[i] = states[i];
        m_strRows[i] = std::move(rows[i]);
    }
    UpdateAllViews(nullptr, HINT_REFRESH, this);
    return true;
}

}  // namespace quillet
