#pragma once

#include <QByteArray>
#include <QString>
#include <QtTest>

#include "tests/import/import_test_support.h"

namespace quillet::test {

// Tab-separated files and the closing message that an import of each must show. Shared by
// the tab import and the text source: they cut at 9,999 and 10,000 bytes, but no line here
// is near either, so both must count alike.
inline void AddCountCases() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("message");

    const QString utf8 = QStringLiteral("UTF-8");
    const auto lines = [](int count) {
        QByteArray text = "n\tv\n";
        for (int i = 1; i <= count; ++i) text += QByteArray::number(i) + "\tx\n";
        return text;
    };
    const QByteArray emoji = "\xf0\x9f\x98\x80";  // U+1F600, which code page 932 lacks

    QTest::newRow("clean table") << Sjis(QStringLiteral(
                                        "氏名\tメール\t市\n山田\ta@x\t東京\n鈴木\tb@x\t大阪\n"))
                                 << Done(Told(2, 3));
    QTest::newRow("two lines cut, one just short of the limit")
        << ("name\tnote\nA\t" + QByteArray(12000, 'x') + "\nB\t" + QByteArray(9990, 'y') + "\nC\t" +
            QByteArray(20000, 'z') + "\n")
        << Done(Told(3, 2).Cut(2));
    QTest::newRow("characters replaced")
        << ("name\tnote\n" + emoji + "\t\xed\x95\x9c\xea\xb5\xad\nx\t\xe5\xb1\xb1\n")
        << Done(Told(2, 2).Replaced(3).In(utf8));
    QTest::newRow("characters in the cut-off part are not counted")
        << ("name\tnote\n" + emoji + "\t" + QByteArray(12000, 'a') + emoji + emoji + "\n")
        << Done(Told(1, 2).Cut(1).Replaced(1).In(utf8));
    QTest::newRow("over the row limit, counted to the end")
        << (lines(1002) + "\n\n") << Done(Told(999, 2).Dropped(3));
    QTest::newRow("exactly at the row limit, nothing dropped") << lines(999) << Done(Told(999, 2));
    QTest::newRow("characters beyond the row limit are not counted")
        << (lines(999) + emoji + "\t" + emoji + "\n") << Done(Told(999, 2).Dropped(1).In(utf8));
    // The whole message, written out.
    QTest::newRow("all at once")
        << ("\xe5\x90\x8d\xe5\x89\x8d\tmemo\n" + emoji + "\t" + QByteArray(12000, 'a') + emoji +
            "\n" + lines(1000).mid(4))
        << QStringLiteral(
               "差込データを取り込みました（UTF-8 のファイルとして読みました）\n"
               "データ行: 999 行（見出し行を除く）\n"
               "列: 2\n"
               "1 行の上限 10,000 バイトで切り詰めた行: 1 行\n"
               "Shift_JIS (コードページ 932) で表せず「?」に置き換えた文字: 1 個\n"
               "差込データの最大数 1,000 行（見出し行を含む）を超えて無視した行: 2 行");
}

}  // namespace quillet::test
