// Renders the main window with a loaded document, and each dialog, to PNG files under
// <build>/screens, for a look at the layouts with their Japanese labels.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLibraryInfo>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>
#include <memory>

#include "document/settings.h"
#include "import/data_source_dlg.h"
#include "sendrun/run_record.h"
#include "sendrun/run_summary.h"
#include "sendrun/send_progress_dlg.h"
#include "tests/ui/ui_test_support.h"
#include "ui/form_view.h"
#include "ui/list_view.h"
#include "ui/main_frame.h"
#include "ui/merge_preview.h"
#include "ui/quillet_app.h"
#include "ui/result_report_dlg.h"
#include "ui/settings_dlg.h"
#include "ui/state_change_dlg.h"
#include "ui/version_dlg.h"

using namespace quillet;
using namespace quillet::test;

// Each test slot fills a window or dialog with sample data and passes it to Save, which shows it,
// writes its picture and then checks its size, place, title and fonts. Qt Test calls initTestCase
// before the other slots, so the output directory, the private configuration directory, the locale
// and the translator are ready for all of them. The two main window tests take a longer path: they
// build a document in memory, write it to a file in the temporary directory and open that file
// through the frame. The remaining windows get their values directly, mostly through public
// members followed by UpdateControls.
class RenderScreens : public QObject {
    Q_OBJECT

  private:
    // QUILLET_SCREENS_DIR, when set, replaces the default directory inside the build tree.
    QDir m_out{qEnvironmentVariableIsSet("QUILLET_SCREENS_DIR")
                   ? qEnvironmentVariable("QUILLET_SCREENS_DIR")
                   : QStringLiteral(QUILLET_BINARY_DIR "/screens")};
    // Holds the configuration and the documents the tests write; the directory is removed when the
    // test object is destroyed.
    QTemporaryDir m_config;
    // A member because installTranslator does not take ownership: the translator has to stay alive
    // as long as windows are being drawn.
    QTranslator m_qtTranslator;

    // QVERIFY expands to a plain return, so this has to be a void function, and a failed check
    // ends only this call. The failure is recorded, but the calling slot goes on, so in dialogs()
    // the later dialogs are still rendered.
    void Save(QWidget* widget, const QString& name) {
        widget->show();
        QVERIFY(QTest::qWaitForWindowExposed(widget));
        const QString path = m_out.filePath(name + QStringLiteral(".png"));
        // Written before the layout checks, so a window that turns out too large still leaves its
        // picture to look at. grab() paints the widget itself, so windows lying on top do not
        // show, nor does the window manager's frame, which frameGeometry() below does count.
        QVERIFY(widget->grab().save(path));
        // Every window fits a 1366x768 screen, and under X lies inside the one it is on.
        const QRect frame = widget->frameGeometry();
        const QString where = QStringLiteral("%1: %2x%3 at %4,%5")
                                  .arg(name)
                                  .arg(frame.width())
                                  .arg(frame.height())
                                  .arg(frame.x())
                                  .arg(frame.y());
        QVERIFY2(frame.width() <= 1366 && frame.height() <= 768, qPrintable(where));
        if (QGuiApplication::platformName() == QStringLiteral("xcb")) {
            QVERIFY2(widget->screen()->availableGeometry().contains(frame), qPrintable(where));
            // The title the X server holds names the program once.
            QProcess xprop;
            // Asks the X server instead of windowTitle() because Qt can append the application's
            // display name to the title it hands over, which would show the name twice. xprop has
            // to be installed: if it cannot start, waitForFinished returns false and the check
            // fails.
            xprop.start(QStringLiteral("xprop"),
                        {QStringLiteral("-id"), QString::number(widget->winId()),
                         QStringLiteral("_NET_WM_NAME")});
            QVERIFY(xprop.waitForFinished(10000));
            const QString title = QString::fromUtf8(xprop.readAllStandardOutput());
            QVERIFY2(title.count(QStringLiteral("Quillet")) == 1, qPrintable(title));
        }
        // Every label of the window is drawn with a font that has the Japanese glyphs.
        for (const QLabel* label : widget->findChildren<QLabel*>()) {
            // U+3000 is where CJK punctuation begins, with kana and ideographs above it; Latin
            // text and digits lie below and are skipped.
            for (const QChar c : label->text()) {
                if (c.unicode() >= 0x3000)
                    QVERIFY2(QFontMetrics(label->font()).inFont(c), qPrintable(label->text()));
            }
        }
        // A floor in bytes, to catch a file that is missing or next to empty.
        QVERIFY(QFile(path).size() > 1000);
    }

  private Q_SLOTS:
    // A failure here makes Qt Test skip the other slots. A missing qtbase_ja file is no failure:
    // load returns false and Qt's own buttons keep their untranslated texts.
    void initTestCase() {
        QVERIFY(m_out.mkpath(QStringLiteral(".")));
        QVERIFY(m_config.isValid());
        // Set before SetUpApplication and before any window exists, so that code asking for the
        // XDG configuration directory gets the temporary one and not the user's.
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
        // Under a Japanese locale, as the program sets itself up.
        QLocale::setDefault(QLocale(QStringLiteral("ja_JP")));
        SetUpApplication();
        // Qt's own buttons in Japanese, as the program has them.
        if (m_qtTranslator.load(QStringLiteral("qtbase_ja"),
                                QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            QCoreApplication::installTranslator(&m_qtTranslator);
    }

    // The merge preview of a row whose name arrives partly as "?" (half-width katakana),
    // under a body with a tag that names no column.
    void previewMarked() {
        MemoryProfileStore store;
        CQuilletDoc doc;
        doc.m_strEnvelopeTemplate = Sjis("<メール>");
        doc.m_strToTemplate = Sjis("<氏名>様 <<メール>>");
        doc.m_strSubjectTemplate = Sjis("<会社名> <氏名>様へのご案内");
        doc.m_strBodyTemplate = Sjis(
            "<会社名>\r\n<氏名>様\r\n\r\nいつもお世話になっております。\r\n"
            "担当の<担当者>よりご案内いたします。");
        // The first entry holds the tab-separated column names that the tags refer to. U+E000, in
        // the third entry, is a private use character standing inside the name.
        SetRows(doc, {{"氏名\t会社名\tメール", 0},
                      {"鈴木一郎\t鈴木書房\tsuzuki@example.jp", 0},
                      {"山田\uE000郎\t山田商店㈱\tyamada@example.jp", 0},
                      {"佐藤花子\t佐藤工業\tsato@example.jp", 0}});
        CResultReportDlg preview;
        // Index 2 counts the heading entry as 0, which makes it the row with U+E000 in its name.
        SetUpMergePreview(preview, doc, store, 2);
        Save(&preview, QStringLiteral("preview-marked"));
    }

    void mainWindow() {
        CQuilletDoc source;
        source.m_strEnvelopeTemplate = Sjis("<メール>");
        source.m_strSubjectTemplate = Sjis("<会社名> <氏名>様へのご案内");
        // The inner pair of brackets marks the tag and the outer pair is to stay around the
        // address, as in the To line of the sample report in dialogs().
        source.m_strToTemplate = Sjis("<氏名>様 <<メール>>");
        source.m_strMessageIdTemplate = Sjis("<メール>.20240401@example.jp");
        source.m_strBodyTemplate = Sjis(
            "<会社名>\r\n<氏名>様\r\n\r\nいつもお世話になっております。\r\n"
            "新しいカタログができましたのでお知らせいたします。");
        SetRows(source, {{"氏名\t会社名\tメール\t都市", 0},
                         {"山田太郎\t山田商店\tyamada@example.jp\t大阪", 1},
                         {"佐藤花子\t佐藤工業\tsato@example.jp\t東京", 2},
                         {"鈴木一郎\t鈴木書房\tsuzuki@example.jp\t名古屋", 0}});
        const QString path = m_config.filePath(QStringLiteral("案内.qlt"));
        WriteDocFile(path, source);

        MemoryProfileStore store;
        CQuilletDoc doc;
        // Declared after doc and store, so it is destroyed before them.
        CMySplit frame(doc, store);
        QVERIFY(frame.OpenDocumentFile(path));
        // Leaves 68 pixels of height for the window manager's frame within the 768 that Save
        // allows.
        frame.resize(1100, 700);
        frame.ListView()->selectRow(1);
        Save(&frame, QStringLiteral("main-window"));
        // Reached even when a check inside Save has failed, so the document is unmodified by the
        // time the frame is destroyed.
        doc.SetModifiedFlag(false);
    }

    // Twenty recipients after a run, filtered to the errors, with the counts in the status
    // bar. The stored placement is wider than any screen and reaches below a 768-pixel one:
    // the window is shrunk and moved onto the screen it is on.
    void mergeListFiltered() {
        static const char* const kPeople[][3] = {
            {"山田太郎", "山田商店", "大阪"},   {"佐藤花子", "佐藤工業", "東京"},
            {"鈴木一郎", "鈴木書房", "名古屋"}, {"高橋美咲", "高橋製作所", "札幌"},
            {"田中健", "田中印刷", "福岡"},     {"伊藤直子", "伊藤薬局", "仙台"},
            {"渡辺誠", "渡辺建設", "広島"},     {"中村由美", "中村食品", "京都"},
            {"小林翔", "小林電機", "神戸"},     {"加藤恵", "加藤商会", "横浜"},
        };
        CQuilletDoc source;
        source.m_strEnvelopeTemplate = Sjis("<メール>");
        source.m_strSubjectTemplate = Sjis("<会社名> <氏名>様へのご案内");
        source.m_strToTemplate = Sjis("<氏名>様 <<メール>>");
        source.m_strBodyTemplate = Sjis("<会社名>\r\n<氏名>様\r\n\r\n新しいカタログのご案内です。");
        std::vector<std::string> rows{"氏名\t会社名\tメール\t都市"};
        std::vector<int32_t> states{ROW_UNPROCESSED};
        // The ten people are used twice; from i = 10 on the name gets a suffix, so the 20 names
        // differ. Addresses count from 1: i = 3 becomes user4.
        for (int i = 0; i < 20; ++i) {
            const auto& person = kPeople[i % 10];
            rows.push_back(std::string(person[0]) + (i >= 10 ? "（支店）" : "") + "\t" + person[1] +
                           "\tuser" + std::to_string(i + 1) + "@example.jp\t" + person[2]);
            // Gives 3 errors (i = 3, 10, 16), 1 invalid (7), 2 unprocessed (18, 19) and the
            // remaining 14 sent, the figures expected from the status bar below. Change both
            // together.
            states.push_back(i == 3 || i == 10 || i == 16 ? ROW_ERROR
                             : i == 7                     ? ROW_INVALID
                             : i >= 18                    ? ROW_UNPROCESSED
                                                          : ROW_SENT);
        }
        std::vector<std::pair<const char*, int32_t>> cells;
        // A separate loop, because the cells point into the strings of rows: a push_back after
        // taking c_str() could move the strings and leave the pointers dangling. From here on rows
        // must not change until SetRows is done.
        for (size_t i = 0; i < rows.size(); ++i) cells.push_back({rows[i].c_str(), states[i]});
        SetRows(source, cells);
        const QString path = m_config.filePath(QStringLiteral("送信結果.qlt"));
        WriteDocFile(path, source);

        MemoryProfileStore store;
        // Stored before the frame is created, so it is there to be restored. With top 60 and
        // height 740 the window would end at 800. Unlike mainWindow, this test never calls resize,
        // so Save checks the size the frame chose itself.
        WriteTextSetting(store, Setting::WINDOW_PLACEMENT, "40,60,3000,740,0");
        CQuilletDoc doc;
        CMySplit frame(doc, store);
        QVERIFY(frame.OpenDocumentFile(path));
        QComboBox* filter = frame.StateFilterBox();
        // Looks the entry up by its state value, so the order of the list does not matter. The
        // change signal is delivered directly, so the model can be checked on the next line.
        filter->setCurrentIndex(filter->findData(ROW_ERROR));
        QCOMPARE(frame.ListView()->model()->rowCount(), 3);
        // The counts cover all 20 rows, although the filter leaves only 3 in the view.
        QCOMPARE(frame.StateCountsLabel()->text(),
                 QStringLiteral("未処理 2 / 送信済 14 / エラー 3 / 無効 1"));
        frame.ListView()->selectRow(1);
        Save(&frame, QStringLiteral("merge-list-filtered"));
        doc.SetModifiedFlag(false);
    }

    // The dialogs are locals that stay alive until the slot returns. Where members are set,
    // UpdateControls has to follow before Save, to carry the values into the widgets.
    void dialogs() {
        MemoryProfileStore store;
        CSettingsDlg settings;
        settings.m_strSmtpFrom = Sjis("sender@example.jp");
        settings.m_strMailServer = Sjis("smtp.example.jp:25");
        settings.m_strHeaderFrom = Sjis("\"山田商店\" <sender@example.jp>");
        settings.m_nDelay = 2;
        settings.UpdateControls();
        Save(&settings, QStringLiteral("settings"));

        // The login at its tallest: OAuth 2.0 with a custom provider's endpoints.
        CSettingsDlg oauth;
        oauth.m_strSmtpFrom = Sjis("sender@example.jp");
        oauth.m_strMailServer = Sjis("smtp.example.jp:587");
        oauth.m_nSecurity = 1;
        oauth.m_strUser = Sjis("sender@example.jp");
        oauth.m_nLogin = 2;
        oauth.m_nProvider = 2;
        oauth.m_strClientId = Sjis("quillet-desktop");
        oauth.m_strAuthUrl = Sjis("https://login.example.jp/oauth2/authorize");
        oauth.m_strTokenUrl = Sjis("https://login.example.jp/oauth2/token");
        oauth.m_strDeviceUrl = Sjis("https://login.example.jp/oauth2/device");
        oauth.m_strScopes = Sjis("smtp.send offline_access");
        oauth.m_strAccount = Sjis("sender@example.jp");
        oauth.UpdateControls();
        Save(&oauth, QStringLiteral("settings-oauth"));

        CStateChangeDlg state;
        state.m_nState = ROW_SENT;
        state.m_strInfo = Sjis("項目番号: 2: 佐藤花子\t佐藤工業\tsato@example.jp\t東京");
        state.UpdateControls();
        Save(&state, QStringLiteral("state-change"));

        CResultReportDlg report;
        report.m_strMessage = Sjis(
            "差し込みの実行を、メッセージに対して、選択された項目について行ないました。"
            "ご確認ください。");
        // Written out by hand to match what the templates in mainWindow give for its first
        // recipient.
        report.m_strText = Sjis(
            "本当の送信先 (Envelope用): yamada@example.jp\r\n--以下はメールのデータ--\r\n"
            "To: 山田太郎様 <yamada@example.jp>\r\nSubject: 山田商店 山田太郎様へのご案内\r\n\r\n"
            "山田商店\r\n山田太郎様\r\n\r\nいつもお世話になっております。");
        report.UpdateControls();
        Save(&report, QStringLiteral("result-report"));

        CVersionInfoDlg version;
        Save(&version, QStringLiteral("version"));

        CDataSourceDlg source;
        Save(&source, QStringLiteral("data-source"));

        RunSummary run;
        // 17 sent and 3 errors make 20 rows, and the failed rows 4, 11 and 17 are the ones
        // mergeListFiltered marks as errors.
        run.sent = 17;
        run.errors = 3;
        run.elapsed = std::chrono::seconds(42);
        // Reasons as the server gave them: two refused recipients and a full mailbox.
        const auto refused = [](int code, const char* enhanced, const char* text) {
            // Built through ReplyLine instead of a fixed string, so the picture shows a reason in
            // the form that function produces.
            RowReply reply;
            reply.state = ROW_ERROR;
            reply.exitCode = 1;
            reply.step = "RCPT";
            reply.code = code;
            reply.enhanced = enhanced;
            reply.text = text;
            return ReplyLine(reply);
        };
        run.failed.push_back(
            {4, "user4@example.jp", 1,
             refused(550, "5.1.1", "<user4@example.jp>: Recipient address rejected")});
        run.failed.push_back(
            {11, "user11@example.jp", 1, refused(452, "4.2.2", "Mailbox full, try again later")});
        run.failed.push_back({17, "user17@example.jp", 1,
                              refused(550, "5.1.1", "<user17@example.jp>: User unknown")});
        CQuilletDoc doc;
        CRunSummaryDlg summary(doc, run);
        // The dialog lives on the stack, so deletion on close would call delete on a local object.
        summary.setAttribute(Qt::WA_DeleteOnClose, false);
        Save(&summary, QStringLiteral("run-summary"));

        CStateChangeDlg longRow;
        longRow.m_nState = ROW_UNPROCESSED;
        // 3000 characters without a space offer no place to wrap between words; if they stretched
        // the dialog, the width check in Save would fail.
        longRow.m_strInfo = Sjis("項目番号: 5: ") + std::string(3000, 'x');
        longRow.UpdateControls();
        Save(&longRow, QStringLiteral("state-change-long-row"));

        CSendProgressDlg progress;
        // 40 is the percentage for the 2 of 5 in the text.
        progress.SetProgress(40, QStringLiteral("送信中(2/5) ..."));
        Save(&progress, QStringLiteral("send-progress"));
    }
};

// Supplies main(), which creates the application object before the slots run. The .moc include
// below is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(RenderScreens)
#include "render_screens.moc"
