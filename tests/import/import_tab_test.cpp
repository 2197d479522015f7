/*
 * Tests the import of tab-separated text from the file's bytes to the document's rows and on to a
 * merged mail. Most cases write bytes to a fresh file in one temporary folder, queue its path as
 * the answer to the file dialog, run ImportTabText on a document and compare the rows and the
 * ordered log of events, which ends with the closing message. The event log has to be attached and
 * the path queued before the import runs. Other cases call the reader directly for its counts,
 * check that a refused file leaves the document as it was, or have Python parse the mail written
 * from an imported table.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "compose/job_file.h"
#include "document/settings.h"
#include "import/load_command.h"
#include "import_test_support.h"
#include "platform/file_dialog.h"
#include "platform/sjis_text.h"
#include "tests/import/count_cases.h"
#include "tests/import/encoding_cases.h"

using namespace quillet;
using namespace quillet::test;

namespace {

// Builds rows of two columns, each followed by `end`: Lines(2, "\n") is "r0\tv\nr1\tv\n". An `end`
// of two line feeds puts a blank line after every row.
QByteArray Lines(int count, const char* end) {
    QByteArray text;
    for (int i = 0; i < count; ++i) text += "r" + QByteArray::number(i) + "\tv" + end;
    return text;
}

// The rows that Lines must give once imported: the same text without the line ends. Both number
// from 0, so LineRows(1000) ends with r999, and a change to one format needs the same change in
// the other.
QByteArrayList LineRows(int count) {
    QByteArrayList rows;
    for (int i = 0; i < count; ++i) rows << "r" + QByteArray::number(i) + "\tv";
    return rows;
}

// The UTF-8 byte order mark. Put before a table, it makes the file count as UTF-8 even where the
// rest is plain ASCII or broken.
const QByteArray kBom = "\xEF\xBB\xBF";

}  // namespace

// Qt Test runs each private slot once for every row that the slot of the same name with _data
// adds. One object serves them all, so the folder and the file counter carry over from case to
// case.
class ImportTabTextTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir m_dir;
    // Numbers both the tables and the job files. It only grows, so no case reads or overwrites the
    // file of an earlier one.
    int m_files = 0;

    // Returns an empty path when the file cannot be written in full. Callers must check for that
    // before they queue the path, because an empty name stands for a cancelled dialog. The file is
    // closed when the function returns, so the import finds the bytes on disk.
    QString WriteFile(const QByteArray& bytes) {
        const QString path = m_dir.filePath(QStringLiteral("table%1.txt").arg(++m_files));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return {};
        return path;
    }

  private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void import_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArrayList>("rows");
        QTest::addColumn<QString>("message");

        // The longest row that is stored, one byte less than the 10,000-byte buffer.
        const QByteArray a9999(9999, 'a');
        const QString utf8 = QStringLiteral("UTF-8");

        // Told takes the number of data rows, then the number of columns. The header is no data
        // row, so a table of two lines tells 1, while a header alone tells 0, as an empty file
        // does.
        QTest::newRow("empty file") << QByteArray() << QByteArrayList{} << Done(Told(0, 0));
        QTest::newRow("blank lines only")
            << QByteArray("\n\r\n\n\r\n") << QByteArrayList{} << Done(Told(0, 0));
        QTest::newRow("LF lines") << QByteArray("name\tmail\nA\ta@x\n")
                                  << QByteArrayList{"name\tmail", "A\ta@x"} << Done(Told(1, 2));
        QTest::newRow("CR LF lines") << QByteArray("name\tmail\r\nA\ta@x\r\n")
                                     << QByteArrayList{"name\tmail", "A\ta@x"} << Done(Told(1, 2));
        QTest::newRow("last line without an end")
            << QByteArray("h\r\nlast") << QByteArrayList{"h", "last"} << Done(Told(1, 1));
        QTest::newRow("last line ending in a lone CR")
            << QByteArray("h\nab\r") << QByteArrayList{"h", "ab"} << Done(Told(1, 1));
        QTest::newRow("CR before the last character of the last line")
            << QByteArray("h\nab\rc") << QByteArrayList{"h", "ab"} << Done(Told(1, 1));
        QTest::newRow("blank lines between rows leave no gaps")
            << QByteArray("\n\nh\n\r\n\nr1\n\n\nr2\n\n") << QByteArrayList{"h", "r1", "r2"}
            << Done(Told(2, 1));
        QTest::newRow("a single tab is a row")
            << QByteArray("h\n\t\n") << QByteArrayList{"h", "\t"} << Done(Told(1, 1));
        // Three tabs make four columns: the empty one in the middle and the one after the last tab
        // both count.
        QTest::newRow("empty columns kept")
            << QByteArray("a\t\tc\t\n") << QByteArrayList{"a\t\tc\t"} << Done(Told(0, 4));
        QTest::newRow("Shift_JIS byte for byte")
            << QByteArray("\x8e\x81\x96\xbc\tmail\n\x8eR\x93\x63\tb@x\n")
            << QByteArrayList{"\x8e\x81\x96\xbc\tmail", "\x8eR\x93\x63\tb@x"} << Done(Told(1, 2));
        // The whole file is read before the message, so it tells rows dropped only when
        // there were any.
        QTest::newRow("exactly 1000 lines")
            << Lines(1000, "\n") << LineRows(1000) << Done(Told(999, 2));
        QTest::newRow("1001 lines keep the first 1000")
            << Lines(1001, "\r\n") << LineRows(1000) << Done(Told(999, 2).Dropped(1));
        // Blank lines use up none of the 1000 rows, and the ones after the last row are not
        // reported as dropped.
        QTest::newRow("1000 rows among blank lines")
            << ("\n" + Lines(1000, "\n\n") + "\n") << LineRows(1000) << Done(Told(999, 2));

        // Lines longer than the 10,000-byte buffer are cut, never split into more rows.
        QTest::newRow("longest line that fits")
            << (a9999.left(9998) + "\nnext\n") << QByteArrayList{a9999.left(9998), "next"}
            << Done(Told(1, 1));
        // The line has two columns, but its tab stands at byte 25,001, in the part cut off.
        // Columns are counted in the stored header, so the message tells one.
        QTest::newRow("long line cut to the buffer")
            << (QByteArray(25000, 'a') + "\tb\nnext\n") << QByteArrayList{a9999, "next"}
            << Done(Told(1, 1).Cut(1));
        QTest::newRow("long last line without an end")
            << ("h\n" + QByteArray(12000, 'z')) << QByteArrayList{"h", QByteArray(9999, 'z')}
            << Done(Told(1, 1).Cut(1));
        // The single "a" shifts the pairs so that 1 + 4999 × 2 = 9999 bytes fill the row exactly.
        QTest::newRow("cut does not split a Shift_JIS character")
            << ("a" + QByteArray("\x82\xa0").repeated(6000) + "\n")
            << QByteArrayList{"a" + QByteArray("\x82\xa0").repeated(4999)}
            << Done(Told(0, 1).Cut(1));

        // UTF-8 files become code page 932, and the message says how the file was read.
        const QByteArray utf8Table =
            "\xe6\xb0\x8f\xe5\x90\x8d\tmail\n\xe5\xb1\xb1\xe7\x94\xb0\xef\xbd\xb1\tb@x\n";
        // The third character of the name is half-width kana: three bytes in UTF-8, the single
        // byte B1 here. In "\x8eR" the escape ends before the R, which is itself the second byte
        // of the character.
        const QByteArrayList sjisTable{"\x8e\x81\x96\xbc\tmail", "\x8eR\x93\x63\xb1\tb@x"};
        QTest::newRow("UTF-8 without BOM") << utf8Table << sjisTable << Done(Told(1, 2).In(utf8));
        QTest::newRow("UTF-8 with BOM")
            << (kBom + utf8Table) << sjisTable << Done(Told(1, 2).In(utf8));
        QTest::newRow("BOM on an ASCII file is dropped")
            << (kBom + "name\tmail\n") << QByteArrayList{"name\tmail"} << Done(Told(0, 2).In(utf8));
        // The mark is taken off before blank lines are skipped. Otherwise the first line would
        // hold three bytes and become the header in place of "h".
        QTest::newRow("BOM alone on the first line")
            << (kBom + "\r\nh\n") << QByteArrayList{"h"} << Done(Told(0, 1).In(utf8));
        QTest::newRow("UTF-8 wave dash as this platform writes it")
            << QByteArray("\xe3\x80\x9c\n") << QByteArrayList{"\x81\x60"}
            << Done(Told(0, 1).In(utf8));
        // The emoji and the Hangul syllable each become one "?", however many bytes they take, so
        // the message tells two. The kanji after them converts as usual. The columns told are
        // those of the header, one, although the data row has two.
        QTest::newRow("characters code page 932 lacks become ?")
            << QByteArray("h\n\xf0\x9f\x98\x80\t\xed\x95\x9c\xe5\xb1\xb1\n")
            << QByteArrayList{"h", "?\t?\x8eR"} << Done(Told(1, 1).Replaced(2).In(utf8));
        // Without the mark, 82 A0 would be a Shift_JIS character. The mark settles the file as
        // UTF-8, where each of the two bytes is invalid and is replaced and counted by itself.
        QTest::newRow("broken bytes after a BOM become ?")
            << (kBom + "a\x82\xa0z\n") << QByteArrayList{"a??z"}
            << Done(Told(0, 1).Replaced(2).In(utf8));
        // The limit applies to the bytes of the file, before conversion: 1 + 3332 × 3 = 9997, and
        // one more character would end at 10,000. The converted row is much shorter, 1 + 3332 × 2
        // = 6665 bytes.
        QTest::newRow("cut does not split a UTF-8 character")
            << ("a" + QByteArray("\xe3\x81\x82").repeated(4000) + "\n")
            << QByteArrayList{"a" + QByteArray("\x82\xa0").repeated(3332)}
            << Done(Told(0, 1).Cut(1).In(utf8));
        // The file decides as a whole: its cut tails and the lines beyond the limit count.
        QTest::newRow("UTF-8 only beyond the row limit")
            << (Lines(1000, "\n") + "\xe5\xb1\xb1\n") << LineRows(1000)
            << Done(Told(999, 2).Dropped(1).In(utf8));
        // The two-byte sequence at the start does not show UTF-8 by itself; the three-byte
        // character in the tail does, though it is not stored. The row keeps 2 + 9997 = 9999 bytes
        // of the file.
        QTest::newRow("UTF-8 only in the cut tail of a line")
            << ("\xc3\x97" + QByteArray(10000, 'a') + "\xe5\xb1\xb1\n")
            << QByteArrayList{"\x81\x7e" + QByteArray(9997, 'a')}
            << Done(Told(0, 1).Cut(1).In(utf8));
        // The first three bytes look like UTF-8, but the 8E 81 at the end cannot be, so the whole
        // file stays Shift_JIS. The row holds 3 + 9996 = 9999 bytes, unconverted.
        QTest::newRow("invalid UTF-8 in a cut tail keeps Shift_JIS")
            << ("\xe5\xb1\xb1" + QByteArray(10000, 'a') + "\x8e\x81\n")
            << QByteArrayList{"\xe5\xb1\xb1" + QByteArray(9996, 'a')} << Done(Told(0, 1).Cut(1));
        // The file is read in blocks of 64 KiB; this character straddles the first end.
        QByteArray utf16("\xFF\xFE");
        // The mark and 32,765 letters take 2 + 65,530 = 65,532 bytes, and the line feed fills up
        // to 65,534. The first half of the pair then ends the block at 65,536 and the second half
        // opens the next. The lengths are given because the zero bytes would otherwise end the
        // literals.
        for (int i = 0; i < 32765; ++i) utf16 += QByteArray("a\0", 2);
        utf16 += QByteArray("\n\0\x3D\xD8\x00\xDE\n\0", 8);  // U+1F600 across the block end
        QTest::newRow("UTF-16 surrogate pair across a read block")
            << utf16 << QByteArrayList{QByteArray(9999, 'a'), "?"}
            << Done(Told(1, 1).Cut(1).Replaced(1).In(QStringLiteral("UTF-16")));
        // The letters and the line feed take 65,534 bytes, so two bytes of the kanji end the first
        // block and the third begins the next. A reader that judged each block alone would find
        // broken UTF-8.
        QTest::newRow("UTF-8 character across a read block")
            << (QByteArray(65533, 'a') + "\n\xe5\xb1\xb1\n")
            << QByteArrayList{QByteArray(9999, 'a'), "\x8eR"} << Done(Told(1, 1).Cut(1).In(utf8));
    }
    void import() {
        QFETCH(QByteArray, file);
        QFETCH(QByteArrayList, rows);
        QFETCH(QString, message);
        const QString path = WriteFile(file);
        QVERIFY(!path.isEmpty());

        CQuilletDoc doc;
        // Old rows, one of them already sent, show that the import replaces the rows and resets
        // their states instead of adding to them.
        FillOldRows(doc);
        doc.m_strBodyTemplate = "body";
        EventLog log(doc);
        SetNextFileNames({path});
        ImportTabText(doc);

        // The order matters as well as the events: edits are stored first, then the view is
        // refreshed, and the message comes last. The inner parentheses keep the macro from
        // splitting its arguments at the commas in the braces.
        QCOMPARE(log.events, (QStringList{kStoreEdits, kRefresh, message}));
        QCOMPARE(Rows(doc), rows);
        for (int i = 0; i < doc.m_nRowCount; ++i)
            QCOMPARE(doc.m_nRowState[static_cast<size_t>(i)], ROW_UNPROCESSED);
        // The document must already count as modified when the first event arrives, not just after
        // the import is over.
        QVERIFY(log.modifiedAtStoreEdits);
        QVERIFY(doc.IsModified());
        QCOMPARE(doc.m_strBodyTemplate, std::string("body"));
        // The import must have used up the queued path; one left over would answer the dialog of
        // the next case.
        QVERIFY(!HasPendingFileNames());
    }

    void encodings_data() { AddEncodingCases(); }
    void encodings() {
        QFETCH(QByteArray, file);
        QFETCH(QByteArrayList, rows);
        QFETCH(QString, encoding);
        const QString path = WriteFile(file);
        QVERIFY(!path.isEmpty());

        CQuilletDoc doc;
        EventLog log(doc);
        SetNextFileNames({path});
        ImportTabText(doc);

        QCOMPARE(Rows(doc), rows);
        QCOMPARE(log.events, (QStringList{kStoreEdits, kRefresh, DoneIn(encoding)}));
    }

    // The closing message counts what was stored.
    void closingMessage_data() { AddCountCases(); }
    void closingMessage() {
        QFETCH(QByteArray, file);
        QFETCH(QString, message);
        const QString path = WriteFile(file);
        QVERIFY(!path.isEmpty());

        CQuilletDoc doc;
        EventLog log(doc);
        SetNextFileNames({path});
        ImportTabText(doc);
        QCOMPARE(log.events, (QStringList{kStoreEdits, kRefresh, message}));
    }

    // What the reader counts for the closing message.
    void readerCounts_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QList<long long>>("counts");  // read, columns, cut, replaced, dropped
        QTest::newRow("empty file") << QByteArray() << QList<long long>{0, 0, 0, 0, 0};
        QTest::newRow("three columns, a cut row")
            << ("a\tb\tc\n" + QByteArray(10001, 'x') + "\nshort\n")
            << QList<long long>{3, 3, 1, 0, 0};
        // The line is 9998 letters with CR LF, 10,000 bytes in all. Only its line feed falls
        // outside the 9999 bytes kept, so no text is lost and no row counts as cut.
        QTest::newRow("a long line ending at the buffer is not cut")
            << ("h\n" + QByteArray(9998, 'x') + "\r\n") << QList<long long>{2, 1, 0, 0, 0};
        QTest::newRow("replaced characters")
            << QByteArray("h\tx\n\xf0\x9f\x98\x80\xf0\x9f\x98\x81\xe5\xb1\xb1\n")
            << QList<long long>{2, 2, 0, 2, 0};
        // x, y and z make three dropped rows. The blank lines between them do not count, and z
        // does although no line end follows it.
        QTest::newRow("rows beyond the limit, blank lines not counted")
            << (Lines(1000, "\n") + "x\n\n\ny\nz") << QList<long long>{1000, 2, 0, 0, 3};
    }
    void readerCounts() {
        QFETCH(QByteArray, file);
        QFETCH(QList<long long>, counts);
        const QString path = WriteFile(file);
        QVERIFY(!path.isEmpty());
        const ImportResult result = ReadTabText(path);
        QCOMPARE(result.error, ImportError::None);
        QVERIFY(result.replacesRows);
        // The first count serves twice: the rows read must equal the rows held, header included
        // and dropped rows left out. The closing message tells one fewer, because it leaves out
        // the header.
        QCOMPARE(static_cast<long long>(result.rows.size()), counts[0]);
        const ImportCounts& got = result.counts;
        QCOMPARE((QList<long long>{got.rowsRead, got.columns, got.rowsCut, got.charactersReplaced,
                                   got.rowsDropped}),
                 counts);
    }

    // Backing out before the file is read keeps the rows, their states and the flag; a
    // file that would keep the window waiting is refused at once.
    void nothingChanges_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("events");
        QTest::newRow("cancelled file dialog") << QString() << QStringList{};
        QTest::newRow("missing file") << QStringLiteral("missing.txt") << QStringList{kCannotOpen};
        QTest::newRow("a folder") << QStringLiteral("folder") << QStringList{kCannotOpen};
        QTest::newRow("a device that never ends")
            << QStringLiteral("/dev/zero") << QStringList{kCannotOpen};
        QTest::newRow("a character device that ends at once")
            << QStringLiteral("/dev/null") << QStringList{kCannotOpen};
        QTest::newRow("a FIFO without a writer")
            << QStringLiteral("fifo") << QStringList{kCannotOpen};
        QTest::newRow("a socket") << QStringLiteral("socket") << QStringList{kCannotOpen};
    }
    void nothingChanges() {
        QFETCH(QString, name);
        QFETCH(QStringList, events);
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("folder")));
        const QString fifo = m_dir.filePath(QStringLiteral("fifo"));
        // The folder is shared by the cases, so the FIFO is made by the first one only; a second
        // mkfifo on the same path would fail.
        if (!QFile::exists(fifo)) QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const SocketFile socket(m_dir.filePath(QStringLiteral("socket")));
        QVERIFY(socket.Listening());
        // Should the import wait on the FIFO, a writer comes after two seconds and lets it
        // go, so that the test fails rather than hangs.
        FifoRescue rescue(fifo);

        CQuilletDoc doc;
        FillOldRows(doc);
        EventLog log(doc);
        // An empty name is passed on as it is, since joined to the folder it would name the folder
        // itself. An absolute name such as /dev/zero comes out of filePath unchanged.
        SetNextFileNames({name.isEmpty() ? name : QDir(m_dir.path()).filePath(name)});
        ImportTabText(doc);
        // Checked apart from the events: an import that waited for the writer and then refused the
        // file would log the same message.
        QVERIFY(!rescue.Rescued());

        QCOMPARE(log.events, events);
        QCOMPARE(Rows(doc), (QByteArrayList{"old\t0", "old\t1", "old\t2"}));
        QCOMPARE(doc.m_nRowState[0], ROW_SENT);
        QVERIFY(!doc.IsModified());
    }

    // A UTF-8 table merged into mail: Python's email package must read back the
    // Japanese that the file held.
    void utf8TableMergesIntoIso2022JpMail_data() {
        QTest::addColumn<QByteArray>("prefix");
        QTest::newRow("without BOM") << QByteArray();
        QTest::newRow("with BOM") << kBom;
    }
    // The placeholders are Shift_JIS and are looked up in the header, which the import has
    // converted from UTF-8. With a mark left in front of the first column's name, <氏名> would find
    // no column.
    void utf8TableMergesIntoIso2022JpMail() {
        QFETCH(QByteArray, prefix);
        const QString name = QStringLiteral("山田 太郎");
        const QString subject = QStringLiteral("ご案内（第２回）");
        const QByteArray table =
            prefix + QStringLiteral("氏名\tメール\t件名\n").toUtf8() +
            (name + QStringLiteral("\ttaro@example.jp\t") + subject + QStringLiteral("\r\n"))
                .toUtf8();
        const QString path = WriteFile(table);
        QVERIFY(!path.isEmpty());

        CQuilletDoc doc;
        MemoryProfileStore profile;
        doc.m_strEnvelopeTemplate = ToSjis(QStringLiteral("<メール>"));
        doc.m_strToTemplate = ToSjis(QStringLiteral("<氏名> 様 <<メール>>"));
        doc.m_strSubjectTemplate = ToSjis(QStringLiteral("<件名>のお知らせ"));
        doc.m_strBodyTemplate = ToSjis(QStringLiteral("<氏名> 様\r\nいつもありがとうございます。"));
        {
            EventLog log(doc);
            SetNextFileNames({path});
            ImportTabText(doc);
            QCOMPARE(log.events.last(), Done(Told(1, 3).In(QStringLiteral("UTF-8"))));
        }
        QCOMPARE(doc.m_nRowCount, 2);

        const QString job = m_dir.filePath(QStringLiteral("job%1.tmp").arg(++m_files));
        QCOMPARE(WriteJobFile(doc, QFile::encodeName(job).toStdString(), 1, profile,
                              std::time_t{1700000000}),
                 0);

        // The message starts after the envelope's empty line. The encoded-words stand
        // between spaces of their own, which the header's value does not keep.
        const char* script = R"(
import email, email.policy, json, sys
data = open(sys.argv[1], 'rb').read()
envelope, message = data.split(b'\r\n\r\n', 1)
mail = email.message_from_bytes(message, policy=email.policy.default)
print(json.dumps({'rcpt': envelope.split(b'\r\n')[-1].decode('ascii'),
                  'name': mail['To'].addresses[0].display_name,
                  'address': mail['To'].addresses[0].addr_spec,
                  'subject': str(mail['Subject']).strip(),
                  'charset': mail.get_content_charset(),
                  'body': mail.get_content()}))
)";
        QProcess python;
        python.start(QStringLiteral(QUILLET_PYTHON),
                     {QStringLiteral("-c"), QString::fromUtf8(script), job});
        // False when Python does not start as well as when it runs too long. A message that the
        // script cannot parse shows up in the exit code below.
        QVERIFY(python.waitForFinished(30000));
        QCOMPARE(python.exitCode(), 0);
        // json.dumps escapes everything outside ASCII, so the Japanese arrives intact whatever
        // encoding Python uses for its output.
        const QJsonObject mail = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
        // This is the last envelope line before the empty one. The envelope template gives the
        // bare address, so the brackets come from the job file's writer.
        QCOMPARE(mail[QStringLiteral("rcpt")].toString(),
                 QStringLiteral("RCPT TO: <taro@example.jp>"));
        QCOMPARE(mail[QStringLiteral("charset")].toString(), QStringLiteral("iso-2022-jp"));
        QCOMPARE(mail[QStringLiteral("subject")].toString(),
                 subject + QStringLiteral("のお知らせ"));
        QCOMPARE(mail[QStringLiteral("name")].toString(), name + QStringLiteral(" 様"));
        QCOMPARE(mail[QStringLiteral("address")].toString(), QStringLiteral("taro@example.jp"));
        // The body template ends without a line end, while the mail's body must end with one.
        QCOMPARE(mail[QStringLiteral("body")].toString(),
                 name + QStringLiteral(" 様\r\nいつもありがとうございます。\r\n"));
    }
};

QTEST_MAIN(ImportTabTextTest)
#include "import_tab_test.moc"
