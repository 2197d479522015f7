/*
 * Maps a row's state number to the state it counts as and to a translated name. GetStateName goes
 * through ShownState first, so a state of 7 becomes ROW_ERROR and reads "エラー" from the default
 * case.
 */
#include "platform/state_name.h"

#include <QCoreApplication>

#include "document/quillet_doc.h"

namespace quillet {

int32_t ShownState(int32_t state) {
    return state >= ROW_UNPROCESSED && state <= ROW_INVALID ? state : ROW_ERROR;
}

QString GetStateName(int32_t state) {
    switch (ShownState(state)) {
        case ROW_UNPROCESSED:
            return QCoreApplication::translate("CQLTListView", "未処理");
        case ROW_SENT:
            return QCoreApplication::translate("CQLTListView", "送信済");
        case ROW_INVALID:
            return QCoreApplication::translate("CQLTListView", "無効");
        default:
            return QCoreApplication::translate("CQLTListView", "エラー");
    }
}

}  // namespace quillet
