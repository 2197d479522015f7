#pragma once

#include <QMainWindow>
#include <QStringList>

#include "document/profile_store.h"
#include "document/quillet_doc.h"

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QSplitter;

namespace quillet {

class CQLTFormView;
class CQLTListView;

// Command numbers of menu 128 and accelerator table 128.
enum : int {
    ID_FILE_NEW = 57600,
    ID_FILE_OPEN = 57601,
    ID_FILE_SAVE = 57603,
    ID_FILE_SAVE_AS = 57604,
    ID_FILE_MRU_FILE1 = 57616,
    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
    ID_NEXT_PANE = 57680,
    ID_PREV_PANE = 57681,
    ID_SEND = 32771,
    ID_ERRORS_TO_UNPROCESSED = 32772,
    ID_CHANGE_SELECTED_STATES = 32773,
    ID_PRESEND_CHECK = 32774,
    ID_TEST_MAIL = 32775,
    ID_DELIVERY_REPORT = 32776,
    // The View menu: the state filter of the merge list (all, then states 0 to 3) and the
    // return to data order.
    ID_VIEW_ALL_STATES = 32777,
    ID_VIEW_DATA_ORDER = 32782,
    // The form's buttons 1000, 1001 and 1014 as menu items.
    ID_SETTINGS = 32790,
    ID_LOAD_MERGE_DATA = 32791,
    ID_MERGE_EXAMPLE = 32792,
    ID_RELOAD_MERGE_DATA = 32793,
    ID_HELP_GUIDE = 32794,  // ﾍﾙﾌﾟ > 使い方, F1
};

inline constexpr int kRecentFileCount = 4;

// The main frame: the form on the left, the merge list on the right, menu 128, and what
// a single-document program does for its one document: New, Open, Save, Save As, the
// recent files, the save question, drag and drop. Above the list a bar filters it by state;
// the status bar counts the items of each state. The window's placement and the widths the
// user gave the list's columns are kept in the profile store when the window goes, and
// restored, fitted to the screen, when it is made.
class CMySplit : public QMainWindow {
    Q_OBJECT

  public:
    CMySplit(CQuilletDoc& doc, ProfileStore& store, QWidget* parent = nullptr);
    ~CMySplit() override;

    // The document commands. Each returns false when it did not complete (cancelled or
    // failed; a failure has been reported to the user).
    bool OnFileNew();
    bool OnFileOpen();
    bool OnFileSave();
    bool OnFileSaveAs();
    // Opens path as the document, without the save question.
    bool OpenDocumentFile(const QString& path);
    // Starts an untitled document, without the save question.
    void NewDocument();
    // The save question for a modified document; false when the user cancelled or the
    // save failed.
    bool SaveModified();

    void ActivateOtherPane();
    // Writes the delivery report (CSV) to a file the user names; false when cancelled or
    // failed.
    bool OnDeliveryReport();

    CQLTFormView* FormView() const { return m_pForm; }
    CQLTListView* ListView() const { return m_pList; }
    QSplitter* Splitter() const { return m_pSplitter; }
    QAction* Command(int id) const;
    QMenu* FileMenu() const { return m_pFileMenu; }
    QComboBox* StateFilterBox() const { return m_pStateFilter; }
    // "未処理 12 / 送信済 5 / エラー 3 / 無効 0", and the items shown of all.
    QLabel* StateCountsLabel() const { return m_pStateCounts; }
    QLabel* ShownCountLabel() const { return m_pShownCount; }
    const QString& PathName() const { return m_strPathName; }
    QStringList RecentFiles() const;
    // The document's name as the title shows it: the file name, or the untitled name.
    QString DocumentTitle() const;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void CreateMenus();
    void CreateViewBar();
    void UpdateStateCounts();
    void RestoreLayout();
    void SaveLayout();
    QAction* AddCommand(QMenu* menu, int id, const QString& text,
                        const QKeySequence& shortcut = {});
    bool DoSave(const QString& path);
    // Where the file dialogs start: the document's folder, or the user's documents folder.
    QString DocumentFolder() const;
    // The document now stands as the file at path holds it: unmodified, named after the
    // file, and first in the recent files.
    void BindToFile(const QString& path);
    void SetPathName(const QString& path);
    void UpdateTitle();
    // The list keeps the newest first and at most kRecentFileCount entries.
    void WriteRecentFiles(const QStringList& files);
    void AddToRecentFileList(const QString& path);
    void RemoveFromRecentFileList(const QString& path);
    void UpdateRecentFileMenu();
    void OpenRecentFile(const QString& path);

    CQuilletDoc& m_doc;
    ProfileStore& m_settings;
    QSplitter* m_pSplitter;
    CQLTFormView* m_pForm;
    CQLTListView* m_pList;
    QMenu* m_pFileMenu = nullptr;
    QAction* m_pRecentSeparator = nullptr;
    QList<QAction*> m_recentActions;
    QString m_strPathName;
    QComboBox* m_pStateFilter = nullptr;
    QLabel* m_pStateCounts = nullptr;
    QLabel* m_pShownCount = nullptr;
    bool m_bShown = false;   // a window never shown has no placement of its own to keep
    bool m_bPlaced = false;  // the placement was restored; else the window manager places it
};

}  // namespace quillet
