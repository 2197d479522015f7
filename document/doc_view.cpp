#include "document/doc_view.h"

#include <algorithm>

namespace quillet {

void Document::AddView(View* view) {
    if (std::find(m_views.begin(), m_views.end(), view) == m_views.end()) m_views.push_back(view);
}

void Document::RemoveView(View* view) {
    std::erase(m_views, view);
}

void Document::UpdateAllViews(View* sender, long hint, void* hintObject) {
    // A view may not add or remove views while it handles a hint, so a copy is not needed;
    // iterate by index all the same so that such a change cannot invalidate the loop.
    for (size_t i = 0; i < m_views.size(); ++i) {
        View* view = m_views[i];
        if (view != sender) view->OnUpdate(sender, hint, hintObject);
    }
}

void Document::SetModifiedFlag(bool modified) {
    const bool changed = m_modified != modified;
    m_modified = modified;
    if (changed && m_onModified) m_onModified(modified);
}

bool Document::OnNewDocument() {
    SetModifiedFlag(false);
    return true;
}

}  // namespace quillet
