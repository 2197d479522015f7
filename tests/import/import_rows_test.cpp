// Which states an import that replaces the rows keeps, by envelope recipient.

#include "import/import_rows.h"

#include <QtTest>

using namespace quillet;

namespace {

using States = QList<int32_t>;

}  // namespace

class ImportRowsTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // Old rows "mail" with their states; new rows; the states the new rows get.
    void keptStates_data() {
        QTest::addColumn<QByteArrayList>("oldRows");
        QTest::addColumn<States>("oldStates");
        QTest::addColumn<QByteArrayList>("newRows");
        QTest::addColumn<int>("keep");
        QTest::addColumn<States>("newStates");
        QTest::addColumn<int>("keptSent");
        QTest::addColumn<int>("keptInvalid");
        const QByteArrayList old{"a@x", "b@x", "c@x", "d@x"};
        const States oldStates{ROW_SENT, ROW_INVALID, ROW_ERROR, ROW_UNPROCESSED};
        QTest::newRow("reset makes every row unprocessed")
            << old << oldStates << old << 0 << States(4, ROW_UNPROCESSED) << 0 << 0;
        // Errors and unprocessed rows are not kept: the user sends them again.
        QTest::newRow("sent and invalid kept, in a new order")
            << old << oldStates << QByteArrayList{"d@x", "c@x", "b@x", "a@x", "e@x"} << 1
            << States{ROW_UNPROCESSED, ROW_UNPROCESSED, ROW_INVALID, ROW_SENT, ROW_UNPROCESSED} << 1
            << 1;
        // Display names and ASCII case are no part of the recipient; full-width letters are.
        QTest::newRow("recipient compared as sent")
            << old << oldStates << QByteArrayList{"Name <A@X>", "\x82\x60@x", " b@x"} << 1
            << States{ROW_SENT, ROW_UNPROCESSED, ROW_UNPROCESSED} << 1 << 0;
        // Of two old rows of one recipient, the sent one decides; both new rows of a sent
        // recipient stay sent.
        QTest::newRow("sent wins over invalid")
            << QByteArrayList{"a@x", "a@x"} << States{ROW_INVALID, ROW_SENT}
            << QByteArrayList{"a@x", "A@x"} << 1 << States{ROW_SENT, ROW_SENT} << 2 << 0;
        QTest::newRow("an empty recipient matches nothing")
            << QByteArrayList{""} << States{ROW_SENT} << QByteArrayList{""} << 1
            << States{ROW_UNPROCESSED} << 0 << 0;
    }
    void keptStates() {
        QFETCH(QByteArrayList, oldRows);
        QFETCH(States, oldStates);
        QFETCH(QByteArrayList, newRows);
        QFETCH(int, keep);
        QFETCH(States, newStates);
        QFETCH(int, keptSent);
        QFETCH(int, keptInvalid);
        CQuilletDoc doc;
        doc.m_strEnvelopeTemplate = "<mail>";
        doc.m_strRows[0] = "mail";
        for (int i = 0; i < oldRows.size(); ++i) {
            doc.m_strRows[i + 1] = oldRows[i].toStdString();
            doc.m_nRowState[i + 1] = oldStates[i];
        }
        doc.m_nRowCount = static_cast<int32_t>(oldRows.size()) + 1;
        QCOMPARE(CountKeepableStates(doc).sent, static_cast<int>(oldStates.count(ROW_SENT)));

        ImportResult result;
        result.replacesRows = true;
        result.rows = {"mail"};
        for (const QByteArray& row : newRows) result.rows.push_back(row.toStdString());
        const StateCounts kept =
            StoreImportedRows(doc, result, keep ? RowStates::Keep : RowStates::Reset);
        States states;
        for (int row = 1; row < doc.m_nRowCount; ++row) states << doc.m_nRowState[row];
        QCOMPARE(states, newStates);
        QCOMPARE(kept.sent, keptSent);
        QCOMPARE(kept.invalid, keptInvalid);
    }
};

QTEST_MAIN(ImportRowsTest)
#include "import_rows_test.moc"
