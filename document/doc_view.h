#pragma once

#include <functional>
#include <vector>

namespace quillet {

class Document;

// A view shows a document and reacts to the hints that the document broadcasts.
class View {
  public:
    virtual ~View() = default;
    // hintObject is whatever the sender of the hint passes: the document for most
    // hints, a pointer to an int32_t for the focus query.
    virtual void OnUpdate(View* sender, long hint, void* hintObject) = 0;
};

// The small document base: a list of views, the update broadcast and the modified flag.
class Document {
  public:
    virtual ~Document() = default;

    void AddView(View* view);
    void RemoveView(View* view);

    // Calls OnUpdate of every view but sender, in the order they were added.
    void UpdateAllViews(View* sender, long hint, void* hintObject);

    void SetModifiedFlag(bool modified = true);
    bool IsModified() const { return m_modified; }
    // Called whenever the flag changes value; the main window shows it in its title.
    void SetModifiedObserver(std::function<void(bool)> observer) {
        m_onModified = std::move(observer);
    }

    // Resets the document for File > New. The base clears the modified flag.
    virtual bool OnNewDocument();

  private:
    std::vector<View*> m_views;
    bool m_modified = false;
    std::function<void(bool)> m_onModified;
};

}  // namespace quillet
