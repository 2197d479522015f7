#pragma once

#include <QString>
#include <cstdint>

namespace quillet {

// The name a row state is shown with: "未処理", "送信済", "無効", and "エラー" for 2 and
// every value outside 0 to 3. The merge list, the state-change dialog and the delivery
// report all use it.
QString GetStateName(int32_t state);

// The state a row counts as wherever states are shown, counted or filtered: the state
// itself for 0 to 3, and ROW_ERROR for every other value, as GetStateName names it.
int32_t ShownState(int32_t state);

}  // namespace quillet
