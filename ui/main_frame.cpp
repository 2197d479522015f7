/*
 * Builds the main window around one document: a form pane and a list pane, menus, a state filter
 * bar and status counts. Opening, clearing and closing first go through SaveModified; loading and
 * saving then meet in BindToFile, which clears the modified flag, names the window and heads the
 * recent list. The state filter can be set from the combo box, the menu or the list, and the
 * list's StateFilterChanged keeps them in step. Placement and column widths are read in the
 * constructor and written in the destructor, and the first show event corrects the placement once
 * the frame is known.
 */
#include "ui/main_frame.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QWindow>
#include <algorithm>

#include "document/archive.h"
#include "document/settings.h"
#include "import/load_command.h"
#include "platform/file_dialog.h"
#include "platform/message_box.h"
#include "platform/qt_profile_store.h"
#include "platform/regular_file.h"
#include "platform/state_name.h"
#include "sendrun/presend_check_dlg.h"
#include "sendrun/run_record.h"
#include "sendrun/send_command.h"
#include "sendrun/test_mail.h"
#include "ui/form_view.h"
#include "ui/guide_window.h"
#include "ui/list_view.h"
#include "ui/quillet_app.h"
#include "ui/row_state_commands.h"

namespace quillet {

namespace {

// Bounds of the width the form pane is given at the start: a form that asks for 300 pixels gets
// 400, one that asks for 900 gets 640.
constexpr int kFormWidth = 400;
constexpr int kFormWidthLimit = 640;
constexpr QSize kDefaultSize(1040, 720);
// Applied only to a size read back from the settings; it is not set as the window's own minimum.
constexpr QSize kMinimumSize(400, 300);
constexpr char kRecentGroup[] = "Recent File List";
constexpr int kRecentFileWidth = 420;  // pixels of a recent file's path in the menu

// The states the filter offers after "すべて", in the order of their numbers.
constexpr int32_t kFilterStates[] = {ROW_UNPROCESSED, ROW_SENT, ROW_ERROR, ROW_INVALID};

// "x,y,width,height,maximized" as WINDOW_PLACEMENT holds it; false for anything else.
bool ParsePlacement(const std::string& text, QRect* geometry, bool* maximized) {
    // An empty setting splits into one empty field, so it fails the count below like any other
    // text without exactly five fields. The two results are written only after every check has
    // passed, so on false the caller's values are unchanged.
    const QStringList fields = QString::fromLatin1(text).split(QLatin1Char(','));
    if (fields.size() != 5) return false;
    int numbers[5];
    for (int i = 0; i < 5; ++i) {
        bool ok = false;
        numbers[i] = fields[i].trimmed().toInt(&ok);
        if (!ok) return false;
    }
    // Only the size has to be positive. The position may be negative, as it is on a screen to the
    // left of or above the primary one.
    if (numbers[2] <= 0 || numbers[3] <= 0 || (numbers[4] != 0 && numbers[4] != 1)) return false;
    *geometry = QRect(numbers[0], numbers[1], numbers[2], numbers[3]);
    *maximized = numbers[4] == 1;
    return true;
}

// A field's position is its column, so a field that is not a number becomes 0 (no width given by
// hand) instead of being dropped: "120,,80" gives {120, 0, 80}, and 80 still belongs to column 2.
std::vector<int> ParseWidths(const std::string& text) {
    std::vector<int> widths;
    // Splitting an empty text would yield one empty field, and so a list of one 0 instead of an
    // empty list.
    if (text.empty()) return widths;
    for (const QString& field : QString::fromLatin1(text).split(QLatin1Char(','))) {
        bool ok = false;
        const int width = field.trimmed().toInt(&ok);
        widths.push_back(ok ? width : 0);
    }
    return widths;
}

// The reverse of ParseWidths. Zeros at the end say nothing and are cut from the by-value copy,
// while those in between hold the places of their columns: {0, 120, 0, 0} gives "0,120", and all
// zeros give an empty text.
std::string FormatWidths(std::vector<int> widths) {
    while (!widths.empty() && widths.back() == 0) widths.pop_back();
    std::string text;
    for (const int width : widths) {
        if (!text.empty()) text += ',';
        text += std::to_string(width);
    }
    return text;
}

// `wanted` moved and, where it must, shrunk to lie inside `available` (a screen's
// available geometry).
QRect FitToScreen(const QRect& wanted, const QRect& available) {
    // Shrinking comes first, so that the moves to the left and top edges cannot push the far edges
    // out again. On a screen 1920 wide starting at 0, a window at x 1800 and 800 wide ends at
    // 2599; its right edge is moved to 1919, which puts its left at 1120.
    QRect fitted(wanted.topLeft(), wanted.size().boundedTo(available.size()));
    if (fitted.right() > available.right()) fitted.moveRight(available.right());
    if (fitted.bottom() > available.bottom()) fitted.moveBottom(available.bottom());
    if (fitted.left() < available.left()) fitted.moveLeft(available.left());
    if (fitted.top() < available.top()) fitted.moveTop(available.top());
    return fitted;
}

// The screen that holds the middle of `geometry`, or the primary one.
QScreen* ScreenFor(const QRect& geometry) {
    // screenAt gives null when no screen holds the point, for instance after a monitor was
    // unplugged since the placement was saved. The primary screen can be null as well, so callers
    // check the result.
    QScreen* screen = QGuiApplication::screenAt(geometry.center());
    return screen ? screen : QGuiApplication::primaryScreen();
}

QString FileFilter() {
    return QCoreApplication::translate("CMySplit", "Quillet Files (*.qlt)");
}

// A file that could not be read or written: message is the translated text with %1 for
// the file and %2 for the file's own error text.
void ShowFileError(const QString& message, const QString& path, const QString& error) {
    // Both values go into one arg call, which replaces the markers in a single pass; with two
    // chained calls a "%2" inside the path would be taken for the marker of the error text.
    ShowMessage(message.arg(QDir::toNativeSeparators(path), error), MsgButtons::Ok);
}

// A name without an extension gets `extension`; false when the name with it is taken and
// the user would not overwrite it (the file dialog asked about the name without it only).
bool AddMissingExtension(QString& path, const QString& extension) {
    // Anything after the last dot counts as an extension, so "list.v2" is kept as it is while
    // "list" becomes "list.QLT". The path is changed in place even when the answer is no, so on
    // false the caller has to drop it.
    if (!QFileInfo(path).suffix().isEmpty()) return true;
    path += extension;
    return !QFileInfo::exists(path) ||
           ShowMessage(
               QCoreApplication::translate("CMySplit", "%1 は既に存在します。\n上書きしますか?")
                   .arg(QDir::toNativeSeparators(path)),
               MsgButtons::YesNo) == MsgAnswer::Yes;
}

// The first local file of a drag, or an empty string when it carries none.
QString DroppedFile(const QMimeData* mime) {
    // Links that are not local files are passed over, and of several files only the first is used,
    // since the window holds one document.
    if (!mime || !mime->hasUrls()) return {};
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile()) return url.toLocalFile();
    }
    return {};
}

}  // namespace

CMySplit::CMySplit(CQuilletDoc& doc, ProfileStore& store, QWidget* parent)
    : QMainWindow(parent), m_doc(doc), m_settings(store) {
    setWindowIcon(QIcon(QStringLiteral(":/icons/icon128.png")));
    m_pSplitter = new QSplitter(Qt::Horizontal, this);
    m_pForm = new CQLTFormView(m_doc, store, m_pSplitter);
    m_pList = new CQLTListView(m_doc, m_pSplitter);
    m_pSplitter->addWidget(m_pForm);
    m_pSplitter->addWidget(m_pList);
    m_pSplitter->setChildrenCollapsible(false);
    // The list, as the last pane, takes whatever width the form leaves.
    m_pSplitter->setStretchFactor(0, 0);
    m_pSplitter->setStretchFactor(1, 1);
    // The form gets the width its labels and boxes ask for, so that nothing of it is cut,
    // up to a limit that leaves the list its room; beyond that the form scrolls.
    const int formWidth = std::min(
        m_pForm->widget()->minimumWidth() + m_pForm->verticalScrollBar()->sizeHint().width(),
        kFormWidthLimit);
    m_pSplitter->setSizes({std::max(formWidth, kFormWidth), 600});
    setCentralWidget(m_pSplitter);

    // The order matters: the menus and the bar connect to the form and the list, so both panes
    // must exist by now, and UpdateRecentFileMenu needs the File menu, its placeholder and its
    // separator from CreateMenus.
    CreateMenus();
    CreateViewBar();
    UpdateRecentFileMenu();
    RestoreLayout();

    // Files dropped on the edit boxes open as documents too, as on the rest of the window.
    setAcceptDrops(true);
    // Line edits accept drops themselves and would keep them from the window, hence the filter.
    // Only boxes that exist at this point are covered; one added later needs its own
    // installEventFilter.
    for (QLineEdit* edit : m_pForm->findChildren<QLineEdit*>()) edit->installEventFilter(this);
    // A scrolling text box receives its drag and drop events at its viewport, so the filter has to
    // sit there and not on the box.
    m_pForm->Body()->viewport()->installEventFilter(this);

    m_doc.SetModifiedObserver([this](bool modified) { setWindowModified(modified); });
    UpdateTitle();
    m_pList->setFocus(Qt::OtherFocusReason);
}

// The layout is saved here, in the destructor's body, because the child widgets are still alive:
// QWidget's destructor deletes them only afterwards, and SaveLayout reads the widths from the
// list.
CMySplit::~CMySplit() {
    SaveLayout();
    // The observer captures this window, while the document is only held by reference. Left in
    // place, it would be called on a destroyed window at the next change of the flag.
    m_doc.SetModifiedObserver(nullptr);
}

void CMySplit::RestoreLayout() {
    m_pList->SetUserColumnWidths(
        ParseWidths(ReadTextSetting(m_settings, Setting::LIST_COLUMN_WIDTHS)));

    QRect geometry;
    bool maximized = false;
    if (ParsePlacement(ReadTextSetting(m_settings, Setting::WINDOW_PLACEMENT), &geometry,
                       &maximized)) {
        // A stored 200 x 100 is raised to 400 x 300 before the fit to the screen, so on a very
        // small screen the screen has the last word.
        geometry.setSize(geometry.size().expandedTo(kMinimumSize));
        if (QScreen* screen = ScreenFor(geometry))
            geometry = FitToScreen(geometry, screen->availableGeometry());
        // The normal geometry is set before the maximized state, so that the window has a size and
        // place to return to when the user restores it.
        setGeometry(geometry);
        // Tells showEvent that the position is the user's and may be corrected; without it
        // showEvent touches the size only.
        m_bPlaced = true;
        if (maximized) setWindowState(windowState() | Qt::WindowMaximized);
        return;
    }
    // Where the window first appears is the window manager's choice; only its size is ours.
    QSize size = kDefaultSize;
    // Without a primary screen the default size is taken unchanged.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size());
    resize(size);
}

// Each setting is compared with what is stored and written only when it differs, so a session that
// changed no layout writes nothing.
void CMySplit::SaveLayout() {
    const std::string widths = FormatWidths(m_pList->UserColumnWidths());
    if (ReadTextSetting(m_settings, Setting::LIST_COLUMN_WIDTHS) != widths)
        WriteTextSetting(m_settings, Setting::LIST_COLUMN_WIDTHS, widths);
    // A window that was never shown has no placement of the user's to keep. The widths above are
    // saved in either case.
    if (!m_bShown) return;
    // normalGeometry gives the place and size of the window when it is not maximized, so they
    // survive a session that ends maximized: "100,80,1040,720,1" opens maximized and restores to
    // 1040 x 720. The field order must match ParsePlacement.
    const QRect normal = normalGeometry();
    const std::string placement = QStringLiteral("%1,%2,%3,%4,%5")
                                      .arg(normal.x())
                                      .arg(normal.y())
                                      .arg(normal.width())
                                      .arg(normal.height())
                                      .arg(isMaximized() ? 1 : 0)
                                      .toStdString();
    if (ReadTextSetting(m_settings, Setting::WINDOW_PLACEMENT) != placement)
        WriteTextSetting(m_settings, Setting::WINDOW_PLACEMENT, placement);
}

void CMySplit::CreateViewBar() {
    QToolBar* bar = addToolBar(tr("表示"));
    bar->setObjectName(QStringLiteral("ViewBar"));
    bar->setMovable(false);
    // The main window's context menu lists the toggle actions of its tool bars; with this one
    // hidden, the bar cannot be switched off there.
    bar->toggleViewAction()->setVisible(false);
    auto* label = new QLabel(tr("表示する状態(&T):"), bar);
    m_pStateFilter = new QComboBox(bar);
    label->setBuddy(m_pStateFilter);
    m_pStateFilter->addItem(tr("すべて"), CMergeListFilter::kAllStates);
    for (const int32_t state : kFilterStates) m_pStateFilter->addItem(GetStateName(state), state);
    bar->addWidget(label);
    bar->addWidget(m_pStateFilter);
    // Connected only after the items are in: the first addItem makes its item current, which would
    // otherwise already call SetStateFilter. The value comes from the item's data, so the order of
    // the items is free.
    connect(m_pStateFilter, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_pList->SetStateFilter(m_pStateFilter->itemData(index).toInt());
    });
    // The way back, for a filter changed from the menu or by the list itself. The two connections
    // do not chase each other, because setCurrentIndex emits nothing when the index is already the
    // current one.
    connect(m_pList, &CQLTListView::StateFilterChanged, m_pStateFilter, [this](int32_t state) {
        m_pStateFilter->setCurrentIndex(m_pStateFilter->findData(state));
    });

    m_pStateCounts = new QLabel(statusBar());
    m_pShownCount = new QLabel(statusBar());
    statusBar()->addWidget(m_pStateCounts, 1);
    // A permanent widget stays visible while the status bar shows a temporary message; the state
    // counts on the left may be covered by one.
    statusBar()->addPermanentWidget(m_pShownCount);
    // The counts follow every rebuild and every change of state; the shown items follow
    // the filter too.
    CMergeListModel* model = m_pList->Model();
    connect(model, &QAbstractItemModel::modelReset, this, &CMySplit::UpdateStateCounts);
    connect(model, &QAbstractItemModel::dataChanged, this, &CMySplit::UpdateStateCounts);
    CMergeListFilter* filter = m_pList->Filter();
    // Changing the filter reaches the label as rows inserted into or removed from the filter
    // model, not as a signal of the source model, so both models are listened to.
    connect(filter, &QAbstractItemModel::rowsInserted, this, &CMySplit::UpdateStateCounts);
    connect(filter, &QAbstractItemModel::rowsRemoved, this, &CMySplit::UpdateStateCounts);
    connect(filter, &QAbstractItemModel::modelReset, this, &CMySplit::UpdateStateCounts);
    connect(filter, &QAbstractItemModel::layoutChanged, this, &CMySplit::UpdateStateCounts);
    // Fills the labels for the first time; the connections above only react to later changes.
    UpdateStateCounts();
}

// The counts come from the source model and so ignore the filter, whereas the second label
// compares both models: with 12 of 40 items let through it shows 12 / 40. The state number is the
// index into the array, so each entry of kFilterStates must lie between 0 and 3.
void CMySplit::UpdateStateCounts() {
    const std::array<int, 4> counts = m_pList->Model()->StateCounts();
    QStringList parts;
    for (const int32_t state : kFilterStates)
        parts.append(tr("%1 %2").arg(GetStateName(state)).arg(counts[static_cast<size_t>(state)]));
    m_pStateCounts->setText(parts.join(QStringLiteral(" / ")));
    m_pShownCount->setText(
        tr("表示 %1 / %2 件").arg(m_pList->Filter()->rowCount()).arg(m_pList->Model()->rowCount()));
}

// Creates an action owned by the window and stores the id as its data, which is how Command finds
// it again. The caller connects it.
QAction* CMySplit::AddCommand(QMenu* menu, int id, const QString& text,
                              const QKeySequence& shortcut) {
    auto* action = new QAction(text, this);
    action->setData(id);
    if (!shortcut.isEmpty()) {
        action->setShortcut(shortcut);
        action->setShortcutContext(Qt::WindowShortcut);
    }
    if (menu) {
        menu->addAction(action);
    } else {
        // An action without a menu is added to the window itself; a shortcut works only for an
        // action that belongs to some widget.
        addAction(action);
    }
    return action;
}

void CMySplit::CreateMenus() {
    // The menu texts give their shortcut after a tab; the shortcuts are set on the actions
    // and shown by Qt itself, so the texts leave them out.
    m_pFileMenu = menuBar()->addMenu(tr("ﾌｧｲﾙ(&F)"));
    connect(AddCommand(m_pFileMenu, ID_FILE_NEW, tr("新規作成(&N)"),
                       QKeySequence(Qt::CTRL | Qt::Key_N)),
            &QAction::triggered, this, &CMySplit::OnFileNew);
    connect(AddCommand(m_pFileMenu, ID_FILE_OPEN, tr("開く(&O)..."),
                       QKeySequence(Qt::CTRL | Qt::Key_O)),
            &QAction::triggered, this, &CMySplit::OnFileOpen);
    connect(AddCommand(m_pFileMenu, ID_FILE_SAVE, tr("上書き保存(&S)"),
                       QKeySequence(Qt::CTRL | Qt::Key_S)),
            &QAction::triggered, this, &CMySplit::OnFileSave);
    connect(AddCommand(m_pFileMenu, ID_FILE_SAVE_AS, tr("名前を付けて保存(&A)...")),
            &QAction::triggered, this, &CMySplit::OnFileSaveAs);
    m_pFileMenu->addSeparator();
    connect(AddCommand(m_pFileMenu, ID_LOAD_MERGE_DATA, tr("差込ファイル読み込み(&I)...")),
            &QAction::triggered, m_pForm, &CQLTFormView::OnLoadMergeData);
    connect(AddCommand(m_pFileMenu, ID_RELOAD_MERGE_DATA, tr("差込データの再読み込み(&R)"),
                       QKeySequence(Qt::Key_F5)),
            &QAction::triggered, this, [this] { OnReloadMergeData(m_doc); });
    connect(AddCommand(m_pFileMenu, ID_SETTINGS, tr("共通設定(&E)...")), &QAction::triggered,
            m_pForm, &CQLTFormView::OnSettings);
    m_pFileMenu->addSeparator();
    // Shares its id with the first recent file, whose entry takes its place once there is one.
    // Command tells the two apart.
    AddCommand(m_pFileMenu, ID_FILE_MRU_FILE1, tr("最新のﾌｧｲﾙ"))->setEnabled(false);
    // Kept because UpdateRecentFileMenu inserts the recent files in front of it, between the
    // placeholder and the exit command.
    m_pRecentSeparator = m_pFileMenu->addSeparator();
    connect(AddCommand(m_pFileMenu, ID_APP_EXIT, tr("ｱﾌﾟﾘｹｰｼｮﾝの終了(&X)")), &QAction::triggered,
            this, &QWidget::close);

    QMenu* sendMenu = menuBar()->addMenu(tr("送信・編集 (&S)"));
    connect(AddCommand(sendMenu, ID_SEND, tr("送信実行 (&S)...")), &QAction::triggered, this,
            [this] { OnSend(m_doc, m_settings); });
    connect(AddCommand(sendMenu, ID_PRESEND_CHECK, tr("送信前チェック (&K)...")),
            &QAction::triggered, this, [this] { OnPresendCheck(m_doc, m_settings); });
    connect(AddCommand(sendMenu, ID_MERGE_EXAMPLE, tr("差込例の表示 (&P)...")), &QAction::triggered,
            m_pForm, &CQLTFormView::OnShowMergeExample);
    connect(AddCommand(sendMenu, ID_TEST_MAIL, tr("テスト送信 (&T)...")), &QAction::triggered, this,
            [this] { OnSendTestMail(m_doc, m_settings); });
    connect(AddCommand(sendMenu, ID_ERRORS_TO_UNPROCESSED, tr("エラーを未処理に変換 (&U)")),
            &QAction::triggered, this, [this] { OnErrorsToUnprocessed(m_doc); });
    connect(AddCommand(sendMenu, ID_CHANGE_SELECTED_STATES, tr("選択部 状態変更 (&C)...")),
            &QAction::triggered, this, [this] { OnChangeSelectedStates(m_doc); });
    sendMenu->addSeparator();
    connect(AddCommand(sendMenu, ID_DELIVERY_REPORT, tr("配信レポートの出力 (&R)...")),
            &QAction::triggered, this, &CMySplit::OnDeliveryReport);

    QMenu* viewMenu = menuBar()->addMenu(tr("表示(&V)"));
    auto* filters = new QActionGroup(this);
    // addFilter captures by reference and is used only within this method. The lambdas it connects
    // run long afterwards, so they copy the state and the action instead.
    const auto addFilter = [&](int id, const QString& text, int32_t state) {
        QAction* action = AddCommand(viewMenu, id, text);
        action->setCheckable(true);
        action->setChecked(state == CMergeListFilter::kAllStates);
        filters->addAction(action);
        connect(action, &QAction::triggered, this,
                [this, state] { m_pList->SetStateFilter(state); });
        // Checking an action unchecks the others of its exclusive group. setChecked does not emit
        // triggered, so following the list does not set the filter a second time.
        connect(m_pList, &CQLTListView::StateFilterChanged, action, [action, state](int32_t shown) {
            if (shown == state) action->setChecked(true);
        });
    };
    addFilter(ID_VIEW_ALL_STATES, tr("すべての状態(&A)"), CMergeListFilter::kAllStates);
    // The keys of the states: unprocessed, sent, error, invalid.
    const QString stateKeys[] = {QStringLiteral("U"), QStringLiteral("S"), QStringLiteral("E"),
                                 QStringLiteral("I")};
    // Both the id and the key are picked by the state's number, so the ids after
    // ID_VIEW_ALL_STATES must stay consecutive and in that order: state 2 gets ID_VIEW_ALL_STATES
    // + 3 and the key E.
    for (const int32_t state : kFilterStates)
        addFilter(ID_VIEW_ALL_STATES + 1 + state,
                  tr("%1のみ表示(&%2)").arg(GetStateName(state), stateKeys[state]), state);
    viewMenu->addSeparator();
    connect(AddCommand(viewMenu, ID_VIEW_DATA_ORDER, tr("データの順に戻す(&D)")),
            &QAction::triggered, m_pList, &CQLTListView::ShowDataOrder);

    QMenu* helpMenu = menuBar()->addMenu(tr("ﾍﾙﾌﾟ(&H)"));
    connect(AddCommand(helpMenu, ID_HELP_GUIDE, tr("使い方(&U)..."), QKeySequence(Qt::Key_F1)),
            &QAction::triggered, this, [this] { ShowGuide(this); });
    connect(AddCommand(helpMenu, ID_APP_ABOUT, tr("ﾊﾞｰｼﾞｮﾝ情報(Quillet) (&A)...")),
            &QAction::triggered, this, [] { CQuilletApp::OnShowVersion(); });

    // With two panes the next and the previous pane are the same one.
    connect(AddCommand(nullptr, ID_NEXT_PANE, tr("次のペイン"), QKeySequence(Qt::Key_F6)),
            &QAction::triggered, this, &CMySplit::ActivateOtherPane);
    connect(
        AddCommand(nullptr, ID_PREV_PANE, tr("前のペイン"), QKeySequence(Qt::SHIFT | Qt::Key_F6)),
        &QAction::triggered, this, &CMySplit::ActivateOtherPane);
}

// Recent files are skipped because the first of them has the placeholder's id. Actions without
// data, such as separators, read as 0, so 0 cannot serve as a command id. An unknown id gives
// null.
QAction* CMySplit::Command(int id) const {
    for (QAction* action : findChildren<QAction*>()) {
        if (action->data().toInt() == id && !m_recentActions.contains(action)) return action;
    }
    return nullptr;
}

// Focus inside the form leads to the list; focus anywhere else, or none at all, leads to the form.
void CMySplit::ActivateOtherPane() {
    QWidget* focus = QApplication::focusWidget();
    if (focus && m_pForm->isAncestorOf(focus)) {
        m_pList->setFocus(Qt::OtherFocusReason);
    } else {
        m_pForm->Activate();
    }
}

QString CMySplit::DocumentTitle() const {
    return m_strPathName.isEmpty() ? tr("無題") : QFileInfo(m_strPathName).fileName();
}

void CMySplit::UpdateTitle() {
    // Qt shows its modified mark in place of "[*]" while windowModified is set and removes the
    // marker otherwise, so the title text need not change with the flag.
    setWindowTitle(tr("%1[*] - Quillet").arg(DocumentTitle()));
    setWindowModified(m_doc.IsModified());
}

// Called once the document and the file agree, after a load or a save. The recent list gets
// m_strPathName and not the argument, because SetPathName has made it absolute and the list
// compares paths as plain text.
void CMySplit::BindToFile(const QString& path) {
    m_doc.SetModifiedFlag(false);
    SetPathName(path);
    AddToRecentFileList(m_strPathName);
}

// Keeps the path, the document's folder and the title in step; an empty path means an unnamed
// document and empties the folder too.
void CMySplit::SetPathName(const QString& path) {
    m_strPathName = path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
    m_doc.m_strFolder = path.isEmpty() ? std::string() : FolderOfFile(path);
    UpdateTitle();
}

// Discards the current content without asking, so the caller has to run SaveModified first, as
// OnFileNew does.
void CMySplit::NewDocument() {
    m_doc.OnNewDocument();
    // The rebuild of the list has marked it; a new document holds nothing to save.
    m_doc.SetModifiedFlag(false);
    SetPathName({});
    RememberDataFile({});
}

QString CMySplit::DocumentFolder() const {
    return StartFolder(m_strPathName.isEmpty() ? QString() : QFileInfo(m_strPathName).path());
}

// True means the caller may go on and replace or drop the document: it was unmodified, was saved,
// or the user gave up the changes. A save that fails or is cancelled at the file dialog returns
// false, as does any answer other than yes or no.
bool CMySplit::SaveModified() {
    if (!m_doc.IsModified()) return true;
    switch (ShowMessage(tr("%1 への変更を保存しますか?").arg(DocumentTitle()),
                        MsgButtons::YesNoCancel)) {
        case MsgAnswer::Yes:
            return OnFileSave();
        case MsgAnswer::No:
            return true;
        default:
            return false;
    }
}

bool CMySplit::OnFileNew() {
    if (!SaveModified()) return false;
    NewDocument();
    return true;
}

bool CMySplit::OnFileOpen() {
    // Asked before the file dialog. After a "no" the changes are not yet lost: cancelling the
    // dialog leaves the document as it is, still marked as modified.
    if (!SaveModified()) return false;
    const QString path = GetOpenFileName(this, tr("開く"), DocumentFolder(), FileFilter());
    if (path.isEmpty()) return false;
    return OpenDocumentFile(path);
}

// Loads straight into the shared document, so callers settle unsaved changes beforehand. A file
// that cannot be opened or read is reported before the document is touched.
bool CMySplit::OpenDocumentFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ShowFileError(tr("%1 を開けませんでした。\n%2"), path, file.errorString());
        return false;
    }
    // readAll returns whatever it got, even after an error, so the error is checked separately; a
    // partial read would otherwise be reported as a damaged document.
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        ShowFileError(tr("%1 を読み込めませんでした。\n%2"), path, file.errorString());
        return false;
    }
    // The archive is given a view into `bytes`, which must therefore stay alive until Serialize is
    // done.
    CArchive ar = CArchive::ForLoading(std::string_view(bytes.constData(), bytes.size()));
    if (!m_doc.Serialize(ar)) {
        ShowMessage(tr("%1 は Quillet のドキュメントとして読み込めません。ファイルが壊れているか、"
                       "形式が違います。")
                        .arg(QDir::toNativeSeparators(path)),
                    MsgButtons::Ok);
        return false;
    }
    // A run that was never saved left its journal: its rows are taken over, so that
    // nothing it sent is sent again.
    const int recovered = RecoverRunRecord(m_doc, QFileInfo(path).absoluteFilePath());
    // Sent after the recovery, so that the views are built with the rows taken over from the
    // journal.
    m_doc.UpdateAllViews(nullptr, HINT_REFRESH, &m_doc);
    // The rebuild of the list has marked the document modified; a freshly read file is not,
    // unless the journal changed it.
    BindToFile(path);
    RememberDataFile({});
    // Has to follow BindToFile, which clears the flag. Marked again, the document makes
    // SaveModified ask before the recovered rows can be lost.
    if (recovered > 0) m_doc.SetModifiedFlag(true);
    return true;
}

bool CMySplit::OnFileSave() {
    if (m_strPathName.isEmpty()) return OnFileSaveAs();
    return DoSave(m_strPathName);
}

bool CMySplit::OnFileSaveAs() {
    // A first save proposes the data file's name, in the documents folder: attachment paths
    // are taken from the folder it is saved in.
    const QString dataFile = LastDataFile();
    // completeBaseName drops only the last extension: a data file "list.2.csv" proposes
    // "list.2.qlt". A document that already has a path proposes that path, and without a data file
    // the fixed name is used.
    const QString suggested =
        !m_strPathName.isEmpty() ? m_strPathName
        : dataFile.isEmpty()
            ? QDir(DocumentFolder()).filePath(QStringLiteral("QLTdoc.QLT"))
            : QDir(DocumentFolder())
                  .filePath(QFileInfo(dataFile).completeBaseName() + QStringLiteral(".qlt"));
    QString path = GetSaveFileName(this, tr("名前を付けて保存"), suggested, FileFilter());
    if (path.isEmpty()) return false;
    if (!AddMissingExtension(path, QStringLiteral(".QLT"))) return false;
    return DoSave(path);
}

bool CMySplit::DoSave(const QString& path) {
    std::string bytes;
    CArchive ar = CArchive::ForStoring(bytes);
    m_doc.Serialize(ar);  // pulls the form's edits into the document first

    QString error;
    // On failure the method leaves before BindToFile, so the document keeps its old path and stays
    // marked as modified.
    if (!WriteWholeFile(path, bytes, &error)) {
        ShowFileError(tr("%1 を保存できませんでした。\n%2"), path, error);
        return false;
    }
    // Runs only after the document has been written, so a failed write does not reach the run
    // record. A failure here is reported, but the save still counts: the document's own file is
    // complete, and the method goes on to return true.
    if (!FoldRunRecord(m_doc, QFileInfo(path).absoluteFilePath())) {
        ShowFileError(tr("%1 の送信の記録を保存できませんでした。送信の記録は残してあります。"),
                      RepliesPathFor(path), {});
    }
    BindToFile(path);
    return true;
}

bool CMySplit::OnDeliveryReport() {
    QString path = GetSaveFileName(this, tr("配信レポートの出力"), DocumentFolder(),
                                   tr("CSV ファイル (*.csv)"));
    if (path.isEmpty()) return false;
    if (!AddMissingExtension(path, QStringLiteral(".csv"))) return false;
    // The report is built from the document, so the views are first told to store what was typed
    // into them.
    m_doc.UpdateAllViews(nullptr, HINT_STORE_EDITS, &m_doc);
    const std::string csv = DeliveryReport(m_doc, AttachmentLimit(m_settings));
    QString error;
    if (!WriteWholeFile(path, csv, &error)) {
        ShowFileError(tr("%1 を保存できませんでした。\n%2"), path, error);
        return false;
    }
    // Row 0 holds the headings and is not counted: 41 rows are reported as 40. The lower bound
    // keeps an empty document at 0 instead of -1.
    ShowMessage(tr("配信レポートを %1 に出力しました (%2 行)。")
                    .arg(QDir::toNativeSeparators(path))
                    .arg(std::max(m_doc.m_nRowCount - 1, 0)),
                MsgButtons::Ok);
    return true;
}

// Reads the keys File1, File2 and so on in order. Missing or empty ones are skipped, so a gap in
// the settings leaves no gap in the list.
QStringList CMySplit::RecentFiles() const {
    QSettings settings = UserSettings();
    settings.beginGroup(QString::fromLatin1(kRecentGroup));
    QStringList files;
    for (int i = 1; i <= kRecentFileCount; ++i) {
        const QString path = settings.value(QStringLiteral("File%1").arg(i)).toString();
        if (!path.isEmpty()) files.append(path);
    }
    return files;
}

// Stores the list as numbered keys and refreshes the menu. Entries past kRecentFileCount are not
// written, which is how the oldest file drops off a full list.
void CMySplit::WriteRecentFiles(const QStringList& files) {
    QSettings settings = UserSettings();
    settings.beginGroup(QString::fromLatin1(kRecentGroup));
    // A save of the file that already heads the list changes nothing: the settings file is
    // then neither rewritten nor synced.
    bool same = true;
    for (int i = 1; i <= kRecentFileCount && same; ++i) {
        // Each slot must match exactly: a used one holds a string equal to the entry, an unused
        // one does not exist. With one file in the list, a leftover File2 counts as a difference
        // and is removed below. The type is checked because toString alone would also accept a
        // value of another type.
        const QVariant stored = settings.value(QStringLiteral("File%1").arg(i));
        same = i <= files.size()
                   ? stored.typeId() == QMetaType::QString && stored.toString() == files[i - 1]
                   : !stored.isValid();
    }
    if (same) return;
    for (int i = 1; i <= kRecentFileCount; ++i) {
        const QString key = QStringLiteral("File%1").arg(i);
        if (i <= files.size()) {
            settings.setValue(key, files[i - 1]);
        } else {
            settings.remove(key);
        }
    }
    // Written out before the menu is refreshed, because UpdateRecentFileMenu reads the list back
    // from the settings and not from `files`.
    settings.sync();
    UpdateRecentFileMenu();
}

void CMySplit::AddToRecentFileList(const QString& path) {
    QStringList files = RecentFiles();
    // Removing before adding moves a known file to the front without doubling it: opening C from
    // A, B, C gives C, A, B.
    files.removeAll(path);
    files.prepend(path);
    WriteRecentFiles(files);
}

void CMySplit::RemoveFromRecentFileList(const QString& path) {
    QStringList files = RecentFiles();
    files.removeAll(path);
    WriteRecentFiles(files);
}

void CMySplit::UpdateRecentFileMenu() {
    // The menu may be rebuilt while one of these actions is still emitting triggered, since
    // opening a recent file changes the list. deleteLater keeps the action alive until control is
    // back in the event loop.
    for (QAction* action : std::as_const(m_recentActions)) {
        m_pFileMenu->removeAction(action);
        action->deleteLater();
    }
    m_recentActions.clear();
    const QStringList files = RecentFiles();
    // The greyed placeholder stands where the list goes while the list is empty.
    Command(ID_FILE_MRU_FILE1)->setVisible(files.isEmpty());
    for (int i = 0; i < files.size(); ++i) {
        // A long path loses its middle, so that both its start and the file's name show.
        const QString shown = fontMetrics().elidedText(QDir::toNativeSeparators(files[i]),
                                                       Qt::ElideMiddle, kRecentFileWidth);
        // The number doubles as the access key: the first file is shown with 1 and opened by that
        // key.
        auto* action = new QAction(QStringLiteral("&%1 %2").arg(i + 1).arg(shown), this);
        action->setToolTip(QDir::toNativeSeparators(files[i]));
        action->setData(ID_FILE_MRU_FILE1 + i);
        // The lambda takes its own copy of the path, as `files` is gone by the time the entry is
        // clicked.
        const QString path = files[i];
        connect(action, &QAction::triggered, this, [this, path] { OpenRecentFile(path); });
        m_pFileMenu->insertAction(m_pRecentSeparator, action);
        m_recentActions.append(action);
    }
}

void CMySplit::OpenRecentFile(const QString& path) {
    // Cancelling here returns before the file is tried, so the entry stays in the list.
    if (!SaveModified()) return;
    // An entry whose file can no longer be read leaves the list: it would fail again.
    if (!OpenDocumentFile(path)) RemoveFromRecentFileList(path);
}

void CMySplit::showEvent(QShowEvent* event) {
    // Only now is the frame known, as far as the platform knows it before the window
    // manager has the window: the frame too must fit the screen.
    if (!m_bShown && !isMaximized() && windowHandle()) {
        // Done at the first show only; later shows leave the window where the user put it. The
        // stored geometry excludes the frame, so the frame is added for the fit and taken off
        // again: with a 30 pixel title bar and a screen starting at 0, a window at y 10 has its
        // frame at -20, is moved to 0 and ends at y 30.
        const QMargins frame = windowHandle()->frameMargins();
        if (QScreen* screen = ScreenFor(geometry())) {
            const QRect available = screen->availableGeometry();
            if (m_bPlaced) {
                const QRect fitted =
                    FitToScreen(geometry().marginsAdded(frame), available).marginsRemoved(frame);
                if (fitted != geometry()) setGeometry(fitted);
            } else {
                // Without a stored position only the size is limited, and the place is left to the
                // window manager.
                resize(size().boundedTo(available.marginsRemoved(frame).size()));
            }
        }
    }
    // Also lets SaveLayout write the placement from now on.
    m_bShown = true;
    QMainWindow::showEvent(event);
}

void CMySplit::closeEvent(QCloseEvent* event) {
    if (SaveModified()) {
        event->accept();
        // The program ends with this window: a run's summary or any other window still
        // open, owned by it or not, goes too.
        for (QWidget* window : QApplication::topLevelWidgets()) {
            // This window is already closing and must not be closed again from its own close
            // event; hidden windows are passed over.
            if (window != this && window->isVisible()) window->close();
        }
    } else {
        event->ignore();
    }
}

void CMySplit::dragEnterEvent(QDragEnterEvent* event) {
    // A drag that carries no local file is not accepted, so the window does not offer itself as a
    // target for it.
    if (!DroppedFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void CMySplit::dropEvent(QDropEvent* event) {
    const QString path = DroppedFile(event->mimeData());
    if (path.isEmpty()) return;
    // Accepted before any message box appears, so that the outcome of the drop does not depend on
    // the user's answer; the window is then activated because SaveModified may ask a question.
    event->acceptProposedAction();
    activateWindow();
    if (!SaveModified()) return;
    OpenDocumentFile(path);
}

// Sees the drag events of the form's edit boxes before they do. Returning true keeps a dropped
// file from being inserted as text; a drag without a local file falls through, so ordinary text
// can still be dropped into a box.
bool CMySplit::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both kinds. The
            // moves are accepted too, because the box would otherwise answer them by its own
            // rules.
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (DroppedFile(drag->mimeData()).isEmpty()) break;
            drag->acceptProposedAction();
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            if (DroppedFile(drop->mimeData()).isEmpty()) break;
            // Handled by the window's own drop handler, so a file dropped on a box goes through
            // the same question about unsaved changes.
            dropEvent(drop);
            return true;
        }
        default:
            break;
    }
    return QMainWindow::eventFilter(watched, event);
}

}  // namespace quillet
