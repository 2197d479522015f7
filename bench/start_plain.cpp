// One start of a plain Qt program with the same window as Quillet's, for
// bench_window_start: a main window with the same three menus, a splitter with the same
// form (labels, boxes and buttons, with the same texts and layout) on the left and an
// empty QTableView on the right, and the same window icon; shown, painted, and out. With
// --empty, an empty main window instead.
#include <QApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QVBoxLayout>

#include "bench/plain_table.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QMainWindow window;
    if (argc > 1 && QByteArray(argv[1]) == "--empty") {
        // The least a Qt program shows: an empty main window of the same size.
        window.resize(1040, 720);
        window.show();
        QCoreApplication::processEvents();
        return 0;
    }
    window.setWindowIcon(QIcon(QStringLiteral(QUILLET_ICON)));
    QMenu* file = window.menuBar()->addMenu(QStringLiteral("ﾌｧｲﾙ(&F)"));
    for (const char* text : {"新規作成(&N)", "開く(&O)...", "上書き保存(&S)",
                             "名前を付けて保存(&A)...", "最新のﾌｧｲﾙ", "ｱﾌﾟﾘｹｰｼｮﾝの終了(&X)"})
        file->addAction(QString::fromUtf8(text));
    QMenu* send = window.menuBar()->addMenu(QStringLiteral("送信・編集 (&S)"));
    for (const char* text :
         {"送信実行 (&S)...", "エラーを未処理に変換 (&U)", "選択部 状態変更 (&C)..."})
        send->addAction(QString::fromUtf8(text));
    window.menuBar()->addMenu(QStringLiteral("ﾍﾙﾌﾟ(&H)"))->addAction(QStringLiteral("ﾊﾞｰｼﾞｮﾝ情報"));

    auto* splitter = new QSplitter(Qt::Horizontal, &window);
    auto* scroll = new QScrollArea(splitter);
    auto* form = new QWidget(scroll);
    auto* layout = new QVBoxLayout(form);
    auto makeButton = [form](const char* text) {
        auto* button = new QPushButton(QString::fromUtf8(text), form);
        button->setAutoDefault(false);
        return button;
    };
    auto* titleRow = new QHBoxLayout;
    titleRow->addWidget(new QLabel(QStringLiteral("差込メール送信ソフト Quillet 設定 "), form));
    titleRow->addStretch();
    titleRow->addWidget(makeButton("共通設定"));
    layout->addLayout(titleRow);
    auto* buttonRow = new QHBoxLayout;
    for (const char* text : {"差込ファイル読み込み", "差込例の表示", "[送信開始]"})
        buttonRow->addWidget(makeButton(text));
    buttonRow->addStretch();
    layout->addLayout(buttonRow);
    layout->addSpacing(4);
    for (const char* text : {"Envelopeでのメール受信者のアドレスのテンプレート : [必須]",
                             "メールのタイトル (ヘッダ部 Subject: )のテンプレート : [推奨]",
                             "メール受信者 (ヘッダ部 To: )のテンプレート : [推奨] (format注意)",
                             "メールCC受信者 (ヘッダ部 CC: )のテンプレート : [選択]",
                             "メールID (ヘッダ部 Message-ID: )のテンプレート : [選択]"}) {
        layout->addWidget(new QLabel(QString::fromUtf8(text), form));
        layout->addWidget(new QLineEdit(form));
        layout->addSpacing(3);
    }
    layout->addWidget(new QLabel(QStringLiteral("メールの本文のテンプレート :"), form));
    auto* body = new QPlainTextEdit(form);
    body->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    body->setMinimumHeight(200);
    layout->addWidget(body, 1);
    form->setMinimumWidth(form->sizeHint().width());
    scroll->setWidget(form);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    quillet::bench::PlainTableModel model(QStringConverter::Utf8);
    model.Reset(nullptr, 0, nullptr);  // the Status heading alone, as an empty merge list
    auto* table = new quillet::bench::PlainTableView(&model);
    splitter->addWidget(scroll);
    splitter->addWidget(table);
    splitter->setSizes({400, 600});
    window.setCentralWidget(splitter);
    window.resize(1040, 720);
    window.show();
    QCoreApplication::processEvents();
    return 0;
}
