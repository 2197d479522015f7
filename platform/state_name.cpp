#include "platform/state_name.h"

#include <QCoreApplication>

#include "document/quillet_doc.h"

namespace quillet {

QString GetStateName(int32_t state) {
    switch (state) {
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
