#pragma once

#include <QByteArray>
#include <QString>
#include <QStringEncoder>
#include <QtTest>

#include "tests/import/import_test_support.h"

namespace quillet::test {

// The same two-line table (a header and one value) in the encodings that a text file may
// come in, with the Shift_JIS rows it must give and the encoding the message must name
// (empty for Shift_JIS, which goes unnamed). Shared by the tab import and the text
// source, which must read the same bytes alike.
inline void AddEncodingCases() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArrayList>("rows");
    QTest::addColumn<QString>("encoding");

    const auto utf16 = [](QStringConverter::Encoding encoding, const QString& text) {
        QStringEncoder encoder(encoding, QStringConverter::Flag::WriteBom);
        return QByteArray(encoder.encode(text));
    };
    const QString kana = QStringLiteral("ﾐｷ\nﾃｽ ﾐｷ\n");  // D0 B7, C3 BD 20 D0 B7: valid UTF-8
    const QString kanji = QStringLiteral("氏名\n山田\n");
    const QString both = QStringLiteral("氏名\nﾐｷ 山田\n");
    const QByteArrayList kanaRows = SjisRows({QStringLiteral("ﾐｷ"), QStringLiteral("ﾃｽ ﾐｷ")});
    const QByteArrayList kanjiRows = SjisRows({QStringLiteral("氏名"), QStringLiteral("山田")});
    const QByteArrayList bothRows = SjisRows({QStringLiteral("氏名"), QStringLiteral("ﾐｷ 山田")});
    const QString utf8 = QStringLiteral("UTF-8");

    QTest::newRow("Shift_JIS half-width kana that is valid UTF-8")
        << Sjis(kana) << kanaRows << QString();
    QTest::newRow("Shift_JIS kanji") << Sjis(kanji) << kanjiRows << QString();
    QTest::newRow("Shift_JIS kanji and half-width kana") << Sjis(both) << bothRows << QString();
    QTest::newRow("UTF-8 kanji without BOM") << both.toUtf8() << bothRows << utf8;
    QTest::newRow("UTF-8 kanji with BOM") << "\xEF\xBB\xBF" + both.toUtf8() << bothRows << utf8;
    // Two-byte sequences alone prove nothing: Cyrillic "зд" is the bytes of ﾐｷﾐｴ, which
    // stay as they are; with the mark it is Cyrillic.
    const QByteArray cyrillic = QStringLiteral("x\nзд\n").toUtf8();
    QTest::newRow("UTF-8 two-byte sequences only, without BOM")
        << cyrillic << QByteArrayList{"x", "\xD0\xB7\xD0\xB4"} << QString();
    QTest::newRow("UTF-8 two-byte sequences only, with BOM")
        << "\xEF\xBB\xBF" + cyrillic << SjisRows({QStringLiteral("x"), QStringLiteral("зд")})
        << utf8;
    QTest::newRow("UTF-16 LE with BOM")
        << utf16(QStringConverter::Utf16LE, both) << bothRows << QStringLiteral("UTF-16");
    QTest::newRow("UTF-16 BE with BOM, CR LF lines")
        << utf16(QStringConverter::Utf16BE, QStringLiteral("氏名\r\nﾐｷ 山田\r\n")) << bothRows
        << QStringLiteral("UTF-16");
}

// The message after an import of one of these tables (a header and one data row of one
// column) read in `encoding` (empty: Shift_JIS).
inline QString DoneIn(const QString& encoding) {
    return Done(Told(1, 1).In(encoding));
}

}  // namespace quillet::test
