/*
 * Tests the Qt side of the platform layer: telling text encodings apart, converting to and from
 * Shift_JIS, the settings store and the message box. Table-driven slots take their rows from the
 * `_data` slot of the same name. Before any of them, the setup sends QSettings to a temporary
 * folder, and the store tests rely on that. Those tests share one settings file, so a value
 * written by one is still there for the next; each writes the keys it depends on or reads a key
 * that no test writes.
 */
#include <QApplication>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "document/settings.h"
#include "platform/message_box.h"
#include "platform/qt_profile_store.h"
#include "platform/sjis_text.h"
#include "platform/text_encoding.h"

using namespace quillet;

class PlatformTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase() {
        // A failure in initTestCase keeps the other tests from running, so without a temporary
        // folder nothing is written to the user's settings.
        QVERIFY(m_config.isValid());
        // QSettings on Linux writes under XDG_CONFIG_HOME; keep the user's own store out of it.
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
        // Qt's test mode would use its own fixed folders and ignore XDG_CONFIG_HOME.
        QStandardPaths::setTestModeEnabled(false);
    }

    // The edges of the rule that tells UTF-8 from Shift_JIS; the imports' tables show the
    // rest.
    void detectTextEncoding_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("encoding");  // TextEncoding
        const int sjis = static_cast<int>(TextEncoding::ShiftJis);
        const int utf8 = static_cast<int>(TextEncoding::Utf8);
        // Pure ASCII reads the same either way and counts as Shift_JIS, so UTF-8 needs at least
        // one multi-byte character as evidence.
        QTest::newRow("ASCII only") << QByteArray("abc\n") << sjis;
        // This is U+0800; anything smaller fits in two bytes.
        QTest::newRow("smallest three-byte sequence") << QByteArray("\xE0\xA0\x80") << utf8;
        QTest::newRow("four-byte sequence") << QByteArray("\xF0\x9F\x98\x80") << utf8;
        QTest::newRow("largest character") << QByteArray("\xF4\x8F\xBF\xBF") << utf8;
        // The bits give U+002F, a plain slash that fits in one byte, so the longer form is not
        // valid UTF-8.
        QTest::newRow("overlong three bytes") << QByteArray("\xE0\x80\xAF") << sjis;
        // The last three bytes are a valid 山, but one invalid sequence is enough to rule UTF-8
        // out.
        QTest::newRow("overlong two bytes beside a kanji")
            << QByteArray("\xC0\xAF\xE5\xB1\xB1") << sjis;
        // The bits give U+D800, half of a surrogate pair, which UTF-8 may not carry.
        QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << sjis;
        QTest::newRow("beyond U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << sjis;
        // One whole 山, then two of the three bytes of another: an unfinished character at the end
        // also rules UTF-8 out.
        QTest::newRow("ends inside a character") << QByteArray("\xE5\xB1\xB1\xE5\xB1") << sjis;
        QTest::newRow("lone continuation byte") << QByteArray("\xE5\xB1\xB1\xB1") << sjis;
        // The length is given because the text holds a zero byte, where a plain C string would
        // end. The literal is split because "a" is a hex digit and would be taken into the \xFE
        // escape.
        QTest::newRow("UTF-16 LE mark") << QByteArray(
                                               "\xFF\xFE"
                                               "a\0",
                                               4)
                                        << static_cast<int>(TextEncoding::Utf16LE);
        QTest::newRow("UTF-16 BE mark")
            << QByteArray("\xFE\xFF\0a", 4) << static_cast<int>(TextEncoding::Utf16BE);
        // The mark decides by itself: the bytes after it are not valid UTF-8, yet the answer is
        // still UTF-8.
        QTest::newRow("UTF-8 mark on broken bytes") << QByteArray("\xEF\xBB\xBF\x82\xA0") << utf8;
    }
    void detectTextEncoding() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, encoding);
        const std::string_view view(bytes.constData(), static_cast<size_t>(bytes.size()));
        QCOMPARE(static_cast<int>(DetectTextEncoding(view)), encoding);
        // Fed a byte at a time, the evidence agrees.
        if (!FindByteOrderMark(view)) {
            // Only for input without a mark, since a mark overrules the evidence and the two could
            // then disagree. Feeding single bytes makes each multi-byte character span several
            // calls, so the state has to carry over.
            Utf8Evidence evidence;
            for (const char c : view) evidence.Feed(std::string_view(&c, 1));
            QCOMPARE(evidence.ReadsAsUtf8(), encoding == static_cast<int>(TextEncoding::Utf8));
        }
    }

    void toSjis_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("sjis");
        QTest::addColumn<int>("unmappable");
        QTest::newRow("ascii") << QStringLiteral("abc <x>\t1") << QByteArray("abc <x>\t1") << 0;
        QTest::newRow("kanji") << QStringLiteral("亜") << QByteArray("\x88\x9f") << 0;
        QTest::newRow("hiragana and ascii") << QStringLiteral("あa")
                                            << QByteArray(
                                                   "\x82\xa0"
                                                   "a")
                                            << 0;
        QTest::newRow("half-width kana") << QStringLiteral("ｱ") << QByteArray("\xb1") << 0;
        QTest::newRow("NEC row 13") << QStringLiteral("①") << QByteArray("\x87\x40") << 0;
        QTest::newRow("IBM extension") << QStringLiteral("髙") << QByteArray("\xfb\xfc") << 0;
        QTest::newRow("wave dash as Windows writes it")
            << QStringLiteral("～") << QByteArray("\x81\x60") << 0;
        // U+301C and U+2212 share their Shift_JIS bytes with the full-width forms U+FF5E and
        // U+FF0D that Windows uses, so converting back cannot return the original text.
        QTest::newRow("JIS-style wave dash and minus")
            << QStringLiteral("〜−") << QByteArray("\x81\x60\x81\x7c") << 0;
        // The emoji takes two UTF-16 units in the QString but must give one question mark and
        // count once, so the total is 2 and not 3.
        QTest::newRow("emoji and hangul become ?")
            << QStringLiteral("a😀b한") << QByteArray("a?b?") << 2;
    }
    void toSjis() {
        QFETCH(QString, text);
        QFETCH(QByteArray, sjis);
        QFETCH(int, unmappable);
        int count = 0;
        const std::string out = ToSjis(text, &count);
        QCOMPARE(QByteArray(out.data(), static_cast<qsizetype>(out.size())), sjis);
        QCOMPARE(count, unmappable);
        // The way back is checked only where nothing was lost. The row is recognised by the first
        // three letters of its tag, so renaming the "JIS-style" row would bring it into this
        // check.
        if (unmappable == 0 && std::string_view(QTest::currentDataTag()).substr(0, 3) != "JIS")
            QCOMPARE(FromSjis(out), text);
        // The tab import's conversion on the way in, fed the UTF-8 a byte at a time, agrees.
        const QByteArray utf8 = text.toUtf8();
        Utf8Evidence evidence;
        std::string fed;
        int replaced = 0;
        // `replaced` has to add up over the calls, because the two unmappable characters complete
        // in different ones.
        for (const char c : utf8)
            QVERIFY(evidence.FeedToSjis(std::string_view(&c, 1), fed, &replaced));
        QCOMPARE(QByteArray(fed.data(), static_cast<qsizetype>(fed.size())), sjis);
        QCOMPARE(replaced, unmappable);
    }

    // Only characters that began and ended in FeedToSjis come out; the first byte that is not
    // UTF-8 stops it.
    void feedToSjisKeepsWholeCharactersOnly() {
        int replaced = 0;
        std::string out;
        Utf8Evidence cutByFeed;
        // Writes "a" and holds 山 open after two of its bytes. Feed then completes it without any
        // output, so the character is dropped and "b" follows "a" directly.
        QVERIFY(cutByFeed.FeedToSjis("a\xE5\xB1", out, &replaced));
        QVERIFY(cutByFeed.InSequence());
        cutByFeed.Feed("\xB1");
        QVERIFY(cutByFeed.FeedToSjis("b", out, &replaced));
        QCOMPARE(out, std::string("ab"));

        out.clear();
        // The other way round: Feed takes the first byte of 山 and FeedToSjis the last two, so
        // again only the text after it comes out.
        Utf8Evidence begunByFeed;
        begunByFeed.Feed("\xE5");
        QVERIFY(
            begunByFeed.FeedToSjis("\xB1\xB1"
                                   "c",
                                   out, &replaced));
        QCOMPARE(out, std::string("c"));

        out.clear();
        // 0xFF cannot occur in UTF-8. What came before it stays in `out`, the "b" after it is not
        // converted, and the bad byte does not count as a replaced character.
        Utf8Evidence broken;
        QVERIFY(
            !broken.FeedToSjis("a\xFF"
                               "b",
                               out, &replaced));
        QVERIFY(!broken.Valid());
        QCOMPARE(out, std::string("a"));
        QCOMPARE(replaced, 0);
    }

    void fromSjisMarksBrokenBytes() {
        // A lone lead byte and a byte with no character: each becomes U+FFFD, the rest stays.
        QCOMPARE(FromSjis("a\x88"), QStringLiteral("a\uFFFD"));
        // 0xA0 must not be taken as a lead byte, or it would swallow the "z", which lies in the
        // range of trail bytes.
        QCOMPARE(FromSjis("\xa0z"), QStringLiteral("\uFFFDz"));
    }

    void profileStoreKeepsJapaneseAsUnicodeInConfig() {
        QtProfileStore store;
        const std::string sender = ToSjis(QStringLiteral("\"山田\" <yamada@example.jp>"));
        WriteTextSetting(store, Setting::HEADER_FROM, sender);
        WriteIntSetting(store, Setting::DELAY, 7);
        QCOMPARE(ReadTextSetting(store, Setting::HEADER_FROM), sender);
        QCOMPARE(ReadIntSetting(store, Setting::DELAY), 7u);
        // No test here writes MAILSERVER, so this reads the default.
        QCOMPARE(ReadTextSetting(store, Setting::MAILSERVER), std::string("localhost"));

        // A second QSettings on the same file looks past the store's own conversion: callers pass
        // Shift_JIS bytes, while the file's value is Unicode text.
        QSettings raw(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("orvanne"),
                      QStringLiteral("Quillet"));
        QVERIFY(raw.fileName().startsWith(m_config.path()));
        QCOMPARE(raw.value(QStringLiteral("Config/HEADER_FROM")).toString(),
                 QStringLiteral("\"山田\" <yamada@example.jp>"));
        QCOMPARE(raw.value(QStringLiteral("Config/DELAY")).toInt(), 7);
    }

    // Writing the value a key already holds leaves the file alone (a comment line, which a
    // rewrite drops, shows it); a new value is written.
    void profileStoreWritesOnlyChangedValues() {
        QtProfileStore store;
        WriteTextSetting(store, Setting::SMTP_FROM, "a@example.jp");
        WriteIntSetting(store, Setting::DELAY, 3);
        const QString conf = UserSettings().fileName();
        {
            // The inner scope closes the file, so the marker is on disk before the store writes
            // again.
            QFile file(conf);
            QVERIFY(file.open(QIODevice::Append));
            file.write("; marker\n");
        }
        auto marked = [&] {
            QFile file(conf);
            return file.open(QIODevice::ReadOnly) && file.readAll().contains("; marker");
        };
        WriteTextSetting(store, Setting::SMTP_FROM, "a@example.jp");
        WriteIntSetting(store, Setting::DELAY, 3);
        QVERIFY(marked());
        // One changed value is enough to rewrite the file, which drops the marker; the address
        // written earlier must survive that.
        WriteIntSetting(store, Setting::DELAY, 4);
        QVERIFY(!marked());
        QCOMPARE(ReadIntSetting(store, Setting::DELAY), 4u);
        QCOMPARE(ReadTextSetting(store, Setting::SMTP_FROM), std::string("a@example.jp"));
    }

    void messageHandlerAnswersInsteadOfABox() {
        QStringList seen;
        // Answers No to a YesNo question, where Return on the real box gives Yes, so the result
        // shows that the handler was asked.
        SetMessageHandler([&](const QString& text, MsgButtons buttons) {
            seen << text;
            return buttons == MsgButtons::YesNo ? MsgAnswer::No : MsgAnswer::Ok;
        });
        QCOMPARE(ShowMessage(QStringLiteral("質問"), MsgButtons::YesNo), MsgAnswer::No);
        QCOMPARE(ShowMessage(QStringLiteral("通知"), MsgButtons::Ok), MsgAnswer::Ok);
        QCOMPARE(seen, (QStringList{QStringLiteral("質問"), QStringLiteral("通知")}));
        // The handler refers to the local `seen`, so it must be gone before this returns; the next
        // test also needs the real box.
        SetMessageHandler({});
    }

    // Return on the real box takes its default button.
    void returnTakesTheDefaultButton_data() {
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("answer");
        QTest::newRow("YesNo") << int(MsgButtons::YesNo) << int(MsgAnswer::Yes);
        QTest::newRow("YesNoDefaultNo") << int(MsgButtons::YesNoDefaultNo) << int(MsgAnswer::No);
    }
    void returnTakesTheDefaultButton() {
        QFETCH(int, buttons);
        QFETCH(int, answer);
        bool pressed = false;
        // ShowMessage does not return until the box is answered, so the key press is queued
        // beforehand and runs from the box's own event loop, once the box is the active modal
        // widget.
        QTimer::singleShot(0, this, [&pressed] {
            QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
            QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Return);
            pressed = true;
        });
        QCOMPARE(int(ShowMessage(QStringLiteral("質問"), MsgButtons(buttons))), answer);
        QVERIFY(pressed);
    }

  private:
    QTemporaryDir m_config;
};

// The message box tests need widgets, so this main must create a full QApplication.
QTEST_MAIN(PlatformTest)
#include "platform_test.moc"
